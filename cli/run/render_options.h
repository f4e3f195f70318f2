// What pfhost render was asked to do.
#ifndef PFHOST_CLI_RENDER_OPTIONS_H
#define PFHOST_CLI_RENDER_OPTIONS_H

#include "effect/load_effect.h"

#include <optional>
#include <string>

namespace cli {

struct RenderOptions : EffectOptions {
    std::string input, output;
    int depth = 0;  // 0: follow the file
    bool legacy = false;
    std::optional<std::string> frames;
    std::optional<double> time;
    unsigned threads = 0;  // 0: all cores
    // Frames of a sequence read, rendered and written side by side; 0: as many
    // as the threads and the memory budget allow.
    unsigned frames_at_once = 0;
    bool stats = false;
    std::optional<std::string> save_project;
    // Output: which layer is keyed, the keyed channels' storage, and the
    // matte alone (inverted).
    std::string layer;
    std::optional<std::string> out_type;
    bool matte_only = false;
    bool invert_matte = false;
    bool skip_existing = false;      // leave frames whose output exists
    bool continue_on_error = false;  // render the rest after a failed frame
    bool quiet = false;              // no progress lines, no warnings
    bool no_progress = false;        // no progress lines; warnings stay
    bool strict = false;             // a key that kept nothing fails the run (exit 4)
    long long max_pixels = 0;        // largest input read; 0: kDefaultMaxPixels
};

}  // namespace cli

#endif
