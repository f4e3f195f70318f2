// What --stats reports of each frame: kept and cleared pixels, render time and
// the render's own minor page faults.
#ifndef PFHOST_CLI_FRAME_STATS_H
#define PFHOST_CLI_FRAME_STATS_H

#include <pfhost/world.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct FrameStats {
    std::optional<long long> frame;
    std::string input, output;
    double seconds = 0;
    int depth = 0;
    std::size_t kept = 0, cleared = 0;
    // Pixels each enabled key kept, Color[1] first (a pixel two keys keep
    // counts for both); none for an effect without key slots.
    std::optional<std::vector<std::uint64_t>> kept_per_key;
    double render_ms = 0;
    // Minor page faults of the process during the render; none where unknown.
    std::optional<long long> render_faults;
};

// Pixels whose alpha is not zero.
std::size_t CountKept(const pfhost::World &w);

// One JSON object per line on stdout, in the order given.
void PrintStats(const std::vector<FrameStats> &stats);

}  // namespace cli

#endif
