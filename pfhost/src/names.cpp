// The host's names for result codes and commands, as messages print them.
#include <pfhost/host.h>

namespace pfhost {

std::string ErrorName(PF_Err err) {
    switch (err) {
        case PF_Err_NONE:
            return "PF_Err_NONE";
        case PF_Err_OUT_OF_MEMORY:
            return "PF_Err_OUT_OF_MEMORY";
        case PF_Err_INTERNAL_STRUCT_DAMAGED:
            return "PF_Err_INTERNAL_STRUCT_DAMAGED";
        case PF_Err_INVALID_INDEX:
            return "PF_Err_INVALID_INDEX";
        case PF_Err_UNRECOGNIZED_PARAM_TYPE:
            return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
        case PF_Err_INVALID_CALLBACK:
            return "PF_Err_INVALID_CALLBACK";
        case PF_Err_BAD_CALLBACK_PARAM:
            return "PF_Err_BAD_CALLBACK_PARAM";
        case PF_Interrupt_CANCEL:
            return "PF_Interrupt_CANCEL";
        case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT:
            return "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT";
        case kSPSuiteNotFoundError:
            return "kSPSuiteNotFoundError";
        default:
            return "error " + std::to_string(err);
    }
}

std::string CommandName(PF_Cmd cmd) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return "PF_Cmd_ABOUT";
        case PF_Cmd_GLOBAL_SETUP:
            return "PF_Cmd_GLOBAL_SETUP";
        case PF_Cmd_UNUSED_0:
            return "PF_Cmd_UNUSED_0";
        case PF_Cmd_GLOBAL_SETDOWN:
            return "PF_Cmd_GLOBAL_SETDOWN";
        case PF_Cmd_PARAMS_SETUP:
            return "PF_Cmd_PARAMS_SETUP";
        case PF_Cmd_SEQUENCE_SETUP:
            return "PF_Cmd_SEQUENCE_SETUP";
        case PF_Cmd_SEQUENCE_RESETUP:
            return "PF_Cmd_SEQUENCE_RESETUP";
        case PF_Cmd_SEQUENCE_FLATTEN:
            return "PF_Cmd_SEQUENCE_FLATTEN";
        case PF_Cmd_SEQUENCE_SETDOWN:
            return "PF_Cmd_SEQUENCE_SETDOWN";
        case PF_Cmd_DO_DIALOG:
            return "PF_Cmd_DO_DIALOG";
        case PF_Cmd_FRAME_SETUP:
            return "PF_Cmd_FRAME_SETUP";
        case PF_Cmd_RENDER:
            return "PF_Cmd_RENDER";
        case PF_Cmd_FRAME_SETDOWN:
            return "PF_Cmd_FRAME_SETDOWN";
        case PF_Cmd_USER_CHANGED_PARAM:
            return "PF_Cmd_USER_CHANGED_PARAM";
        case PF_Cmd_UPDATE_PARAMS_UI:
            return "PF_Cmd_UPDATE_PARAMS_UI";
        case PF_Cmd_SMART_PRE_RENDER:
            return "PF_Cmd_SMART_PRE_RENDER";
        case PF_Cmd_SMART_RENDER:
            return "PF_Cmd_SMART_RENDER";
        default:
            return "command " + std::to_string(cmd);
    }
}

std::string Returned(PF_Cmd cmd, PF_Err err) {
    return CommandName(cmd) + " returned " + std::to_string(err) + " (" + ErrorName(err) + ")";
}

}  // namespace pfhost
