// What an output file will hold before a byte of it is written: its channels
// and where each one's values come from, the storage of each, and the header.
#ifndef PFHOST_CLI_OUTPUT_PLAN_H
#define PFHOST_CLI_OUTPUT_PLAN_H

#include "image/file_source.h"
#include "image/image_file.h"
#include "image/output_format.h"
#include "image/pixel_convert.h"

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

// One channel of the output file.
struct OutChannel {
    std::string name;
    OIIO::TypeDesc type;
    // A keyed place of the world, or a channel passed through as stored.
    std::optional<PlaceSource> place;
    const StoredRun *run = nullptr;
    std::size_t run_offset = 0;
    OIIO::TypeDesc stored_type;
    int from = -1;  // the input's channel; -1 for a new one
};

struct ChannelPlan {
    std::vector<OutChannel> channels;
    int alpha_channel = -1;
    std::vector<std::string> notes;  // for the user, as WriteFrame returns them
};

// The output's channels in the input's order: the keyed ones from the world,
// the others as the source stored them; without a source, R, G, B, A. A grey
// input the render made coloured gets R, G and B, and a layer without alpha
// gets one after its last colour channel.
ChannelPlan PlanChannels(const pfhost::World &world, const FileSource *source,
                         const WriteOptions &options);

// Sets each channel's type: the keyed channels keep the input's storage where
// the format and the values allow (not for those in `inexact`, which the
// render was found to need more for), the others keep theirs; formats with
// one storage for every channel take the keyed channels' for all. Returns
// notes for the user on every storage that changed, and why.
std::vector<std::string> ChooseStorage(const std::filesystem::path &path, pfhost::Depth depth,
                                       const FormatInfo &format, const WriteOptions &options,
                                       const std::set<std::size_t> &inexact,
                                       std::vector<OutChannel> &channels);

// The output's header: the input's attributes (but for a lossy compression,
// noted and replaced), tiles and windows where the format keeps them, and the
// planned channels with their types.
OIIO::ImageSpec OutputHeader(const ChannelPlan &plan, const FileSource *source,
                             const FormatInfo &format, const Placement &placement,
                             const pfhost::World &world, std::vector<std::string> &notes);

}  // namespace cli

#endif
