/*
 * Reads the channels of an image file, groups them into layers and reports which channels keying
 * each layer would use. RunLayers asks MapChannels once per layer and keeps either the four
 * channel names or the reason the layer cannot be keyed. The JSON and the text table are both
 * written from those rows. AddLayersCommand registers the options and returns the callback that
 * starts RunLayers.
 */
#include "commands/layers_command.h"

#include "errors.h"
#include "image/channel_map.h"
#include "image/image_file.h"
#include "text/text_format.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>

namespace cli {
using ordered_json = nlohmann::ordered_json;

void RunLayers(const LayersOptions &options) {
    const FileChannels f = ReadFileChannels(options.input);
    std::vector<std::string> names;
    // names keeps the order of f.channels, so an index found through names can be used on
    // f.channels too. Sorting or filtering one of them alone would break the lookups below.
    for (const auto &c : f.channels) names.push_back(c.name);
    // keys holds four entries when the mapping succeeded and none when it failed. The output code
    // looks at why_not before it indexes keys.
    struct Row {
        std::string layer;
        std::vector<std::string> keys;  // R, G, B, A; "" for a missing alpha
        std::string why_not;            // when the layer cannot be keyed
        std::vector<int> channels;
    };
    std::vector<Row> rows;
    for (const Layer &l : Layers(names)) {
        Row r{l.name, {}, "", l.channels};
        // A UsageError here is an answer about this one layer, so it is stored and the loop goes
        // on. Other exceptions still end the command.
        try {
            const ChannelMap m = MapChannels(names, f.alpha_channel, l.name);
            // A negative index stands for a channel that is not there. With names R, G, B and a
            // mapping of 0, 1, 2, -1 the keys become "R", "G", "B" and "".
            for (int c : {m.r, m.g, m.b, m.a})
                r.keys.push_back(c >= 0 ? names[static_cast<std::size_t>(c)] : "");
        } catch (const UsageError &e) {
            r.why_not = e.what();
        }
        rows.push_back(std::move(r));
    }
    if (options.json) {
        ordered_json j;
        j["file"] = options.input;
        j["format"] = f.format;
        j["width"] = f.width;
        j["height"] = f.height;
        j["images"] = f.subimages;
        j["layers"] = ordered_json::array();
        for (const auto &r : rows) {
            ordered_json lj;
            lj["name"] = r.layer;
            if (r.why_not.empty()) {
                // A default-constructed JSON value is null, so a missing alpha appears as null and
                // not as an empty string.
                lj["keys"] = {{"r", r.keys[0]},
                              {"g", r.keys[1]},
                              {"b", r.keys[2]},
                              {"a", r.keys[3].empty() ? ordered_json() : ordered_json(r.keys[3])}};
            } else {
                // keys is written as null here so that the field exists for every layer;
                // cannot_key is added for these layers only.
                lj["keys"] = nullptr;
                lj["cannot_key"] = r.why_not;
            }
            lj["channels"] = ordered_json::array();
            for (int c : r.channels)
                lj["channels"].push_back({{"name", f.channels[static_cast<std::size_t>(c)].name},
                                          {"type", f.channels[static_cast<std::size_t>(c)].type}});
            j["layers"].push_back(std::move(lj));
        }
        std::cout << j.dump(2) << "\n";
        return;
    }
    std::cout << options.input << ": " << f.format << ", " << f.width << " x " << f.height << ", "
              << f.channels.size() << " channel" << (f.channels.size() == 1 ? "" : "s");
    if (f.subimages > 1) std::cout << ", " << f.subimages << " images (the first is shown)";
    std::cout << "\n";
    // The headings are the first row of the table, so the width pass and the print loop treat them
    // like any other row.
    std::vector<std::array<std::string, 3>> table{{"LAYER", "KEYS", "CHANNELS"}};
    for (const auto &r : rows) {
        std::string keys;
        if (r.why_not.empty()) {
            // The four names are joined by spaces, with "(opaque)" in place of a missing channel,
            // as in "R G B (opaque)".
            for (std::size_t i = 0; i < 4; ++i)
                keys += (i ? " " : "") + (r.keys[i].empty() ? std::string("(opaque)") : r.keys[i]);
        } else {
            keys = "-";
        }
        std::string channels;
        for (int c : r.channels) {
            const auto &ch = f.channels[static_cast<std::size_t>(c)];
            channels += (channels.empty() ? "" : " ") + ch.name + ":" + ch.type;
        }
        table.push_back({r.layer.empty() ? "(base)" : r.layer, keys, channels});
    }
    std::size_t w0 = 0, w1 = 0;
    for (const auto &t : table) {
        w0 = std::max(w0, t[0].size());
        w1 = std::max(w1, t[1].size());
    }
    // The last column is not padded, so a long channel list does not widen the other lines.
    for (const auto &t : table) std::cout << Pad(t[0], w0 + 2) << Pad(t[1], w1 + 2) << t[2] << "\n";
    if (rows.size() > 1 || !rows.front().layer.empty())
        std::cout << "key a layer with: pfhost render INPUT OUTPUT --layer NAME\n";
}

Subcommand AddLayersCommand(CLI::App &app) {
    // Shared with the callback because parsing and running both happen after this function
    // returns.
    auto options = std::make_shared<LayersOptions>();
    auto *cmd = app.add_subcommand(
        "layers", "The layers and channels of an image file, and what --layer keys in each");
    cmd->add_option("INPUT", options->input, "Image file")->required();
    cmd->add_flag("--json", options->json, "JSON for scripts");
    return Subcommand{cmd, [options] { RunLayers(*options); }};
}

}  // namespace cli
