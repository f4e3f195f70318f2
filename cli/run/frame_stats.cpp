/*
 * Counts the non-zero-alpha pixels of a world and prints per-frame figures as JSON lines. The two
 * functions share no state. CountKept only reads its world, and PrintStats writes out what the
 * FrameStats records already hold.
 */
#include "run/frame_stats.h"

#include "image/with_pixel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace cli {
using ordered_json = nlohmann::ordered_json;

std::size_t CountKept(const pfhost::World &w) {
    // The tag argument matters only for its type, which selects the pixel layout that rows are
    // read with.
    auto count = [&](auto tag) {
        using P = decltype(tag);
        std::size_t kept = 0;
        for (A_long y = 0; y < w.height(); ++y) {
            const P *row = w.Row<P>(y);
            kept += static_cast<std::size_t>(
                std::count_if(row, row + w.width(), [](const P &p) { return p.alpha != 0; }));
        }
        return kept;
    };
    return WithPixel(w.depth(), count);
}

void PrintStats(const std::vector<FrameStats> &stats) {
    for (const auto &s : stats) {
        // The ordered variant keeps keys in insertion order. Fields without a value are left out,
        // not written as null.
        ordered_json j;
        if (s.frame) j["frame"] = *s.frame;
        j["input"] = s.input;
        j["output"] = s.output;
        j["time"] = s.seconds;
        j["depth"] = static_cast<int>(s.depth);  // 8, 16 or 32
        j["kept"] = s.kept;
        j["cleared"] = s.cleared;
        if (s.kept_per_key) j["kept_per_key"] = *s.kept_per_key;
        j["render_ms"] = s.render_ms;
        if (s.render_faults) j["render_faults"] = *s.render_faults;
        std::cout << j.dump() << "\n";
    }
    std::cout.flush();
}

}  // namespace cli
