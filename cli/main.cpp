// pfhost: keys image files and sequences through an effect module.
#include "atomic_file.h"
#include "errors.h"
#include "subcommand.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

int main(int argc, char **argv) {
    cli::InstallInterruptCleanup();

    CLI::App app{"pfhost: keys images and sequences through an effect module", "pfhost"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every command");

    std::vector<cli::Subcommand> commands;
    for (cli::AddSubcommand add : cli::AllSubcommands()) commands.push_back(add(app));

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
        for (const auto &c : commands)
            if (*c.parsed) c.run();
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
