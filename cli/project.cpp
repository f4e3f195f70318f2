/*
 * Reads and writes project files, the JSON form of an effect's parameters. ReadProjectFile hands
 * the text to ParseProjectText, which checks the top-level keys but leaves parameter values as raw
 * JSON. ResolveProject then matches them against the effect's ParamList and turns them into typed
 * settings keyed by parameter index. ProjectToText goes the other way. Bad input is reported as a
 * UsageError that says where it was found.
 */
#include "project.h"

#include "errors.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace cli {
namespace {

using ordered_json = nlohmann::ordered_json;

// A value as quoted in an error, at most 40 characters: 37 of its own and three dots.
std::string Describe(const ordered_json &j) {
    std::string s = j.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

// Converts one JSON value to the type its parameter takes. A colour may be a string or an array of
// 3 or 4 numbers; any other parameter takes a number that CheckValue accepts. The where text opens
// each error, so the user can find the entry.
ParamValue ValueFromJson(const ParamList &params, const ParamInfo &p, const ordered_json &j,
                         const std::string &where) {
    if (p.type == PF_Param_COLOR) {
        if (j.is_string()) {
            std::string why;
            auto c = ParseColour(j.get<std::string>(), &why);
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
                // Tested in both precisions, since 1e39 is finite as a double but not as a float.
                if (!std::isfinite(d) || !std::isfinite(f))
                    throw UsageError(where + ": colour channel " + Describe(e) +
                                     " is outside the float range");
                v.push_back(f);
            }
            // The file has alpha last and Colour has it first: [1, 0.5, 0] becomes 1, 1, 0.5, 0,
            // with alpha 1 because none was given.
            return Colour{v.size() == 4 ? v[3] : 1.0f, v[0], v[1], v[2]};
        }
        throw UsageError(where + ": a colour is a string (" + COLOUR_FORMS_SHORT +
                         ") or an array [r, g, b] / [r, g, b, a], not " + Describe(j));
    }
    if (!j.is_number())
        throw UsageError(where + ": \"" + params.CanonicalRef(p) + "\" takes a number, not " +
                         Describe(j));
    ParamValue v = j.get<double>();
    try {
        params.CheckValue(p, v);
    } catch (const UsageError &e) {
        // Thrown again only to put the place in front of the message.
        throw UsageError(where + ": " + e.what());
    }
    return v;
}

ordered_json ValueToJson(const ParamValue &v) {
    if (const double *d = std::get_if<double>(&v)) {
        // Whole numbers are written without a fraction, 24 and not 24.0. Below 9.0e15 a double
        // holds every whole number exactly and fits a long long, so nothing is lost.
        if (std::trunc(*d) == *d && std::abs(*d) < 9.0e15) return static_cast<long long>(*d);
        return *d;
    }
    return FormatColour(std::get<Colour>(v));
}

}  // namespace

ProjectFile ParseProjectText(const std::string &text, const std::string &origin) {
    ordered_json j;
    try {
        j = ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        // The library puts its own identifier in front of the message; the text from "parse error"
        // on is what helps the user.
        std::string what = e.what();
        auto pos = what.find("parse error");
        throw UsageError(
            origin + " is not valid JSON: " + (pos == std::string::npos ? what : what.substr(pos)));
    }
    if (!j.is_object()) throw UsageError(origin + ": a project is a JSON object");
    ProjectFile pf;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string &key = it.key();
        const ordered_json &v = it.value();
        if (key == "effect") {
            if (!v.is_string() || v.get<std::string>().empty())
                throw UsageError(origin + ": \"effect\" is the effect's match name, a string");
            pf.match_name = v.get<std::string>();
        } else if (key == "frame_rate") {
            // The type is tested first, because get throws the library's own exception on anything
            // but a number.
            if (!v.is_number() || !(v.get<double>() > 0) || !std::isfinite(v.get<double>()))
                throw UsageError(origin + ": \"frame_rate\" must be a positive number");
            pf.frame_rate = v.get<double>();
        } else if (key == "params") {
            if (!v.is_object())
                throw UsageError(origin + ": \"params\" is an object of PARAM: value");
            // Kept unconverted and in the file's order: names and types can only be judged with a
            // ParamList, which ResolveProject has.
            for (auto p = v.begin(); p != v.end(); ++p) pf.params.emplace_back(p.key(), p.value());
        } else if (key == "format" || key == "comment") {
            // Informational.
        } else {
            throw UsageError(origin + ": unknown key \"" + key +
                             "\" (a project has \"effect\", \"frame_rate\" and \"params\")");
        }
    }
    return pf;
}

// An empty file gives an empty text, which the parser then refuses as invalid JSON.
ProjectFile ReadProjectFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read project " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw UsageError("cannot read project " + path.string());
    return ParseProjectText(ss.str(), "project " + path.string());
}

// Values missing from the file keep the defaults of Project. Each setting leaves here with at
// least one key, and animated ones have their keys in rising time order without repeats.
Project ResolveProject(const ProjectFile &file, const ParamList &params) {
    Project project;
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
        // Different refs can lead to the same parameter, so repeats are looked for by index and
        // not by the text.
        if (project.settings.count(p->index))
            throw UsageError(where + " sets parameter " + std::to_string(p->index) +
                             " a second time");
        ParamSetting setting;
        // Only an array made up of arrays holds keyframes: [[0, 1], [2, 5]] does, while [1, 0, 0]
        // is a colour. The empty array needs its own test, as all_of is true for it and the
        // setting would end up without keys.
        bool keyframes = value.is_array() && !value.empty() &&
                         std::all_of(value.begin(), value.end(),
                                     [](const ordered_json &e) { return e.is_array(); });
        if (keyframes) {
            setting.animated = true;
            for (const auto &k : value) {
                if (k.size() != 2 || !k[0].is_number() || !std::isfinite(k[0].get<double>()))
                    throw UsageError(where + ": a keyframe is [seconds, value], not " +
                                     Describe(k));
                setting.keys.push_back(
                    Keyframe{k[0].get<double>(), ValueFromJson(params, *p, k[1], where)});
            }
            // Sorting brings equal times next to each other, so the check below need only compare
            // neighbours.
            std::stable_sort(
                setting.keys.begin(), setting.keys.end(),
                [](const Keyframe &a, const Keyframe &b) { return a.seconds < b.seconds; });
            for (std::size_t i = 1; i < setting.keys.size(); ++i)
                if (setting.keys[i].seconds == setting.keys[i - 1].seconds)
                    throw UsageError(where + ": two keyframes at " +
                                     FormatNumber(setting.keys[i].seconds) + " s");
        } else {
            // A constant is stored as a single key at 0 s, with animated left false.
            setting.keys.push_back(Keyframe{0.0, ValueFromJson(params, *p, value, where)});
        }
        project.settings[p->index] = std::move(setting);
    }
    return project;
}

// Builds the outer layout by hand and lets the JSON library write each name and value, so quoting
// stays correct. Save inserts a line right after the opening brace and line break, so the text
// must go on starting with these two characters.
std::string ProjectToText(const Project &project, const ParamList &params) {
    // One parameter a line, its value or keyframes compact, for people to read.
    std::string text = "{\n  \"effect\": " + ordered_json(project.match_name).dump() +
                       ",\n  \"frame_rate\": " + ordered_json(project.frame_rate).dump() +
                       ",\n  \"params\": {";
    bool first = true;
    for (const auto &[index, setting] : project.settings) {
        const ParamInfo *p = params.ByIndex(index);
        // A setting whose index the list does not have is left out of the text.
        if (!p) continue;
        ordered_json value;
        if (setting.animated) {
            value = ordered_json::array();
            for (const auto &k : setting.keys)
                value.push_back(ordered_json::array({k.seconds, ValueToJson(k.value)}));
        } else {
            // Needs at least one key in the setting, which ResolveProject provides.
            value = ValueToJson(setting.keys.front().value);
        }
        text += (first ? "\n    " : ",\n    ") + ordered_json(params.CanonicalRef(*p)).dump() +
                ": " + value.dump();
        first = false;
    }
    // If nothing was written, the params object closes on its own line as {}; otherwise its brace
    // goes on a new line.
    text += first ? "}\n}\n" : "\n  }\n}\n";
    return text;
}

}  // namespace cli
