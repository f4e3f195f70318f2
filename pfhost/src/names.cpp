// The host's names for result codes and commands, as messages print them.
#include <pfhost/host.h>

#include <cstdint>
#include <span>

namespace pfhost {

namespace {

struct Named {
    // Wide enough for both result codes and commands, so one lookup serves the two tables.
    std::int32_t value;
    const char *name;
};

// Each entry spelt once: the constant and its name cannot disagree.
#define PFHOST_NAMED(constant) \
    Named { constant, #constant }

// The # operator takes the constant as spelt here, so messages show the identifier itself. A code
// that is not listed still prints, as its number.
const Named kErrorNames[] = {
    PFHOST_NAMED(PF_Err_NONE),
    PFHOST_NAMED(PF_Err_OUT_OF_MEMORY),
    PFHOST_NAMED(PF_Err_INTERNAL_STRUCT_DAMAGED),
    PFHOST_NAMED(PF_Err_INVALID_INDEX),
    PFHOST_NAMED(PF_Err_UNRECOGNIZED_PARAM_TYPE),
    PFHOST_NAMED(PF_Err_INVALID_CALLBACK),
    PFHOST_NAMED(PF_Err_BAD_CALLBACK_PARAM),
    PFHOST_NAMED(PF_Interrupt_CANCEL),
    PFHOST_NAMED(PF_Err_CANNOT_PARSE_KEYFRAME_TEXT),
    PFHOST_NAMED(kSPSuiteNotFoundError),
};

const Named kCommandNames[] = {
    PFHOST_NAMED(PF_Cmd_ABOUT),
    PFHOST_NAMED(PF_Cmd_GLOBAL_SETUP),
    PFHOST_NAMED(PF_Cmd_UNUSED_0),
    PFHOST_NAMED(PF_Cmd_GLOBAL_SETDOWN),
    PFHOST_NAMED(PF_Cmd_PARAMS_SETUP),
    PFHOST_NAMED(PF_Cmd_SEQUENCE_SETUP),
    PFHOST_NAMED(PF_Cmd_SEQUENCE_RESETUP),
    PFHOST_NAMED(PF_Cmd_SEQUENCE_FLATTEN),
    PFHOST_NAMED(PF_Cmd_SEQUENCE_SETDOWN),
    PFHOST_NAMED(PF_Cmd_DO_DIALOG),
    PFHOST_NAMED(PF_Cmd_FRAME_SETUP),
    PFHOST_NAMED(PF_Cmd_RENDER),
    PFHOST_NAMED(PF_Cmd_FRAME_SETDOWN),
    PFHOST_NAMED(PF_Cmd_USER_CHANGED_PARAM),
    PFHOST_NAMED(PF_Cmd_UPDATE_PARAMS_UI),
    PFHOST_NAMED(PF_Cmd_SMART_PRE_RENDER),
    PFHOST_NAMED(PF_Cmd_SMART_RENDER),
};

#undef PFHOST_NAMED

// The name of `value`, or `other` followed by the number.
std::string NameOf(std::span<const Named> names, std::int32_t value, const char *other) {
    // A linear scan in table order: if two constants shared a value, the earlier entry would give
    // the name.
    for (const Named &named : names) {
        if (named.value == value) {
            return named.name;
        }
    }
    // to_string yields a std::string, so this joins text and does not offset the pointer. An
    // unlisted 999 becomes "error 999" with the prefix ErrorName passes.
    return other + std::to_string(value);
}

}  // namespace

// The array converts to a span that carries its length, so a new table entry needs no change here.
std::string ErrorName(PF_Err err) { return NameOf(kErrorNames, err, "error "); }

std::string CommandName(PF_Cmd cmd) { return NameOf(kCommandNames, cmd, "command "); }

// Gives the number as well as the name: PF_Cmd_RENDER with PF_Err_NONE reads "PF_Cmd_RENDER
// returned 0 (PF_Err_NONE)".
std::string Returned(PF_Cmd cmd, PF_Err err) {
    return CommandName(cmd) + " returned " + std::to_string(err) + " (" + ErrorName(err) + ")";
}

}  // namespace pfhost
