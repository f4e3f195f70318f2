/*
 * Chooses which file channels supply red, green, blue and alpha, from the channel count, the
 * channel names and the alpha index passed in. Counts up to two return early as grey; larger
 * counts settle the colour first and then, independently, the alpha.
 */
#include "channel_map.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

// The casts matter: toupper is undefined for a negative char, which a non-ASCII name can hold.
bool SameNameAnyCase(const std::string &a, const char *b) {
    const std::string other = b;
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

ChannelMap MapChannels(const std::vector<std::string> &names, int alpha_channel) {
    ChannelMap m;
    const int n = static_cast<int>(names.size());
    auto find = [&](const char *name) {
        for (int i = 0; i < n; ++i)
            if (SameNameAnyCase(names[static_cast<std::size_t>(i)], name)) return i;
        return -1;
    };
    if (n <= 2) {
        m.r = m.g = m.b = 0;  // grey
        m.a = n == 2 ? (alpha_channel >= 0 ? alpha_channel : 1) : -1;
        return m;
    }
    // All three names must be found. A file with R and G but no B falls back to channels 0, 1 and
    // 2, which exist because n is at least 3 here.
    int r = find("R"), g = find("G"), b = find("B");
    if (r >= 0 && g >= 0 && b >= 0) {
        m.r = r;
        m.g = g;
        m.b = b;
    } else {
        m.r = 0;
        m.g = 1;
        m.b = 2;
    }
    if (alpha_channel >= 0 && alpha_channel < n)
        m.a = alpha_channel;
    else if (int a = find("A"); a >= 0)
        m.a = a;
    else if (n == 4)
        m.a = 3;
    return m;
}

}  // namespace cli
