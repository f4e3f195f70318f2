/*
 * Groups channel names into layers by the text before their last dot, then picks which file
 * channels supply red, green, blue and alpha. MapChannels builds the layer list, finds the wanted
 * layer by its exact, case-sensitive name and hands it to MapBase or MapLayer, which follow
 * different rules. The indices passed between them and returned are positions in the file's whole
 * channel list, not within the layer. No state is kept between calls.
 */
#include "image/channel_map.h"

#include "commands/help_text.h"
#include "errors.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

bool SameNameAnyCase(const std::string &a, const char *b) {
    const std::string other = b;
    // The sizes must match first: std::equal reads as many characters from the second string as
    // the first one has.
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               // toupper is undefined for negative values other than EOF, which a plain char may
               // hold for non-ASCII bytes.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string Suffix(const std::string &channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? channel : channel.substr(dot + 1);
}

std::string LayerList(const std::vector<Layer> &layers) {
    std::string s;
    // The base layer is skipped, as it has no name to show or to choose.
    for (const auto &l : layers)
        if (!l.name.empty()) s += (s.empty() ? "" : ", ") + l.name;
    return s;
}

// Single-layer rules over the channels of the base layer.
ChannelMap MapBase(const std::vector<std::string> &names, const std::vector<int> &channels,
                   int alpha_channel) {
    ChannelMap m;
    const int n = static_cast<int>(channels.size());
    auto find = [&](const char *name) {
        for (int c : channels)
            if (SameNameAnyCase(names[static_cast<std::size_t>(c)], name)) return c;
        return -1;
    };
    auto at = [&](int i) { return channels[static_cast<std::size_t>(i)]; };
    // The file's alpha channel may belong to a named layer; it counts here only if it is one of
    // the base layer's own.
    const bool alpha_here = alpha_channel >= 0 && std::find(channels.begin(), channels.end(),
                                                            alpha_channel) != channels.end();
    if (n <= 2) {
        // at(0) exists because Layers creates a layer only together with its first channel.
        m.r = m.g = m.b = at(0);  // grey
        m.a = n == 2 ? (alpha_here ? alpha_channel : at(1)) : -1;
        return m;
    }
    int r = find("R"), g = find("G"), b = find("B");
    // All three names or none: with only R and G found, the first three channels are taken by
    // position instead.
    if (r >= 0 && g >= 0 && b >= 0) {
        m.r = r;
        m.g = g;
        m.b = b;
    } else {
        m.r = at(0);
        m.g = at(1);
        m.b = at(2);
    }
    if (alpha_here)
        m.a = alpha_channel;
    else if (int a = find("A"); a >= 0)
        m.a = a;
    else if (n == 4)
        m.a = at(3);
    return m;
}

// A named layer: its channels by their names after the dot.
ChannelMap MapLayer(const std::vector<std::string> &names, const Layer &layer) {
    auto find = [&](const char *short_name, const char *long_name) {
        for (int c : layer.channels) {
            const std::string s = Suffix(names[static_cast<std::size_t>(c)]);
            if (SameNameAnyCase(s, short_name) || SameNameAnyCase(s, long_name)) return c;
        }
        return -1;
    };
    ChannelMap m;
    const int r = find("R", "red"), g = find("G", "green"), b = find("B", "blue");
    const int a = find("A", "alpha");
    if (r >= 0 && g >= 0 && b >= 0) {
        m.r = r;
        m.g = g;
        m.b = b;
        m.a = a;
        return m;
    }
    // Grey, as in single-layer files: one channel is the grey value, even
    // when named A; of two, the other one is.
    const std::size_t n = layer.channels.size();
    if (n == 1) {
        m.r = m.g = m.b = layer.channels[0];
        m.a = -1;
        return m;
    }
    if (n == 2 && a >= 0) {
        // For example, channels 5 "id.A" and 6 "id.Y" give grey 6 and alpha 5.
        m.r = m.g = m.b = layer.channels[0] == a ? layer.channels[1] : layer.channels[0];
        m.a = a;
        return m;
    }
    std::string have;
    for (int c : layer.channels)
        have += (have.empty() ? "" : ", ") + names[static_cast<std::size_t>(c)];
    throw UsageError("layer " + layer.name + " has no R, G and B channels to key (it has " + have +
                     ")");
}

}  // namespace

// "a.b.R" belongs to layer "a.b"; ".R" gives an empty name and so joins the base layer.
std::string LayerOf(const std::string &channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? std::string() : channel.substr(0, dot);
}

std::vector<Layer> Layers(const std::vector<std::string> &names) {
    std::vector<Layer> layers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = LayerOf(names[i]);
        // Searching all layers so far lets a layer's channels lie apart: "R", "id.R", "G" give
        // base {0, 2} and id {1}.
        auto it = std::find_if(layers.begin(), layers.end(),
                               [&](const Layer &l) { return l.name == name; });
        // insert may reallocate the vector, so its returned iterator replaces the old one.
        if (it == layers.end()) it = layers.insert(layers.end(), Layer{name, {}});
        it->channels.push_back(static_cast<int>(i));
    }
    return layers;
}

ChannelMap MapChannels(const std::vector<std::string> &names, int alpha_channel,
                       const std::string &layer) {
    const std::vector<Layer> layers = Layers(names);
    auto it =
        std::find_if(layers.begin(), layers.end(), [&](const Layer &l) { return l.name == layer; });
    if (it == layers.end()) {
        // An empty name that matches nothing means that no channel belongs to the base layer.
        if (layer.empty())
            throw UsageError("it holds named layers only (" + LayerList(layers) +
                             "); choose one with --layer NAME");
        const std::string known = LayerList(layers);
        std::vector<std::string> names_known;
        for (const Layer &l : layers)
            if (!l.name.empty()) names_known.push_back(l.name);
        std::string hint;
        if (auto near = NearestWord(layer, names_known))
            hint = "; did you mean --layer " + *near + "?";
        throw UsageError("no layer named " + layer + " (" +
                         (known.empty() ? std::string("the file has none") : "layers: " + known) +
                         ")" + hint);
    }
    // A named layer finds its alpha by name alone, so alpha_channel goes only to MapBase.
    return layer.empty() ? MapBase(names, it->channels, alpha_channel) : MapLayer(names, *it);
}

}  // namespace cli
