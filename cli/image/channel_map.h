// Which of a file's channels the host's red, green, blue and alpha come from,
// and how a file's channels group into layers.
#ifndef PFHOST_CLI_CHANNEL_MAP_H
#define PFHOST_CLI_CHANNEL_MAP_H

#include <string>
#include <vector>

namespace cli {

// File channel indices (-1: none).
struct ChannelMap {
    int r = 0, g = 0, b = 0, a = -1;
};

// A file's channels by layer, as multi-layer files name them: "id.R" is
// channel R of layer "id"; names without a dot form the unnamed base layer.
struct Layer {
    std::string name;           // "" for the base layer
    std::vector<int> channels;  // file channel indices, in file order
};
// The layers in the order their first channel appears.
std::vector<Layer> Layers(const std::vector<std::string> &names);
// The layer a channel name belongs to: everything before the last dot.
std::string LayerOf(const std::string &channel);

// The channels a layer's red, green, blue and alpha come from. In a layer,
// R, G, B and A (or red, green, blue, alpha; any case) are found by name; a
// layer of one or two channels is grey (and alpha). The base layer keeps the
// rules of single-layer files: R, G and B by name, else its first three;
// alpha: the file's alpha channel (alpha_channel, -1 when it names none),
// else one named A, else the fourth of exactly four.
// UsageError when the layer does not exist, has no colour to key, or when a
// file holds named layers only and none was chosen; the message lists them.
ChannelMap MapChannels(const std::vector<std::string> &names, int alpha_channel,
                       const std::string &layer = "");

}  // namespace cli

#endif
