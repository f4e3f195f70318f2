/*
 * Works out the channels, storages and header of an output file before pixels are written.
 * PlanChannels lists the channels and ties each to a place of the rendered world or to stored
 * input values. ChooseStorage then fills in their types, and OutputHeader reads those types, so
 * the three must run in that order. Keyed places are numbered 0 for alpha and 1, 2, 3 for red,
 * green and blue. The plan holds pointers into the FileSource, which must outlive it.
 */
#include "image/output_plan.h"

#include "image/oiio_support.h"

#include <algorithm>
#include <utility>

namespace cli {
namespace fs = std::filesystem;

namespace {

// The name of a keyed layer's channel: "A" in the base layer, "id.A" in
// layer id.
std::string InLayer(const std::string &layer, const std::string &channel) {
    return layer.empty() ? channel : layer + "." + channel;
}

// A channel passed through as the input stored it.
OutChannel StoredChannel(const OIIO::ImageSpec &in_spec, const FileSource &source, int c) {
    OutChannel oc;
    oc.name = in_spec.channel_name(c);
    oc.from = c;
    oc.stored_type = in_spec.channelformat(c);
    // The offset is in bytes from the start of a pixel in the run, because channels may differ in
    // size: after a half and a float in the same run, a channel starts at 2 + 4 = 6. A channel in
    // no run keeps a null run pointer.
    for (const auto &run : source.others) {
        if (c < run.begin || c >= run.end) continue;
        oc.run = &run;
        for (int before = run.begin; before < c; ++before)
            oc.run_offset += in_spec.channelformat(before).size();
    }
    return oc;
}

}  // namespace

ChannelPlan PlanChannels(const pfhost::World &world, const FileSource *source,
                         const WriteOptions &options) {
    const pfhost::Depth depth = world.depth();
    const bool matte = options.matte_only || options.invert_matte;
    const OIIO::ImageSpec *in_spec = source ? &source->spec : nullptr;
    const std::string layer = source ? source->layer : "";
    const ChannelMap m = source ? source->keyed : ChannelMap{-1, -1, -1, -1};

    // The input's storage of a keyed channel; a new alpha takes red's.
    auto file_type = [&](int c, int fallback) -> Storage {
        if (!in_spec) return StorageOfDepth(depth);
        const int at = c >= 0 ? c : fallback;
        return StorageOfType(in_spec->channelformat(at)).value_or(StorageOfDepth(depth));
    };
    auto keyed = [&](int place, int channel, const std::string &name) {
        OutChannel oc;
        oc.name = name;
        PlaceSource ps;
        ps.place = place;
        ps.file_type = file_type(channel, m.r);
        // Only a channel that exists in the input can be restored from it; a new one has nothing
        // to compare with.
        if (source && source->original && channel >= 0) {
            ps.original = &*source->original;
            ps.original_place = place;
        }
        oc.place = ps;
        oc.from = channel;
        return oc;
    };

    ChannelPlan plan;
    std::vector<OutChannel> &channels = plan.channels;
    if (matte) {
        OutChannel oc = keyed(
            0, m.a,
            in_spec && m.a >= 0 ? std::string(in_spec->channel_name(m.a)) : InLayer(layer, "A"));
        oc.place->invert = options.invert_matte;
        // An inverted value is no longer the one the input stored, so the original must not be
        // written in its place.
        if (oc.place->invert) oc.place->original = nullptr;
        channels.push_back(std::move(oc));
        return plan;
    }
    if (!in_spec) {
        channels = {keyed(1, -1, "R"), keyed(2, -1, "G"), keyed(3, -1, "B"), keyed(0, -1, "A")};
        plan.alpha_channel = 3;
        return plan;
    }
    // Grey means that one input channel feeds red, green and blue. It is split only if the render
    // left some pixel whose colours differ; otherwise it goes back out as the single channel.
    const bool grey = m.r == m.g && m.g == m.b;
    const bool expand = grey && !SameColorChannels(world);
    if (expand)
        plan.notes.push_back("the render made the grey " +
                             (layer.empty() ? std::string("image") : "layer " + layer) +
                             " coloured; written as R, G and B");
    // A new alpha follows the last colour in file order, whichever that is: B, G, R, Z becomes B,
    // G, R, A, Z.
    const int last_color = std::max({m.r, m.g, m.b});
    for (int c = 0; c < in_spec->nchannels; ++c) {
        const std::string name = in_spec->channel_name(c);
        if (c == m.a) {
            channels.push_back(keyed(0, c, name));
        } else if (c == m.r && grey) {
            if (expand) {
                for (int place = 1; place <= 3; ++place) {
                    channels.push_back(
                        keyed(place, c, InLayer(layer, std::string(1, "RGB"[place - 1]))));
                }
            } else {
                channels.push_back(keyed(1, c, name));
            }
        } else if (c == m.r || c == m.g || c == m.b) {
            channels.push_back(keyed(c == m.r ? 1 : c == m.g ? 2 : 3, c, name));
        } else {
            channels.push_back(StoredChannel(*in_spec, *source, c));
        }
        if (c == last_color && m.a < 0) {
            // Only the base layer's new alpha becomes the alpha of the file; size() is its index
            // because it is taken before the push.
            if (layer.empty()) plan.alpha_channel = static_cast<int>(channels.size());
            channels.push_back(keyed(0, -1, InLayer(layer, "A")));
        }
    }
    // Added channels shift the ones behind them, so the input's alpha is found again by its
    // origin: grey and alpha at 0 and 1 become R, G, B and A, with alpha at 3. The test for from
    // >= 0 keeps new channels, at -1, from matching an input without alpha.
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].from >= 0 && channels[i].from == in_spec->alpha_channel)
            plan.alpha_channel = static_cast<int>(i);
    return plan;
}

std::vector<std::string> ChooseStorage(const fs::path &path, pfhost::Depth depth,
                                       const FormatInfo &format, const WriteOptions &options,
                                       const std::set<std::size_t> &inexact,
                                       std::vector<OutChannel> &channels) {
    std::vector<std::string> notes;
    // Channels that fell back the same way are named in one note.
    std::vector<std::pair<std::string, std::string>> fell_back;  // names, change
    std::optional<Storage> common;
    for (std::size_t index = 0; index < channels.size(); ++index) {
        OutChannel &oc = channels[index];
        if (!oc.place) continue;
        const PlaceSource &ps = *oc.place;
        Storage want = options.out_type.value_or(ps.file_type);
        // With one storage per file, channels after the first start from the storage already
        // chosen.
        if (!format.per_channel && common) want = *common;
        if (!options.out_type) {
            std::string why;
            if (!format.Holds(want))
                why = std::string(format.label) + " cannot hold " + StorageName(want);
            else if (inexact.count(index))
                why = std::string("the render holds values that ") + StorageName(want) + " cannot";
            if (!why.empty()) {
                const Storage fallback = StorageOfDepth(depth);
                // Throws when the format cannot take the render depth either; no input storage is
                // passed that could let it through.
                if (!format.Holds(fallback)) CheckOutputFormat(path, depth);
                // Said also when --depth asked for the render depth: the
                // storage changes from the input's all the same.
                if (fallback != want) {
                    const std::string change = std::string(" written as ") + StorageName(fallback) +
                                               ", not " + StorageName(want) + ": " + why;
                    auto it = std::find_if(fell_back.begin(), fell_back.end(),
                                           [&](const auto &f) { return f.second == change; });
                    if (it == fell_back.end())
                        fell_back.push_back({oc.name, change});
                    else
                        it->first += ", " + oc.name;
                }
                want = fallback;
            }
        } else {
            // An explicit type is not widened for inexact values; only a format that cannot hold
            // it throws.
            CheckOutputFormat(path, depth, std::nullopt, want);
        }
        if (!format.per_channel && common && *common != want) {
            // A later channel fell back: every keyed channel takes its storage.
            common = want;
            // For a TIFF with R already set to uint8, a G that needs uint16 moves R to uint16 too.
            for (auto &earlier : channels)
                if (earlier.place) earlier.type = TypeOfStorage(want);
        }
        if (!format.per_channel) common = want;
        oc.type = TypeOfStorage(want);
    }
    notes.reserve(fell_back.size());
    for (const auto &[names, change] : fell_back) notes.push_back(names + change);
    // Passed-through channels wait until here, since common is final only after the last keyed
    // one.
    for (auto &oc : channels) {
        if (oc.place) continue;
        // With one storage per file they follow the keyed channels. Otherwise a uint16 channel
        // going to OpenEXR becomes float, and a type outside the four storages is left as stored.
        if (common)
            oc.type = TypeOfStorage(*common);
        else if (StorageOfType(oc.stored_type) && !format.Holds(*StorageOfType(oc.stored_type)))
            oc.type = OIIO::TypeDesc::FLOAT;
        else
            oc.type = oc.stored_type;
        if (oc.type != oc.stored_type)
            notes.push_back(oc.name + " written as " + oc.type.c_str() + ", not as stored (" +
                            oc.stored_type.c_str() + ")");
    }
    return notes;
}

OIIO::ImageSpec OutputHeader(const ChannelPlan &plan, const FileSource *source,
                             const FormatInfo &format, const Placement &placement,
                             const pfhost::World &world, std::vector<std::string> &notes) {
    const std::vector<OutChannel> &channels = plan.channels;
    OIIO::ImageSpec spec(world.width(), world.height(), static_cast<int>(channels.size()),
                         channels.front().type);
    const bool any_float = std::any_of(channels.begin(), channels.end(), [](const OutChannel &oc) {
        return oc.type == OIIO::TypeDesc::FLOAT;
    });
    if (source) {
        const OIIO::ImageSpec &in_spec = source->spec;
        for (const auto &attr : in_spec.extra_attribs) {
            const std::string name = attr.name().string();
            // A compression is kept only between files of the same format; otherwise the writer's
            // default applies.
            if (name == "compression" && source->format != format.name) continue;
            if (name == "compression" && IsLossy(format.name, attr.get_string(), any_float)) {
                // Coding decoded values again would change the ones the
                // render did not touch.
                notes.push_back("its " + attr.get_string() +
                                " compression is lossy; written with zip, which keeps every "
                                "value as read");
                spec.attribute("compression", "zip");
                continue;
            }
            // The bit count is set again further down if it still fits; the subimage count
            // describes the input, not this output.
            if (name == "oiio:BitsPerSample" || name == "oiio:subimages") continue;
            spec.extra_attribs.push_back(attr);
        }
        if (format.tiles && in_spec.tile_width > 0) {
            spec.tile_width = in_spec.tile_width;
            spec.tile_height = in_spec.tile_height;
            spec.tile_depth = 1;
        }
        // A count such as 10 bits in uint16 holds only while the first channel keeps the input's
        // type; after a change to float it would be wrong.
        if (const int bits = in_spec.get_int_attribute("oiio:BitsPerSample", 0);
            bits != 0 && channels.front().type == in_spec.format)
            spec.attribute("oiio:BitsPerSample", bits);
    }
    spec.x = placement.x;
    spec.y = placement.y;
    spec.full_x = placement.full_x;
    spec.full_y = placement.full_y;
    spec.full_width = placement.full_width > 0 ? placement.full_width : world.width();
    spec.full_height = placement.full_height > 0 ? placement.full_height : world.height();
    // The constructor filled in default names, which would otherwise stay in front of the planned
    // ones.
    spec.channelnames.clear();
    spec.channelformats.clear();
    bool mixed = false;
    for (const auto &oc : channels) {
        spec.channelnames.push_back(oc.name);
        mixed = mixed || oc.type != channels.front().type;
    }
    // An empty list tells the library that every channel has the spec's format, so it is filled
    // only for mixed types.
    if (mixed)
        for (const auto &oc : channels) spec.channelformats.push_back(oc.type);
    // Replaces the constructor's guess from the channel count; -1 means no alpha.
    spec.alpha_channel = plan.alpha_channel;
    // Colour channels are written as they are: no un-association on write.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    return spec;
}

}  // namespace cli
