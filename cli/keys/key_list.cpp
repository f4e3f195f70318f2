/*
 * Turns the text of a key list into colours, each carrying its source text and a location for
 * error messages. ReadKeyList loads a file under a size limit and hands it to ParseKeyList, which
 * picks the JSON or the line format by the first visible character. Both formats pass every colour
 * through ParseOrThrow, so the first bad one ends the whole list with a UsageError.
 */
#include "keys/key_list.h"

#include <HexColor.h>

#include "errors.h"
#include "text/json_limits.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsHex(char c) { return hexcolor::Digit(c) >= 0; }

std::string Trimmed(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

Color ParseOrThrow(const std::string &text, const std::string &where) {
    std::string why;
    auto c = ParseColor(text, &why);
    if (!c) throw UsageError(where + ": bad colour '" + text + "': " + why);
    return *c;
}

std::vector<ListedKey> ParseJsonList(const std::string &text, const std::string &origin) {
    CheckJsonLimits(text, origin);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw UsageError(origin + " is not valid JSON: " + e.what());
    }
    // Stays empty for a top-level array, whose entries are then named like "keys.json [2]" instead
    // of "keys.json colors[2]".
    const char *field = "";
    if (j.is_object()) {
        if (!j.contains("colors") || !j["colors"].is_array())
            throw UsageError(origin +
                             ": a JSON key list is the output of pfhost colors --json (an object "
                             "with \"colors\") or an array of colour strings");
        // The json assignment takes its argument by value, so the array is copied out before the
        // object holding it is replaced.
        j = j["colors"];
        field = "colors";
    }
    std::vector<ListedKey> keys;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const std::string where = origin + " " + field + "[" + std::to_string(i) + "]";
        const nlohmann::json &e = j[i];
        std::string color;
        // Other members of an object entry are ignored.
        if (e.is_string()) {
            color = e.get<std::string>();
        } else if (e.is_object() && e.contains("color") && e["color"].is_string()) {
            color = e["color"].get<std::string>();
        } else {
            throw UsageError(where + ": expected a colour string or an object with \"color\"");
        }
        keys.push_back({ParseOrThrow(color, where), color, where});
    }
    return keys;
}

}  // namespace

std::vector<ListedKey> ParseKeyList(const std::string &text, const std::string &origin) {
    const std::string all = Trimmed(text);
    // Trimmed does not strip newlines, so the search has to skip them for JSON that follows empty
    // lines.
    std::size_t first = all.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (all[first] == '{' || all[first] == '['))
        return ParseJsonList(text, origin);

    std::vector<ListedKey> keys;
    std::istringstream in(text);
    std::string line;
    // Skipped lines are counted too, so the number matches the line in the file. A '\r' left by a
    // CRLF ending goes in Trimmed.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = origin + " line " + std::to_string(number);
        std::string body = Trimmed(line);
        std::string color;
        std::string rest;
        if (body.size() > 1 && body[0] == '#' && IsHex(body[1])) {
            // The colour ends at a blank or at the next '#', so "#E6194B#note" splits into
            // "#E6194B" and the comment "#note".
            std::size_t n = 1;
            while (n < body.size() && !IsBlank(body[n]) && body[n] != '#') ++n;
            color = body.substr(0, n);
            rest = Trimmed(body.substr(n));
        } else {
            // A '#' not followed by a hex digit starts a comment.
            std::size_t hash = body.find('#');
            while (hash != std::string::npos && hash + 1 < body.size() && IsHex(body[hash + 1]))
                hash = body.find('#', hash + 1);
            // Without a comment hash is npos and substr takes the whole line.
            color = Trimmed(body.substr(0, hash));
            rest = hash == std::string::npos ? "" : body.substr(hash);
        }
        // Reached with an empty colour by blank lines and by lines holding just a comment.
        if (color.empty()) continue;
        // This can fail only after a colour that began with '#', as in "#E6194B #3CB44B"; the
        // other branch leaves rest empty or starting with a comment.
        if (!rest.empty() && (rest[0] != '#' || (rest.size() > 1 && IsHex(rest[1]))))
            throw UsageError(where + ": one colour per line; '" + rest +
                             "' follows the colour (start a comment with #)");
        keys.push_back({ParseOrThrow(color, where), color, where});
    }
    return keys;
}

std::vector<ListedKey> ReadKeyList(const std::filesystem::path &path) {
    return ParseKeyList(ReadBoundedText(path, kMaxKeyListBytes, "key list"), path.string());
}

}  // namespace cli
