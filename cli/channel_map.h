// Which of a file's channels the host's red, green, blue and alpha come from.
#ifndef PFHOST_CLI_CHANNEL_MAP_H
#define PFHOST_CLI_CHANNEL_MAP_H

#include <string>
#include <vector>

namespace cli {

// File channel indices (-1: none).
struct ChannelMap {
    int r = 0, g = 0, b = 0, a = -1;
};

// One or two channels are grey (and alpha); otherwise R, G and B by name
// (any case), else the first three. Alpha: the file's alpha channel
// (alpha_channel, -1 when it names none), else one named A, else the fourth
// of exactly four.
ChannelMap MapChannels(const std::vector<std::string> &names, int alpha_channel);

}  // namespace cli

#endif
