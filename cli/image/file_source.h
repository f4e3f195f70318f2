// What a frame read for writing keeps of its file (image_file.h's FileSource):
// shared by the reader, which fills it, and the writer, which gives the file
// back from it.
#ifndef PFHOST_CLI_FILE_SOURCE_H
#define PFHOST_CLI_FILE_SOURCE_H

#include "image/channel_map.h"
#include "image/image_file.h"

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The channels that were not keyed, as stored: one buffer per run of
// consecutive channels, pixel after pixel.
struct StoredRun {
    int begin = 0, end = 0;
    std::size_t pixel_bytes = 0;
    std::vector<std::uint8_t> data;
};

struct FileSource {
    OIIO::ImageSpec spec;  // the header; no pixels
    std::string format;
    std::string layer;
    ChannelMap keyed;
    // The keyed channels' values at the depth the file was read at, where
    // the world's values cannot be turned back into them.
    std::optional<pfhost::World> original;
    std::vector<StoredRun> others;
};

}  // namespace cli

#endif
