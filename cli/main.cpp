// pfhost: keys image files and sequences through an effect module.
#include "commands/help_text.h"
#include "commands/subcommand.h"
#include "errors.h"
#include "image/atomic_file.h"
#include "text/checked_output.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The always-true filter asks for all registered subcommands; CLI11's overload without a filter
// gives only those that were parsed.
std::vector<std::string> SubcommandNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(c->get_name());
    return names;
}

// A mistyped subcommand or option, named with the nearest known one.
std::string Mistyped(const CLI::App &app, int argc, char **argv) {
    // Run calls this only after a failed parse, so it works from the raw arguments and not from
    // what the parser stored.
    const std::vector<std::string> names = SubcommandNames(app);
    const CLI::App *chosen = nullptr;
    for (int i = 1; i < argc && !chosen; ++i) {
        const std::string arg = argv[i];
        // The first argument without a leading dash is taken as the subcommand. A known one ends
        // the loop and selects whose options are checked below; an unknown one returns a message
        // at once.
        if (arg.rfind('-', 0) == 0) continue;
        for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
            if (c->get_name() == arg) chosen = c;
        if (!chosen) {
            if (auto near = cli::NearestWord(arg, names))
                return "unknown subcommand '" + arg + "'; did you mean '" + *near + "'?";
            std::string list;
            for (const auto &n : names) list += (list.empty() ? "" : ", ") + n;
            return "unknown subcommand '" + arg + "' (subcommands: " + list + ")";
        }
    }
    const std::vector<std::string> options =
        chosen ? cli::OptionNames(*chosen) : cli::OptionNames(app);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Only long options are checked. The value is cut off first, so "--efect=Solvane" is
        // compared as "--efect"; an unknown option with no near match is passed over and the
        // search goes on.
        if (arg.rfind("--", 0) != 0) continue;
        arg = arg.substr(0, arg.find('='));
        if (std::find(options.begin(), options.end(), arg) != options.end()) continue;
        if (auto near = cli::NearestWord(arg, options))
            return "unknown option " + arg + "; did you mean " + *near + "?";
    }
    // Empty means no better explanation was found, and Run then prints the parser's own message.
    return "";
}

// Sets up the parser, answers help and version requests, runs the parsed command and last checks
// that its output was written. The result is the process's exit code.
int Run(int argc, char **argv) {
    cli::InstallInterruptCleanup();
    // Must live to the end of the function: its buffer keeps the first write error, which is read
    // after the command has run.
    const cli::CheckedStdout out;

    CLI::App app{"pfhost: keys images and sequences through an effect module", "pfhost"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every command");
    app.set_version_flag("--version", std::string("pfhost ") + PFHOST_VERSION);

    std::vector<cli::Subcommand> commands;
    // Each call registers a subcommand on app and returns the record whose parsed flag and run
    // function are used after the parse.
    for (cli::AddSubcommand add : cli::AllSubcommands()) commands.push_back(add(app));

    // pfhost help [SUBCOMMAND]: the same text as --help.
    std::string help_for;
    auto *help = app.add_subcommand("help", "Help for pfhost, or for one subcommand");
    help->add_option("SUBCOMMAND", help_for, "The subcommand to explain");
    cli::DecorateHelp(app);

    try {
        // CLI11 reports help and version requests as exceptions derived from ParseError, so their
        // handlers must come before the ParseError one, or asking for help would end as a usage
        // error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        const std::string mistyped = Mistyped(app, argc, argv);
        std::fprintf(stderr, "pfhost: %s (see pfhost --help)\n",
                     mistyped.empty() ? e.what() : mistyped.c_str());
        return cli::kExitUsage;
    }

    // An App converts to true when it was parsed, so this branch is "pfhost help". It returns on
    // every path, before any command is run.
    if (*help) {
        if (help_for.empty()) {
            std::cout << app.help();
            return cli::kExitOk;
        }
        for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
            if (c->get_name() == help_for) {
                std::cout << c->help("pfhost");
                return cli::kExitOk;
            }
        const auto near = cli::NearestWord(help_for, SubcommandNames(app));
        std::fprintf(stderr, "pfhost: unknown subcommand '%s'%s (see pfhost --help)\n",
                     help_for.c_str(), near ? ("; did you mean '" + *near + "'?").c_str() : "");
        return cli::kExitUsage;
    }

    try {
        for (const auto &c : commands)
            if (*c.parsed) c.run();
    } catch (const cli::CliError &e) {
        // Pushes out what the command already wrote, so that it comes ahead of the error message
        // when both streams go to one terminal.
        std::cout.flush();
        std::fprintf(stderr, "pfhost: %s\n", e.what());
        return e.code();
    } catch (const std::exception &e) {
        std::cout.flush();
        std::fprintf(stderr, "pfhost: %s\n", e.what());
        return cli::kExitEffect;
    }
    // What went to standard output (JSON, CSV, lists) is only done once it
    // is out: a full disk or a closed pipe behind it is a failed run.
    std::cout.flush();
    // Cleared so that a leftover value from earlier, unrelated calls is not given as the reason
    // for a failed flush.
    errno = 0;
    const bool stdio_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (stdio_failed || !std::cout || out.buffer().error() != 0) {
        // The first failure's reason, kept from when it happened.
        const int err = out.buffer().error() != 0 ? out.buffer().error() : errno;
        std::fprintf(stderr, "pfhost: cannot write standard output: %s\n",
                     err != 0 ? std::strerror(err) : "write error");
        return cli::kExitUsage;
    }
    return cli::kExitOk;
}

}  // namespace

// Whatever escapes the command (memory running out while the options are
// set up, say) is said and ends with a failure, not an abort.
int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pfhost: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pfhost: an unknown error\n");
    }
    return cli::kExitEffect;
}
