/*
 * Turns the effect options of a command line into a session with its parameter values applied.
 * AddEffectOptions binds each option to a field of the caller's EffectOptions, so that struct must
 * outlive the parse; LoadEffect then reads the filled fields. The project file is read first
 * because it may name the effect, but its values are resolved only once a session exists to list
 * the parameters.
 */
#include "load_effect.h"

#include "discovery.h"
#include "errors.h"

#include <CLI/CLI.hpp>

namespace cli {

void AddEffectOptions(CLI::App *cmd, EffectOptions &o) {
    cmd->add_option("--plugins", o.plugins, "Also search this folder for modules (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd->add_option("--effect", o.effect, "Match name (\"Pelisk Solvane\") or name (\"Solvane\")")
        ->type_name("NAME");
    cmd->add_option("--set", o.sets,
                    "Set a parameter: index, name or name[occurrence], e.g. \"Color[2]=#FF0000\"")
        ->type_name("PARAM=VALUE")
        ->allow_extra_args(false);
    cmd->add_option("--project", o.project, "Read parameter values and keyframes from a project")
        ->type_name("FILE");
}

LoadedEffect LoadEffect(const EffectOptions &o, unsigned iterate_threads,
                        bool keep_freed_frame_buffers) {
    std::optional<ProjectFile> file;
    if (o.project) file = ReadProjectFile(*o.project);
    // An explicit --effect wins and the project's match name is only the fallback; the check below
    // refuses a project made for another module.
    std::optional<std::string> name = o.effect;
    if (!name && file && file->match_name) name = file->match_name;
    FoundModules found = FindModules(PluginSearchPath(o.plugins));
    const pfhost::ModuleInfo &module = ChooseEffect(found, name);
    if (file && file->match_name && *file->match_name != module.pipl.match_name)
        throw UsageError("project " + *o.project + " is for \"" + *file->match_name + "\", not \"" +
                         module.pipl.match_name + "\"");
    LoadedEffect l;
    l.session = std::make_unique<Session>(module, iterate_threads, keep_freed_frame_buffers);
    const ParamList &params = l.session->params();
    if (file) l.project = ResolveProject(*file, params);
    l.project.match_name = module.pipl.match_name;
    // Runs after the project is resolved, so a --set replaces that parameter's whole setting,
    // keyframes included, with one keyframe at time 0. A later --set of the same parameter wins.
    for (const auto &set : o.sets) {
        auto [ref, value] = SplitAssignment(set);
        const ParamInfo &p = params.Resolve(ref);
        l.project.settings[p.index] =
            ParamSetting{false, {Keyframe{0.0, params.ParseValue(p, value)}}};
    }
    l.session->Apply(l.project);
    return l;
}

}  // namespace cli
