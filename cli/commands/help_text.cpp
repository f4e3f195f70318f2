/*
 * Composes the text that help prints around CLI11's own option list, and finds the likeliest
 * intended word for a mistyped one. DecorateHelp is the entry point for help: it installs one
 * formatter that shortens value labels, and attaches a footer to the app and to each subcommand it
 * has at that time. The footers are put together from shared blocks on colours, exit codes and
 * environment, so a change to a block shows wherever it is used. NearestWord is separate and works
 * on any word list, such as the one OptionNames returns.
 */
#include "commands/help_text.h"

#include "effect/load_effect.h"
#include "keys/color_syntax.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace cli {
namespace {

// Shared by the top-level footer and the subcommand footers, so a changed exit code needs editing
// here, and also in the render text below, which mentions code 4 itself.
const char *const kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the module failed (its code is named); nothing is written\n"
    "  2    a usage error, an unreadable file, bad colour syntax, an unknown parameter or a\n"
    "       value out of range; nothing is written\n"
    "  3    render: some frames of a sequence were written and others not (both are listed)\n"
    "  4    render --strict: a key kept no pixel in the whole run, or a float key kept more\n"
    "       than its own colour (the outputs are written)\n"
    "  130  interrupted (143 for SIGTERM); frames already written stay\n";

const char *const kEnvironment =
    "Environment:\n"
    "  PFHOST_PLUGIN_PATH   folders searched for effect modules, separated by colons\n"
    "  PFHOST_INJECT_ERROR  OP:NTH:CODE makes the host fail the NTH call of OP (0: every\n"
    "                       call) with CODE, for tests\n";

std::string Colors() { return std::string("Colours:\n") + kColorFormsHelp; }

// Levenshtein distance: the number of single-character insertions, deletions and replacements that
// turn a into b. One row of the table is kept and overwritten for each character of a. "rendr" to
// "render" is 1, while two swapped neighbours count as 2.
std::size_t Distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left of the current cell, which the single row would
        // otherwise have lost by the time it is needed.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // The three candidates are dropping a character of a, inserting one of b, and
            // replacing one with the other, which is free when they are equal. At this point
            // row[j] is still the previous row's value and row[j - 1] already the new one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string TopFooter() {
    return std::string(
               "\n'pfhost help SUBCOMMAND' or 'pfhost SUBCOMMAND --help' shows a subcommand's "
               "options.\n\n") +
           Colors() + "\n" + kExitCodes + "\n" + kEnvironment +
           "\nExamples:\n"
           "  pfhost colors examples/idmatte.png --top 5\n"
           "  pfhost render examples/idmatte.png out/keyed.png --key '#E6194B' --key "
           "'#42D4F480'\n"
           "  pfhost info --key '#E6194B'\n";
}

// Matches on the subcommand's name as registered, so renaming one without changing its branch here
// silently loses its footer. Each branch picks the shared blocks that apply to it and adds its own
// notes.
std::string SubcommandFooter(const std::string &name) {
    std::string examples;
    std::string extra;
    if (name == "render") {
        extra = Colors() + "\n" + kValueOrderHelp +
                "\nWarnings on stderr (once per run; --quiet silences them) name keys that kept\n"
                "no pixel with the nearest colours present, colours set beyond Enabled Color "
                "Num,\nenabled slots left black, floats that look like 8-bit levels, keys "
                "outside 0..1\nat 8 and 16 bits, and lossy inputs. At 32 bits they also name "
                "float keys that kept\ncolours other than their own (within 0.0001), keys "
                "within 0.0001 of each other,\nand kept pixels with a NaN channel; --strict "
                "fails the run for these (exit code 4).\n\n" +
                kExitCodes + "\n" + kEnvironment;
        examples =
            "  pfhost render examples/idmatte.png out/keyed.png --key '#E6194B' --stats\n"
            "  pfhost colors in.png --top 3 --json > keys.json && pfhost render in.png out.png "
            "--keys keys.json\n"
            "  pfhost render 'shot.####.exr' 'keyed.####.exr' --frames 1-48 --keys keys.txt "
            "--strict\n";
    } else if (name == "colors") {
        extra = std::string(
                    "Each colour is printed in the form that keys exactly it at the depth "
                    "counted:\n#RRGGBBAA at 8 bits, #RRRRGGGGBBBBAAAA (16-bit file levels) at 16, "
                    "r,g,b,a at 32.\nAt 32 bits each stored colour is listed apart, and \"also "
                    "kept by\" names the listed\ncolours whose keys keep it too (within 0.0001 "
                    "on every channel, or a NaN channel).\n\n") +
                Colors() + "\n" + kExitCodes;
        examples =
            "  pfhost colors examples/idmatte.png --top 5\n"
            "  pfhost colors 'shot.####.png' --frames 1-12 --min-count 100 --csv\n"
            "  pfhost colors in.exr --region 0,0,64,64 --json > keys.json\n";
    } else if (name == "probe") {
        extra = std::string(
                    "Positions count from the top-left, as image viewers show them. Each pixel is "
                    "printed\nin the form that keys it at the depth read (at 32 bits that key "
                    "also keeps every\ncolour within 0.0001 of it; a NaN channel prints as nan, "
                    "which --key accepts).\n\n") +
                Colors() + "\n" + kExitCodes;
        examples =
            "  pfhost probe examples/idmatte.png 40,50 120,30\n"
            "  pfhost probe 'shot.####.exr' 100,20 --frame 7\n";
    } else if (name == "info") {
        extra = Colors() + "\n" + kValueOrderHelp + "\n" + kExitCodes + "\n" + kEnvironment;
        examples =
            "  pfhost info\n"
            "  pfhost info --key '#E6194B' --key '#42D4F480' --json\n";
    } else if (name == "preview") {
        extra = Colors() + "\n" + kValueOrderHelp + "\n" + kExitCodes + "\n" + kEnvironment;
        examples =
            "  pfhost preview examples/idmatte.png\n"
            "  pfhost preview 'shot.####.png' --frames 1-12 --key '#E6194B' --save-project "
            "p.json\n";
    } else if (name == "layers") {
        extra = std::string(kExitCodes);
        examples = "  pfhost layers passes.exr\n  pfhost layers passes.exr --json\n";
    } else if (name == "list") {
        extra = std::string(kExitCodes) + "\n" + kEnvironment;
        examples = "  pfhost list\n  pfhost list --plugins build/plugins --json\n";
    }
    // A name with no branch has neither text, so it gets an empty footer rather than a bare
    // "Examples:" heading.
    if (examples.empty()) return extra;
    return "\n" + extra + "\nExamples:\n" + examples;
}

namespace {

// Option labels as given with type_name, without the argument library's type
// and validator texts (":{8,16,32}", "UINT in [1 - 1024]"), and positionals
// by their name alone (no "TEXT REQUIRED").
class PlainLabels : public CLI::Formatter {
public:
    // CLI11 calls this for the text after an option's name. A type text of "INT:{8,16,32}" becomes
    // " VALUE", while a label set by hand, such as "FILE", is kept.
    std::string make_option_opts(const CLI::Option *opt) const override {
        std::string text = opt->get_type_name();
        // Flags have no type name.
        if (opt->get_positional() || opt->get_type_size() == 0 || text.empty()) return "";
        // The cut has to come before the comparison below, which matches whole words: "UINT" is
        // replaced but "UINT:..." would not be.
        if (const auto colon = text.find(':'); colon != std::string::npos) text.resize(colon);
        if (text == "TEXT" || text == "UINT" || text == "INT" || text == "FLOAT") text = "VALUE";
        // CLI11 uses this maximum for options that accept an unlimited number of values; a fixed
        // count above one gets no dots.
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
        return " " + text;
    }
};

}  // namespace

// Call it after the subcommands have been added: one added later would not get its footer from
// here. The app and its subcommands share ownership of the single formatter.
void DecorateHelp(CLI::App &app) {
    auto formatter = std::make_shared<PlainLabels>();
    app.formatter(formatter);
    app.footer(TopFooter());
    // The filter accepts everything, so subcommands are covered whether or not they were parsed,
    // hidden ones included.
    for (CLI::App *cmd : app.get_subcommands([](CLI::App *) { return true; })) {
        cmd->formatter(formatter);
        cmd->footer(SubcommandFooter(cmd->get_name()));
    }
}

// Edit distance is tried first and a unique prefix is the fallback. With probe and preview known,
// "prob" gives probe at distance 1, "prev" gives preview because it is 3 edits away but begins
// just that word, and "pr" gives nothing because it begins both.
std::optional<std::string> NearestWord(const std::string &typed,
                                       const std::vector<std::string> &known) {
    std::optional<std::string> best;
    std::size_t best_d = 3;  // at most two edits away
    std::vector<std::string> prefixed;
    for (const auto &k : known) {
        const std::size_t d = Distance(typed, k);
        // Strictly less, so among equally near words the first in the list wins.
        if (d < best_d) {
            best_d = d;
            best = k;
        }
        // A single letter is too little to go on, hence the minimum of two. rfind with position 0
        // tests just the start of k.
        if (typed.size() >= 2 && k.rfind(typed, 0) == 0) prefixed.push_back(k);
    }
    if (!best && prefixed.size() == 1) best = prefixed.front();
    // An exact match has distance 0 and ends up here; suggesting the word the user already typed
    // would be no help.
    if (best && *best == typed) return std::nullopt;
    return best;
}

std::vector<std::string> OptionNames(const CLI::App &cmd) {
    std::vector<std::string> names;
    // CLI11 stores long names without their dashes, so they are added back. Positionals and
    // options with just a short form contribute nothing.
    for (const CLI::Option *opt : cmd.get_options())
        for (const auto &n : opt->get_lnames()) names.push_back("--" + n);
    return names;
}

}  // namespace cli
