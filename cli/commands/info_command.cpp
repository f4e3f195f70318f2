/*
 * Loads an effect and prints what it reports about itself, together with its parameters at one
 * moment, as aligned text or as JSON. AddInfoCommand binds the command line to a shared
 * InfoOptions, and the callback it returns passes them to RunInfo after parsing. RunInfo brings
 * the session to the requested time, then collects one row per parameter, and both output forms
 * are written from those rows. Hidden parameters are dropped in the text form alone, and there
 * only without --all.
 */
#include "commands/info_command.h"

#include "text/text_format.h"
#include "text/version_text.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

namespace cli {
using ordered_json = nlohmann::ordered_json;

void RunInfo(const InfoOptions &options) {
    LoadedEffect loaded = LoadEffect(options, 0);
    // loaded owns the session, and the references taken below point into it, so loaded has to stay
    // in scope until the output is written.
    Session &session = *loaded.session;
    const std::string about = session.About();
    // The controls are brought to the requested time before the rows below ask the project which
    // parameters are hidden.
    session.UpdateControls(options.time);
    const pfhost::Pipl &pipl = session.module().pipl;
    const PF_OutData &out = session.host().out_data();
    const pfhost::Project &proj = session.host().project();
    // The requested time is turned into session units and back, so the values and the printed time
    // belong to the moment the session works with, which may differ slightly from options.time.
    // With a scale of 3000, 1500 units give 0.5 s.
    const double seconds =
        static_cast<double>(session.Units(options.time)) / session.time_base().scale;

    // p points into the session's parameter list, so a row must not outlive the session. value and
    // range stay empty for types that are neither slider nor colour, and a colour has no range.
    struct Row {
        const ParamInfo *p;
        std::string value, range;
        bool shown;
    };
    std::vector<Row> rows;
    for (const auto &p : session.params().all()) {
        Row r{&p, "", "", !proj.Hidden(p.index)};
        if (p.type == PF_Param_SLIDER) {
            r.value = FormatNumber(proj.SliderAt(p.index, seconds));
            r.range = std::to_string(p.valid_min) + ".." + std::to_string(p.valid_max);
        } else if (p.type == PF_Param_COLOR) {
            PF_PixelFloat c = proj.ColorAt(p.index, seconds);
            // Color is filled with alpha first, so the channels must be passed in this order and
            // not as r, g, b, a.
            r.value = FormatColor(Color{c.alpha, c.red, c.green, c.blue});
        }
        rows.push_back(r);
    }

    // The JSON form returns before the --all filter, so a script gets every parameter and reads
    // "shown" to tell them apart.
    if (options.json) {
        ordered_json j;
        j["name"] = pipl.name;
        j["category"] = pipl.category;
        j["match_name"] = pipl.match_name;
        j["file"] = session.module().path.string();
        j["about"] = SplitLines(about);
        j["version"] = AboutVersion(out.my_version);
        j["packed_version"] = out.my_version;
        // The cast to unsigned keeps a set top bit from making the number negative: 0x80000000 is
        // written as 2147483648.
        j["out_flags"] = static_cast<std::uint32_t>(out.out_flags);
        j["out_flags2"] = static_cast<std::uint32_t>(out.out_flags2);
        j["time"] = seconds;
        j["frame_rate"] = loaded.project.frame_rate;
        j["params"] = ordered_json::array();
        for (const auto &r : rows) {
            ordered_json pj{{"index", r.p->index},
                            {"id", r.p->id},
                            {"type", ParamTypeName(r.p->type)},
                            {"name", r.p->name},
                            {"ref", session.params().CanonicalRef(*r.p)}};
            // A slider's value is written as a number with its limits. Other types get the row's
            // text, which is a formatted colour or, for a type without a value here, an empty
            // string.
            if (r.p->type == PF_Param_SLIDER) {
                pj["value"] = proj.SliderAt(r.p->index, seconds);
                pj["min"] = r.p->valid_min;
                pj["max"] = r.p->valid_max;
            } else {
                pj["value"] = r.value;
            }
            // at() throws for a missing key, so count() is asked first. A parameter without a
            // setting is reported as not animated.
            pj["animated"] = loaded.project.settings.count(r.p->index) &&
                             loaded.project.settings.at(r.p->index).animated;
            pj["shown"] = r.shown;
            j["params"].push_back(std::move(pj));
        }
        std::cout << j.dump(2) << "\n";
        return;
    }
    // The parenthesis after "parameters" stays open here, because the note about hidden rows may
    // still be added before it is closed. rows.size() is read before any row is removed, so it is
    // the full count.
    std::cout << pipl.name << " (" << pipl.match_name << "), " << pipl.category << "\n"
              << "file:     " << session.module().path.string() << "\n"
              << "about:    " << AboutLines(about, "          ") << "\n"
              << "version:  " << AboutVersion(out.my_version) << " (" << LongVersion(out.my_version)
              << ", " << Hex(out.my_version, 5) << ")\n"
              << "flags:    out_flags " << Hex(static_cast<std::uint32_t>(out.out_flags), 8) << " ("
              << OutFlagNames(static_cast<std::uint32_t>(out.out_flags)) << ")\n"
              << "          out_flags2 " << Hex(static_cast<std::uint32_t>(out.out_flags2), 8)
              << " (" << OutFlag2Names(static_cast<std::uint32_t>(out.out_flags2)) << ")\n"
              << "time:     " << FormatNumber(seconds) << " s\n"
              << "parameters (" << rows.size();
    // Of 101 parameters most are hidden colour slots; the controls in use
    // are what a reader looks for.
    const std::size_t shown = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row &r) { return r.shown; }));
    // The hidden count needs the full list, so the note is printed before the erase. With 101 rows
    // of which 5 are shown it reads "101, 5 shown; --all lists the 96 hidden too".
    if (!options.all) {
        if (shown < rows.size())
            std::cout << ", " << shown << " shown; --all lists the " << rows.size() - shown
                      << " hidden too";
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row &r) { return !r.shown; }),
                   rows.end());
    }
    std::cout << "):\n";
    // The starting widths are the lengths of the headings NAME and VALUE, so the headings fit even
    // when every entry is shorter or no row is left.
    std::size_t wname = 4, wvalue = 5;
    for (const auto &r : rows) {
        wname = std::max(wname, r.p->name.size());
        wvalue = std::max(wvalue, r.value.size());
    }
    std::cout << "  " << Pad("INDEX", 7) << Pad("ID", 5) << Pad("TYPE", 8) << Pad("NAME", wname + 2)
              << Pad("VALUE", wvalue + 2) << Pad("RANGE", 9) << "SHOWN\n";
    for (const auto &r : rows)
        std::cout << "  " << Pad(std::to_string(r.p->index), 7) << Pad(std::to_string(r.p->id), 5)
                  << Pad(ParamTypeName(r.p->type), 8) << Pad(r.p->name, wname + 2)
                  << Pad(r.value, wvalue + 2) << Pad(r.range.empty() ? "-" : r.range, 9)
                  << (r.shown ? "shown" : "hidden") << "\n";
}

Subcommand AddInfoCommand(CLI::App &app) {
    // The parser writes into this object after the function has returned, and the callback reads
    // it later still. The callback's copy of the shared pointer keeps it alive for both.
    auto options = std::make_shared<InfoOptions>();
    auto *cmd =
        app.add_subcommand("info", "About text, version, flags and the parameters of an effect");
    AddEffectOptions(cmd, *options);
    cmd->add_option("--time", options->time, "Time in seconds at which the controls are shown")
        ->type_name("SECONDS");
    cmd->add_flag("--json", options->json,
                  "JSON for scripts (every parameter, each with \"shown\")");
    cmd->add_flag("--all", options->all,
                  "List every parameter, hidden ones too (default: those shown)");
    return Subcommand{cmd, [options] { RunInfo(*options); }};
}

}  // namespace cli
