/*
 * Chooses an effect module, opens a session on it and gives its parameters their starting values.
 * AddEffectOptions registers the options that subcommands share, and LoadEffect turns them into a
 * LoadedEffect. Values from the project file, the key list and the --set options are merged into
 * one resolved project. The project is applied to the session once, at the end, so the last source
 * to write a parameter decides its value.
 */
#include "effect/load_effect.h"

#include "effect/module_search.h"
#include "errors.h"
#include "keys/key_list.h"
#include "keys/key_slots.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace cli {

// LoadEffect has to merge the sources in the order this text gives to users.
const char *const kValueOrderHelp =
    "Values are applied in this order, each over the one before: the --project file, then the\n"
    "key list (--keys files, then --key colours) as Color[1..n] with Enabled Color Num = n,\n"
    "then each --set. So --set \"Enabled Color Num=1\" after two --key colours enables one.\n";

namespace {

// The key list as parameter values: Color[1..n] in order and the enabled
// count n. Slots past n keep what the project gave them.
void ApplyKeyList(const EffectOptions &options, const ParamList &params, ResolvedProject &project) {
    // Returning before the search for key slots lets effects without such parameters load as long
    // as no key is given.
    if (options.keys.empty() && options.key_files.empty()) return;
    std::vector<ListedKey> keys;
    for (const auto &file : options.key_files) {
        std::vector<ListedKey> listed = ReadKeyList(file);
        // A file without colours is an error, so that it is not silently passed over when other
        // keys are given.
        if (listed.empty()) throw UsageError("--keys " + file + " holds no colour");
        keys.insert(keys.end(), listed.begin(), listed.end());
    }
    // These keys are added after those from the files, so with three colours in files the first
    // --key becomes Color[4].
    for (const auto &text : options.keys) {
        std::string why;
        auto color = ParseColor(text, &why);
        if (!color) throw UsageError("--key " + text + ": " + why);
        keys.push_back({*color, text, "--key " + text});
    }
    const auto slots = FindKeySlots(params);
    if (!slots)
        throw UsageError(
            "--key and --keys need an effect with an \"Enabled Color Num\" slider and "
            "\"Color\" parameters; set this effect's parameters with --set");
    // The capacity is the smaller of the number of colour slots and the slider's maximum. With 10
    // slots and a maximum of 8 it is 8. A negative maximum is raised to 0 before the cast, which
    // would otherwise turn it into a huge unsigned number.
    const std::size_t capacity = std::min<std::size_t>(
        slots->colors.size(), static_cast<std::size_t>(std::max(0, slots->enabled->valid_max)));
    if (keys.size() > capacity)
        throw UsageError("--key and --keys give " + std::to_string(keys.size()) +
                         " colours; the effect takes at most " + std::to_string(capacity));
    // The whole setting is replaced by a single unanimated keyframe at time 0, so keyframes the
    // project had for this slot are gone. Slot 0 here is Color[1].
    for (std::size_t slot = 0; slot < keys.size(); ++slot)
        project.settings[slots->colors[slot]->index] =
            ParamSetting{false, {Keyframe{0.0, keys[slot].color}}};
    // The count replaces the project's value too, so exactly the listed colours are enabled.
    project.settings[slots->enabled->index] =
        ParamSetting{false, {Keyframe{0.0, static_cast<double>(keys.size())}}};
}

}  // namespace

// The options are bound by reference, so the object must live until parsing is finished.
// Repeatable options use allow_extra_args(false) so that each use takes one value and leaves the
// next argument alone.
void AddEffectOptions(CLI::App *cmd, EffectOptions &options) {
    cmd->add_option("--plugins", options.plugins,
                    "Also search this folder for modules (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd->add_option("--effect", options.effect,
                    "Match name (\"Pelisk Solvane\") or name (\"Solvane\")")
        ->type_name("NAME");
    cmd->add_option("--set", options.sets,
                    "Set a parameter: index, name or name[occurrence], e.g. \"Color[2]=#FF0000\"")
        ->type_name("PARAM=VALUE")
        ->allow_extra_args(false);
    cmd->add_option("--project", options.project,
                    "Read parameter values and keyframes from a project")
        ->type_name("FILE");
    cmd->add_option("--key", options.keys,
                    "A key colour (repeatable): sets Color[1], Color[2], ... in order and "
                    "Enabled Color Num to their number")
        ->type_name("COLOR")
        ->allow_extra_args(false);
    cmd->add_option("--keys", options.key_files,
                    "Key colours from a file: one per line (# comments) or the JSON of "
                    "pfhost colors --json; before any --key")
        ->type_name("FILE")
        ->allow_extra_args(false);
}

LoadedEffect LoadEffect(const EffectOptions &options, unsigned iterate_threads,
                        bool keep_freed_frame_buffers) {
    std::optional<ProjectFile> file;
    if (options.project) file = ReadProjectFile(*options.project);
    // An effect named on the command line comes first, then the one the project was made for. If
    // neither names one, ChooseEffect gets an empty name.
    std::optional<std::string> name = options.effect;
    if (!name && file && file->match_name) name = file->match_name;
    FoundModules found = FindModules(PluginSearchPath(options.plugins));
    const pfhost::ModuleInfo &module = ChooseEffect(found, name);
    // This matters when --effect and --project are both given and disagree. A project without a
    // match name is accepted for any effect.
    if (file && file->match_name && *file->match_name != module.pipl.match_name)
        throw UsageError("project " + *options.project + " is for \"" + *file->match_name +
                         "\", not \"" + module.pipl.match_name + "\"");
    LoadedEffect loaded;
    // The session is created before any value is resolved, because names and indices can be looked
    // up only in its parameter list.
    loaded.session = std::make_unique<Session>(module, iterate_threads, keep_freed_frame_buffers);
    const ParamList &params = loaded.session->params();
    if (file) loaded.project = ResolveProject(*file, params);
    // Set even without a project file, so that the resolved project names its effect in every
    // case.
    loaded.project.match_name = module.pipl.match_name;
    ApplyKeyList(options, params, loaded.project);
    // The assignments run in the order given and each replaces the parameter's whole setting,
    // animation included. If a parameter is set twice, the later value stays.
    for (const auto &set : options.sets) {
        auto [ref, value] = SplitAssignment(set);
        const ParamInfo &param = params.Resolve(ref);
        loaded.project.settings[param.index] =
            ParamSetting{false, {Keyframe{0.0, params.ParseValue(param, value)}}};
    }
    loaded.session->Apply(loaded.project);
    return loaded;
}

}  // namespace cli
