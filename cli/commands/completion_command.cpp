/*
 * Builds a bash completion script by walking the CLI11 definitions of an app and prints it from a
 * hidden subcommand. Commands turns each visible subcommand into plain records, using Describe to
 * decide what kind of word each argument expects. BashCompletion then writes those records out as
 * shell case tables around a fixed block of helper functions. The script and the C++ share the
 * words KindWord returns, so the two must change together. The app has to be fully defined before
 * BashCompletion runs, because it reads whatever subcommands and options exist at that moment.
 */
#include "commands/completion_command.h"

#include "errors.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace cli {
namespace {

// What the shell offers for an option's value or a positional.
enum class Kind { kNone, kFile, kDir, kChoices, kLayer, kSubcommand };

// One option or positional, reduced to what the script needs. The choices are filled for kChoices
// alone, and repeats is read just for the last positional of a command.
struct Arg {
    std::vector<std::string> names;  // "--depth"; empty for a positional
    Kind kind = Kind::kNone;
    std::vector<std::string> choices;
    bool takes_value = false;
    bool repeats = false;  // a positional that takes one or more words
};

// One subcommand. The order of positionals matters, since the script picks an entry by counting
// the words before the cursor.
struct Command {
    std::string name;
    std::vector<Arg> options;
    std::vector<Arg> positionals;
};

// Words the script writes unquoted: the command's own names and choices are
// all of this form, and anything else is left out rather than quoted.
bool PlainWord(const std::string &w) {
    // The ranges are spelled out so that the result does not depend on the locale, as isalnum
    // would. An empty word is refused because it would add nothing but a stray space to a word
    // list.
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Empty parts and parts that are not plain words are dropped, so "8|16|32" gives three entries and
// "8||a b" gives just "8".
std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        if (PlainWord(part)) out.push_back(part);
    return out;
}

// The value's kind, from the option's definition: its label ("8|16|32",
// "FILE", "DIR"), a set validator ("{8,16,32}"), its name (--layer names a
// layer of the input) or a positional's name.
Arg Describe(const CLI::Option &opt) {
    Arg a;
    for (const auto &n : opt.get_lnames()) a.names.push_back("--" + n);
    for (const auto &n : opt.get_snames()) a.names.push_back("-" + n);
    // A flag has an expected maximum of 0 and so takes no value, which tells the script that the
    // word after it is an ordinary one.
    a.takes_value = opt.get_positional() || opt.get_expected_max() != 0;
    a.repeats = opt.get_expected_max() > 1;
    const std::string type = opt.get_type_name();
    // The label is the text before the first colon; without a colon, find returns npos and substr
    // keeps the whole string.
    const std::string label = type.substr(0, type.find(':'));
    const auto brace = type.find(":{");
    // The tests run from most to least specific and the first match wins. --layer comes first so
    // that its label cannot turn it into another kind.
    if (std::find(a.names.begin(), a.names.end(), "--layer") != a.names.end()) {
        a.kind = Kind::kLayer;
    } else if (label.find('|') != std::string::npos) {
        a.kind = Kind::kChoices;
        a.choices = Split(label, '|');
    } else if (brace != std::string::npos && type.find('}', brace) != std::string::npos) {
        a.kind = Kind::kChoices;
        // The 2 skips the ":{" itself. For "INT:{8,16,32}" brace is 3 and the closing brace is at
        // 12, so 7 characters from position 5 are taken: "8,16,32".
        a.choices = Split(type.substr(brace + 2, type.find('}', brace) - brace - 2), ',');
    } else if (label == "DIR") {
        // Tested before the INPUT and OUTPUT names, so a positional called OUTPUT with the label
        // DIR offers folders rather than files.
        a.kind = Kind::kDir;
    } else if (label == "FILE" || opt.get_name() == "INPUT" || opt.get_name() == "OUTPUT") {
        a.kind = Kind::kFile;
    } else if (opt.get_positional() && opt.get_name() == "SUBCOMMAND") {
        a.kind = Kind::kSubcommand;
    }
    // An argument that matched nothing keeps kNone: its value is still skipped over by the script,
    // but no words are offered for it.
    return a;
}

// CLI11 leaves a subcommand with an empty group out of the help, and the same mark keeps it out of
// the completions, this file's own subcommand included.
bool Visible(const CLI::App *c) { return !c->get_group().empty(); }

std::vector<Command> Commands(const CLI::App &app) {
    std::vector<Command> out;
    // The overload with a filter returns the defined subcommands; without one, CLI11 returns those
    // parsed on the current command line.
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (!Visible(c) || !PlainWord(c->get_name())) continue;
        Command cmd{c->get_name(), {}, {}};
        for (const CLI::Option *o : c->get_options()) {
            Arg a = Describe(*o);
            if (o->get_positional())
                cmd.positionals.push_back(std::move(a));
            else if (!a.names.empty())
                cmd.options.push_back(std::move(a));
        }
        out.push_back(std::move(cmd));
    }
    return out;
}

// Joins with single spaces, leaving out words that are not plain. The results go between single
// quotes or into a bash array, and a plain word can hold no quote or space that would end or split
// them.
std::string Join(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words)
        if (PlainWord(w)) s += (s.empty() ? "" : " ") + w;
    return s;
}

// These words are the case labels of _pfhost_offer in kBashHelpers. "none" has no branch there, so
// COMPREPLY stays empty and nothing is offered.
const char *KindWord(Kind k) {
    switch (k) {
        case Kind::kFile:
            return "file";
        case Kind::kDir:
            return "dir";
        case Kind::kLayer:
            return "layer";
        case Kind::kSubcommand:
            return "subcommand";
        case Kind::kChoices:
            return "choices";
        case Kind::kNone:
            break;
    }
    return "none";
}

// A raw string, so the shell's backslashes and quotes need no escaping. _pfhost_offer is the entry
// point and picks a source by kind; it reads _pfhost_subcommands, which BashCompletion writes just
// before this text. _pfhost_layers expands a leading ~/ itself because completion sees words
// before the shell expands them, puts ./ before a name starting with a dash so that it is not
// taken for an option, and prints nothing when the file does not exist.
const char *const kBashHelpers =
    R"sh(# The layers of the file being keyed, as 'pfhost layers FILE' lists them
# (the base layer is keyed without --layer).
_pfhost_layers() {
    local exe=$1 file=$2
    [[ $file == \~/* ]] && file=$HOME/${file#\~/}
    [[ $file == -* ]] && file=./$file
    [[ -f $file ]] || return 0
    "$exe" layers "$file" 2>/dev/null |
        awk 'NR > 2 && $1 != "(base)" && !/^key a layer with/ { print $1 }'
}

_pfhost_paths() {
    if declare -F _filedir >/dev/null; then
        local cur=$1
        _filedir "${2:-}"
    else
        compopt -o filenames 2>/dev/null
        local flag=-f
        [[ ${2:-} == -d ]] && flag=-d
        mapfile -t COMPREPLY < <(compgen "$flag" -- "$1")
    fi
}

_pfhost_offer() {
    local kind=$1 cur=$2 exe=$3 input=$4
    shift 4
    case $kind in
        file) _pfhost_paths "$cur" ;;
        dir) _pfhost_paths "$cur" -d ;;
        layer) mapfile -t COMPREPLY < <(compgen -W "$(_pfhost_layers "$exe" "$input")" -- "$cur") ;;
        subcommand) mapfile -t COMPREPLY < <(compgen -W "$_pfhost_subcommands" -- "$cur") ;;
        choices) mapfile -t COMPREPLY < <(compgen -W "$*" -- "$cur") ;;
    esac
}

)sh";

}  // namespace

// Writes the script in order: the subcommand list, the helpers, _pfhost_value, which maps a
// subcommand and option to a kind, and _pfhost, which bash calls on each completion. The option
// tables are generated from the records, while the logic around them is fixed text.
std::string BashCompletion(const CLI::App &app) {
    const std::vector<Command> commands = Commands(app);
    std::vector<std::string> top_options;
    for (const CLI::Option *o : app.get_options())
        for (const auto &n : Describe(*o).names) top_options.push_back(n);
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const auto &c : commands) names.push_back(c.name);

    std::ostringstream s;
    s << "# bash completion for " << app.get_name()
      << ", written by 'pfhost completion bash' from the command's own\n"
         "# option definitions: subcommands, options, their fixed values, file and\n"
         "# folder names, and the --layer names of the file being keyed.\n\n"
      << "_pfhost_subcommands='" << Join(names) << "'\n\n"
      << kBashHelpers;

    // The kind of value an option takes, or 1 when it takes none.
    s << "# _pfhost_value SUBCOMMAND OPTION: the kind of the option's value (and its\n"
         "# choices); fails when the option takes no value.\n"
         "_pfhost_value() {\n    case \"$1 $2\" in\n";
    for (const auto &c : commands)
        for (const auto &o : c.options) {
            // Without a case of its own, such an option falls to the final branch that returns 1.
            // The word scan in _pfhost relies on that status to decide whether to skip the next
            // word.
            if (!o.takes_value) continue;
            std::string pattern;
            // Each alternative is quoted on its own because it contains a space. An option with
            // the names --depth and -d under render would give 'render --depth'|'render -d'.
            for (const auto &n : o.names)
                pattern += (pattern.empty() ? "" : "|") + ("'" + c.name + " " + n + "'");
            s << "        " << pattern << ") echo " << KindWord(o.kind);
            // The choices follow the kind on the same line. _pfhost splits that line into an
            // array, taking the first word as the kind and passing the rest on as choices.
            if (o.kind == Kind::kChoices) s << " " << Join(o.choices);
            s << " ;;\n";
        }
    s << "        *) return 1 ;;\n    esac\n}\n\n";

    // The scan skips option values so that they are not counted as positionals. In "pfhost render
    // --depth 16 in.png" with the cursor on a new word after it, --depth takes 16 along, in.png
    // becomes input and npos ends at 1, which selects the second positional. Words after the
    // cursor can still supply input but do not raise npos, so --layer can be completed before the
    // file has its final place.
    s << "_pfhost() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev='' exe=${COMP_WORDS[0]}\n"
         "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    [[ $exe == \\~/* ]] && exe=$HOME/${exe#\\~/}\n"
         "    # --option=value: bash splits at '=' into three words.\n"
         "    [[ $cur == = ]] && cur=\n"
         "    [[ $prev == = ]] && (( COMP_CWORD > 1 )) && prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    COMPREPLY=()\n"
         "    local sub='' input='' npos=0 i word\n"
         "    # The subcommand, the positionals before the cursor, and the first\n"
         "    # positional (the file being keyed) wherever it is on the line.\n"
         "    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do\n"
         "        (( i == COMP_CWORD )) && continue\n"
         "        word=${COMP_WORDS[i]}\n"
         "        if [[ -z $sub ]]; then\n"
         "            (( i < COMP_CWORD )) || break\n"
         "            [[ $word == -* ]] || sub=$word\n"
         "        elif [[ $word == -* ]]; then\n"
         "            if _pfhost_value \"$sub\" \"$word\" >/dev/null; then\n"
         "                [[ ${COMP_WORDS[i+1]} == = ]] && ((i++))\n"
         "                ((i++))\n"
         "            fi\n"
         "        elif [[ $word == = ]]; then\n"
         "            # a=b unquoted: bash splits it in three; all of it is one word.\n"
         "            ((i++))\n"
         "        else\n"
         "            [[ -z $input ]] && input=$word\n"
         "            (( i < COMP_CWORD )) && ((npos++))\n"
         "        fi\n"
         "    done\n"
         "    if [[ -z $sub ]]; then\n"
         "        if [[ $cur == -* ]]; then\n"
         "            mapfile -t COMPREPLY < <(compgen -W '"
      << Join(top_options)
      << "' -- \"$cur\")\n"
         "        else\n"
         "            mapfile -t COMPREPLY < <(compgen -W \"$_pfhost_subcommands\" -- \"$cur\")\n"
         "        fi\n"
         "        return 0\n"
         "    fi\n"
         "    local value\n"
         "    if [[ $prev == -* ]] && value=$(_pfhost_value \"$sub\" \"$prev\"); then\n"
         "        local -a v\n"
         "        read -ra v <<<\"$value\"\n"
         "        _pfhost_offer \"${v[0]}\" \"$cur\" \"$exe\" \"$input\" \"${v[@]:1}\"\n"
         "        return 0\n"
         "    fi\n"
         "    local options positionals last\n"
         "    case $sub in\n";
    for (const auto &c : commands) {
        std::vector<std::string> opts;
        for (const auto &o : c.options)
            for (const auto &n : o.names) opts.push_back(n);
        std::vector<std::string> kinds;
        // One kind per positional, in definition order, since the script indexes this array with
        // npos.
        for (const auto &p : c.positionals) kinds.push_back(KindWord(p.kind));
        // Just the last positional is asked, because the script reuses the last kind for words
        // beyond the end of the list.
        const bool repeats = !c.positionals.empty() && c.positionals.back().repeats;
        s << "        " << c.name << ") options='" << Join(opts) << "' positionals=(" << Join(kinds)
          << ") last=" << (repeats ? "repeats" : "once") << " ;;\n";
    }
    // An unknown subcommand ends with no offers. Otherwise a word starting with a dash completes
    // option names, and any other word takes the kind at npos, or the last kind when that one
    // repeats.
    s << "        *) return 0 ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "        return 0\n"
         "    fi\n"
         "    local kind=none n=${#positionals[@]}\n"
         "    if (( npos < n )); then\n"
         "        kind=${positionals[npos]}\n"
         "    elif (( n > 0 )) && [[ $last == repeats ]]; then\n"
         "        kind=${positionals[n-1]}\n"
         "    fi\n"
         "    _pfhost_offer \"$kind\" \"$cur\" \"$exe\" \"$input\"\n"
         "    return 0\n"
         "}\n\n"
         "complete -F _pfhost "
      << app.get_name() << "\n";
    return s.str();
}

Subcommand AddCompletionCommand(CLI::App &app) {
    // Shared because the option writes into this string during parsing and the action reads it
    // later, after this function has returned.
    auto shell = std::make_shared<std::string>();
    // No group: hidden from help, as it is for the build and packagers.
    auto *cmd = app.add_subcommand("completion", "The shell completion script")->group("");
    cmd->add_option("SHELL", *shell, "bash")->required();
    // The action keeps this pointer, so the app must outlive it. Building the script when the
    // action runs, not here, also takes in subcommands registered after this one.
    CLI::App *top = &app;
    return Subcommand{
        cmd, [top, shell] {
            // Checked before anything is printed, so a refused shell name leaves stdout empty for
            // a caller that redirects it to a file.
            if (*shell != "bash")
                throw UsageError("completion: only bash is written, not '" + *shell + "'");
            std::cout << BashCompletion(*top);
        }};
}

}  // namespace cli
