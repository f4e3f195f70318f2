// What help shows beyond each option's line: the colour syntaxes, the order
// in which values combine, exit codes, environment variables and examples,
// and the nearest known name for a mistyped subcommand or option.
#ifndef PFHOST_CLI_HELP_TEXT_H
#define PFHOST_CLI_HELP_TEXT_H

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Footers for the top-level help and for each subcommand's help.
std::string TopFooter();
std::string SubcommandFooter(const std::string &name);

// Gives every option and positional of the app and its subcommands a plain
// value label (no validator or type text), and every help its footer.
void DecorateHelp(CLI::App &app);

// The known word nearest to a mistyped one (a few edits away, or the only one
// it begins), if any.
std::optional<std::string> NearestWord(const std::string &typed,
                                       const std::vector<std::string> &known);

// The option names (long forms, "--stats") a subcommand takes.
std::vector<std::string> OptionNames(const CLI::App &cmd);

}  // namespace cli

#endif
