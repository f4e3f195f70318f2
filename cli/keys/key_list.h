// Key colour lists: the text of a --keys file, or the JSON that
// `pfhost colors --json` prints.
#ifndef PFHOST_CLI_KEY_LIST_H
#define PFHOST_CLI_KEY_LIST_H

#include "keys/color_syntax.h"

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct ListedKey {
    Color color;
    std::string text;   // as written
    std::string where;  // "keys.txt line 3" or "keys.json colors[2]"
};

// One colour per line; blank lines are skipped. A '#' followed by a hex digit
// begins a colour; any other '#' starts a comment that runs to the end of the
// line, so "#E6194B  # red disc" is a colour and a comment, "# discs" a
// comment, and "#E6194" a colour with too few digits (an error).
// Text that starts with '{' or '[' is JSON instead: the object printed by
// `pfhost colors --json` (its "colors" in order) or an array of colour
// strings. UsageError names the file, the line or entry, and the accepted
// forms.
std::vector<ListedKey> ParseKeyList(const std::string &text, const std::string &origin);
std::vector<ListedKey> ReadKeyList(const std::filesystem::path &path);

}  // namespace cli

#endif
