/*
 * Reads project JSON into parameter references and values, binds them to a module's parameter
 * list, and writes the result back as text. ParseProjectText first runs a pass that records only
 * errors and key order, then builds the tree and takes the fields from it in that order.
 * ResolveProject is a separate, later step because it needs the parameter list; it checks names,
 * values and keyframe times. Its ResolvedProject is what ProjectToText writes out. Input that
 * breaks a rule is refused as a whole with a UsageError.
 */
#include "effect/project.h"

#include "effect/time_base.h"
#include "errors.h"
#include "text/json_limits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_set>

namespace cli {
namespace {

using ordered_json = nlohmann::ordered_json;

// Longer text is cut to 37 bytes and three dots, 40 in all, so that a huge value does not fill the
// error message.
std::string Describe(const ordered_json &j) {
    std::string s = j.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

// Parameters other than colours all take the number branch; CheckValue there refuses the types
// that cannot be set. The where text opens each error, to say which project entry is meant.
ParamValue ValueFromJson(const ParamList &params, const ParamInfo &p, const ordered_json &j,
                         const std::string &where) {
    if (p.type == PF_Param_COLOR) {
        if (j.is_string()) {
            std::string why;
            auto c = ParseColor(j.get<std::string>(), &why);
            if (!c) throw UsageError(where + ": bad colour " + Describe(j) + ": " + why);
            return *c;
        }
        if (j.is_array() && (j.size() == 3 || j.size() == 4) &&
            std::all_of(j.begin(), j.end(), [](const ordered_json &e) { return e.is_number(); })) {
            std::vector<float> v;
            for (const auto &e : j) {
                // Single precision is what the host stores; the nearest float
                // to the written decimal is the value meant.
                double d = e.get<double>();
                float f = static_cast<float>(d);
                // Both forms are tested because a value can be finite as a double and still too
                // large for a float, such as 1e39.
                if (!std::isfinite(d) || !std::isfinite(f))
                    throw UsageError(where + ": colour channel " + Describe(e) +
                                     " is outside the float range");
                v.push_back(f);
            }
            // The array has alpha last while Color takes it first, and three channels mean opaque:
            // [0.2, 0.4, 0.6] becomes {1, 0.2, 0.4, 0.6}.
            return Color{v.size() == 4 ? v[3] : 1.0f, v[0], v[1], v[2]};
        }
        throw UsageError(where + ": a colour is a string (" + kColorFormsShort +
                         ") or an array [r, g, b] / [r, g, b, a], not " + Describe(j));
    }
    if (!j.is_number())
        throw UsageError(where + ": \"" + params.CanonicalRef(p) + "\" takes a number, not " +
                         Describe(j));
    ParamValue v = j.get<double>();
    // CheckValue knows the parameter but not its place in the project, so its message is thrown
    // again with that place in front.
    try {
        params.CheckValue(p, v);
    } catch (const UsageError &e) {
        throw UsageError(where + ": " + e.what());
    }
    return v;
}

// What a parse that builds nothing finds out: the first error (text that
// follows the origin), the top-level keys and the keys of the last "params"
// object, each in file order and once (a repeated key keeps its first place
// and its last value, as the ordered tree would).
struct ProjectOutline : SaxIgnoringValues {
    // The caller judges the pass by this text and not by the parser's return value, so a callback
    // that returns false must fill it first.
    std::string error;
    std::vector<std::string> top_keys, param_keys;

    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    // Depth 1 is the inside of the outermost object and depth 2 the inside of one of its values;
    // deeper keys are ignored. The top-level key is remembered so that Open can tell whose value
    // is starting.
    bool key(json::string_t &k) {
        if (depth_ == 1) {
            top_key_ = k;
            Note(top_keys, top_seen_, k);
        } else if (depth_ == 2 && in_params_) {
            Note(param_keys, param_seen_, k);
        }
        return true;
    }
    bool parse_error(std::size_t position, const std::string &token,
                     const nlohmann::detail::exception &e) {
        // 406 is the JSON library's id for a number that does not fit a double. It gets its own
        // message, since the syntax is valid.
        if (e.id == 406) {
            error = NumberOutOfRange(position, token, e);
        } else {
            const std::string what = e.what();
            // Cuts off the library's bracketed prefix. That prefix spells "parse_error" with an
            // underscore, so the search for the words with a space lands on the readable part.
            const auto pos = what.find("parse error");
            error = " is not valid JSON: " + (pos == std::string::npos ? what : what.substr(pos));
        }
        return false;
    }

private:
    bool Open(bool object) {
        // The depth is raised before the test, so a container at exactly the limit is still
        // accepted. Returning false ends the parse at once, before any tree exists.
        if (++depth_ > kMaxProjectDepth) {
            error = ": JSON nested deeper than the project nesting limit of " +
                    std::to_string(kMaxProjectDepth) + " levels";
            return false;
        }
        // A repeated "params" replaces the earlier one in the tree, so its recorded keys must go
        // too. After {"A": 1} and then {"B": 2} only B is left; a stale A would make the later
        // at() throw.
        if (depth_ == 2 && object && top_key_ == "params") {
            in_params_ = true;
            param_keys.clear();
            param_seen_.clear();
        }
        return true;
    }
    bool Close() {
        // Compares the depth from before the decrement: only the end of a depth 2 value leaves
        // params, not the end of something nested inside it.
        if (depth_-- == 2) in_params_ = false;
        return true;
    }
    static void Note(std::vector<std::string> &keys, std::unordered_set<std::string> &seen,
                     const std::string &k) {
        if (seen.insert(k).second) keys.push_back(k);
    }

    int depth_ = 0;
    bool in_params_ = false;
    std::string top_key_;
    std::unordered_set<std::string> top_seen_, param_seen_;
};

// Whole numbers become JSON integers, so 5 is written as 5 and not 5.0. The bound lies just under
// 2^53, up to which a double holds every integer exactly, and is well within long long.
ordered_json ValueToJson(const ParamValue &v) {
    if (const double *d = std::get_if<double>(&v)) {
        if (std::trunc(*d) == *d && std::abs(*d) < 9.0e15) return static_cast<long long>(*d);
        return *d;
    }
    return FormatColor(std::get<Color>(v));
}

}  // namespace

ProjectFile ParseProjectText(const std::string &text, const std::string &origin) {
    if (text.size() > kMaxProjectBytes)
        throw UsageError(origin + " is " + std::to_string(text.size()) +
                         " bytes, over the project size limit of " +
                         std::to_string(kMaxProjectBytes >> 20) + " MiB");
    // JSON text holds no NUL byte; the parser would stop at one and take the
    // text before it for the whole project.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        throw UsageError(origin + " holds a NUL byte at byte " + std::to_string(nul + 1) +
                         "; a project is JSON text");
    // First a pass that builds nothing: it finds syntax errors, numbers beyond
    // double range and nesting beyond the limit (copying a deep value recurses
    // once per level), and notes the order of the keys that matter.
    ProjectOutline outline;
    nlohmann::json::sax_parse(text, &outline);
    if (!outline.error.empty()) throw UsageError(origin + outline.error);

    // The tree itself with sorted maps: an insertion-ordered map looks keys up
    // one by one, which makes a large object quadratic. File order comes from
    // the outline.
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object()) throw UsageError(origin + ": a project is a JSON object");
    ProjectFile pf;
    for (const std::string &key : outline.top_keys) {
        // Both passes read the same text, so each recorded key is in the tree. When several keys
        // are bad, the error names the one that comes first in the file.
        const nlohmann::json &v = j.at(key);
        if (key == "effect") {
            if (!v.is_string() || v.get<std::string>().empty())
                throw UsageError(origin + ": \"effect\" is the effect's match name, a string");
            pf.match_name = v.get<std::string>();
        } else if (key == "frame_rate") {
            if (!v.is_number() || !(v.get<double>() > 0) || !std::isfinite(v.get<double>()))
                throw UsageError(origin + ": \"frame_rate\" must be a positive number");
            const double rate = v.get<double>();
            if (rate < kMinFrameRate || rate > kMaxFrameRate)
                throw UsageError(origin + ": \"frame_rate\" " + FormatNumber(rate) +
                                 " is outside the frame rate limits " +
                                 FormatNumber(kMinFrameRate) + " to " +
                                 std::to_string(static_cast<long long>(kMaxFrameRate)));
            pf.frame_rate = rate;
        } else if (key == "params") {
            // This test has to come before param_keys is used: if an object "params" is followed
            // by "params": 5, the outline still holds the object's keys while v is 5.
            if (!v.is_object())
                throw UsageError(origin + ": \"params\" is an object of PARAM: value");
            pf.params.reserve(outline.param_keys.size());
            // References stay as text here; ResolveProject binds them to parameters.
            for (const std::string &ref : outline.param_keys)
                pf.params.emplace_back(ref, ordered_json(v.at(ref)));
        } else if (key == "format" || key == "comment") {
            // Informational.
        } else {
            throw UsageError(origin + ": unknown key \"" + key +
                             "\" (a project has \"effect\", \"frame_rate\" and \"params\")");
        }
    }
    return pf;
}

ProjectFile ReadProjectFile(const std::filesystem::path &path) {
    // Reads at most one byte past the limit, so that /dev/zero or a huge file
    // is refused without being held in memory.
    return ParseProjectText(ReadBoundedText(path, kMaxProjectBytes, "project"),
                            "project " + path.string());
}

ResolvedProject ResolveProject(const ProjectFile &file, const ParamList &params) {
    ResolvedProject project;
    // The frame rate must be in place before the loop, which works out the keyframe time limit
    // from it. A field the file leaves out keeps the default of ResolvedProject.
    if (file.match_name) project.match_name = *file.match_name;
    if (file.frame_rate) project.frame_rate = *file.frame_rate;
    for (const auto &[ref, value] : file.params) {
        const std::string where = "project parameter \"" + ref + "\"";
        const ParamInfo *p = nullptr;
        try {
            p = &params.Resolve(ref);
        } catch (const UsageError &e) {
            throw UsageError("project: " + std::string(e.what()));
        }
        // Repeats are found by index because different texts can name one parameter, for example
        // its index and its name. The same text twice does not get this far: parsing has already
        // kept just the last value.
        if (project.settings.count(p->index))
            throw UsageError(where + " sets parameter " + std::to_string(p->index) +
                             " a second time");
        ParamSetting setting;
        // [[0, 5], [2, 9]] is read as keyframes, while [1, 0.5, 0] has numbers as elements and
        // goes on as a single colour. An empty or mixed array is also treated as a single value,
        // and ValueFromJson refuses it.
        bool keyframes = value.is_array() && !value.empty() &&
                         std::all_of(value.begin(), value.end(),
                                     [](const ordered_json &e) { return e.is_array(); });
        if (keyframes) {
            setting.animated = true;
            // The host counts time in 32-bit units of the time base.
            const double limit = static_cast<double>(std::numeric_limits<A_long>::max()) /
                                 static_cast<double>(ChooseTimeBase(project.frame_rate).scale);
            for (const auto &k : value) {
                // The order of the tests matters: the size first, so that k[0] and k[1] exist,
                // then the type, because get<double> throws on anything but a number.
                if (k.size() != 2 || !k[0].is_number() || !std::isfinite(k[0].get<double>()))
                    throw UsageError(where + ": a keyframe is [seconds, value], not " +
                                     Describe(k));
                if (std::abs(k[0].get<double>()) > limit)
                    throw UsageError(where + ": keyframe time " + FormatNumber(k[0].get<double>()) +
                                     " s is beyond the time limit of " + FormatNumber(limit) +
                                     " s either side of 0 at " + FormatNumber(project.frame_rate) +
                                     " fps");
                setting.keys.push_back(
                    Keyframe{k[0].get<double>(), ValueFromJson(params, *p, k[1], where)});
            }
            // Keyframes may be written in any order. Sorting puts equal times side by side, so the
            // loop below need only compare neighbours, and the keys end up strictly ascending.
            std::stable_sort(
                setting.keys.begin(), setting.keys.end(),
                [](const Keyframe &a, const Keyframe &b) { return a.seconds < b.seconds; });
            for (std::size_t i = 1; i < setting.keys.size(); ++i)
                if (setting.keys[i].seconds == setting.keys[i - 1].seconds)
                    throw UsageError(where + ": two keyframes at " +
                                     FormatNumber(setting.keys[i].seconds) + " s");
        } else {
            // A constant is held as one key at time 0, so keys has at least one entry in both
            // branches; ProjectToText relies on that when it calls front().
            setting.keys.push_back(Keyframe{0.0, ValueFromJson(params, *p, value, where)});
        }
        project.settings[p->index] = std::move(setting);
    }
    return project;
}

std::string ProjectToText(const ResolvedProject &project, const ParamList &params) {
    // One parameter a line, its value or keyframes compact, for people to read.
    std::string text = "{\n  \"effect\": " + ordered_json(project.match_name).dump() +
                       ",\n  \"frame_rate\": " + ordered_json(project.frame_rate).dump() +
                       ",\n  \"params\": {";
    bool first = true;
    for (const auto &[index, setting] : project.settings) {
        const ParamInfo *p = params.ByIndex(index);
        // An index that the list does not hold has no reference to write, so its setting is left
        // out of the text.
        if (!p) continue;
        ordered_json value;
        // The animated flag decides the form, not the number of keys: a single keyframe is still
        // written as [[seconds, value]] and reads back as animated.
        if (setting.animated) {
            value = ordered_json::array();
            for (const auto &k : setting.keys)
                value.push_back(ordered_json::array({k.seconds, ValueToJson(k.value)}));
        } else {
            value = ValueToJson(setting.keys.front().value);
        }
        // Dumping the reference as a JSON string escapes quotes and backslashes in parameter
        // names.
        text += (first ? "\n    " : ",\n    ") + ordered_json(params.CanonicalRef(*p)).dump() +
                ": " + value.dump();
        first = false;
    }
    // If no line was written, first is still true and the object closes at once as {}; otherwise
    // the closing brace gets a line of its own.
    text += first ? "}\n}\n" : "\n  }\n}\n";
    return text;
}

}  // namespace cli
