// The subcommands of pfhost and the one list that registers them.
#ifndef PFHOST_CLI_SUBCOMMAND_H
#define PFHOST_CLI_SUBCOMMAND_H

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// A subcommand once added to the command line: its own parser (true when the
// user chose it) and the call that runs it with the options parsed into it.
// The call throws CliError on failure.
struct Subcommand {
    CLI::App *parsed = nullptr;
    std::function<void()> run;
};

// Adds a subcommand and its options to the command line.
using AddSubcommand = Subcommand (*)(CLI::App &app);

// Every subcommand, in the order help lists them. A new subcommand is one
// file with its Add function and one entry in subcommand.cpp.
const std::vector<AddSubcommand> &AllSubcommands();

}  // namespace cli

#endif
