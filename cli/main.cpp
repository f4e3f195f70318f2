// pfhost: keys image files and sequences through an effect module.
#include "atomic_file.h"
#include "commands.h"
#include "errors.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>

namespace {

void AddEffectOptions(CLI::App *cmd, cli::EffectOptions &o) {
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

}  // namespace

int main(int argc, char **argv) {
    cli::InstallInterruptCleanup();

    CLI::App app{"pfhost: keys images and sequences through an effect module", "pfhost"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every command");

    cli::ListOptions list;
    auto *cmd_list =
        app.add_subcommand("list", "List the effect modules found, and those rejected");
    cmd_list->add_option("--plugins", list.plugins, "Also search this folder (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd_list->add_flag("--json", list.json, "JSON for scripts");

    cli::InfoOptions info;
    auto *cmd_info =
        app.add_subcommand("info", "About text, version, flags and every parameter of an effect");
    AddEffectOptions(cmd_info, info);
    cmd_info->add_option("--time", info.time, "Time in seconds at which the controls are shown")
        ->type_name("SECONDS");
    cmd_info->add_flag("--json", info.json, "JSON for scripts");

    cli::RenderOptions render;
    auto *cmd_render =
        app.add_subcommand("render", "Render an image or a sequence through the effect");
    cmd_render
        ->add_option("INPUT", render.input,
                     "Input image, or a pattern: name.####.png, name.%04d.png")
        ->required();
    cmd_render->add_option("OUTPUT", render.output, "Output image (.png, .tif, .exr), or a pattern")
        ->required();
    AddEffectOptions(cmd_render, render);
    cmd_render->add_option("--depth", render.depth, "Render depth; default: the file's")
        ->check(CLI::IsMember({8, 16, 32}))
        ->type_name("8|16|32");
    cmd_render->add_flag("--legacy", render.legacy,
                         "Use the single-call render command (8 and 16 bits)");
    cmd_render->add_option("--frames", render.frames, "Frame range of a sequence, e.g. 1-48")
        ->type_name("FIRST-LAST");
    cmd_render->add_option("--time", render.time, "Time in seconds of a single image (default 0)")
        ->type_name("SECONDS");
    cmd_render
        ->add_option("--threads", render.threads,
                     "Threads in all (default: every core the process may run on)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    cmd_render->add_flag("--stats", render.stats,
                         "Print per frame JSON: kept and cleared pixels, render time");
    cmd_render->add_option("--save-project", render.save_project, "Write the project that was used")
        ->type_name("FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "pfhost: %s (see pfhost --help)\n", e.what());
        return cli::EXIT_USAGE;
    }

    try {
        if (*cmd_list) cli::RunList(list);
        if (*cmd_info) cli::RunInfo(info);
        if (*cmd_render) cli::RunRender(render);
    } catch (const cli::CliError &e) {
        std::cout.flush();
        std::fprintf(stderr, "pfhost: %s\n", e.what());
        return e.code();
    } catch (const std::exception &e) {
        std::cout.flush();
        std::fprintf(stderr, "pfhost: %s\n", e.what());
        return cli::EXIT_EFFECT;
    }
    return cli::EXIT_OK;
}
