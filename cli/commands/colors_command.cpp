/*
 * Counts the distinct colours of one image or a sequence and prints them by frequency as a table,
 * CSV or JSON. The options are checked first, then one depth is settled for all files and selects
 * the pixel type that the counting and printing templates are built for. All files feed a single
 * colour table, which is printed once at the end. Two depths get extra work: 16 bits tracks the
 * values stored in the files so that those can be shown, and 32 bits marks colours that the keys
 * of other listed colours would keep as well.
 */
#include "commands/colors_command.h"

#include "commands/image_points.h"
#include "errors.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"
#include "keys/color_count.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace cli {
using ordered_json = nlohmann::ordered_json;

namespace {

// Takes a fraction, not a percentage: 0.12345 prints as 12.345%.
std::string Percent(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f%%", 100.0 * share);
    return buf;
}

// CSV quotes a field that holds a comma (the float form).
std::string CsvField(const std::string &s) {
    return s.find(',') == std::string::npos ? s : "\"" + s + "\"";
}

// For a listed colour at 32 bits: the other listed colours whose keys keep
// it too (the float rule keeps every colour within the tolerance of a key,
// and every colour with a NaN channel), the most frequent first.
struct AlsoKept {
    std::vector<std::size_t> first;  // up to kNamed indices into the list
    std::size_t count = 0;
    static constexpr std::size_t kNamed = 3;
};

// Colours a key keeps together lie within the tolerance on every channel, so
// within one cell of each other on a grid of cells twice the tolerance wide:
// each colour is tried only against the colours of its 81 neighbouring cells
// (the rule decides). Colours with a NaN channel match on that channel
// whatever the other has, so they are tried against every colour, up to a
// budget past which they are left unmarked (said by `nan_unmarked`).
std::vector<AlsoKept> AlsoKeptBy(const std::vector<ColorCount<PF_PixelFloat>> &list,
                                 bool *nan_unmarked) {
    // The result runs parallel to the list: entry i belongs to colour i, and the indices inside it
    // refer to the same list.
    std::vector<AlsoKept> out(list.size());
    // Records that the key of colour j keeps colour i. This is one direction only, so callers must
    // try both orders, and each ordered pair just once, since a repeat would be counted again.
    auto note = [&](std::size_t i, std::size_t j) {
        if (i == j || !Keeps(KeyFor(list[j].pixel), list[i].pixel)) return;
        AlsoKept &a = out[i];
        ++a.count;
        // The most frequent first: the list is in that order.
        auto at = std::lower_bound(a.first.begin(), a.first.end(), j);
        // Keeps the three lowest indices in order, whatever order the pairs arrive in. With 2, 5
        // and 9 held, 4 goes in after the 2 and the 9 drops out, while 12 would land in fourth
        // place and is only counted.
        if (static_cast<std::size_t>(at - a.first.begin()) < AlsoKept::kNamed) {
            a.first.insert(at, j);
            if (a.first.size() > AlsoKept::kNamed) a.first.pop_back();
        }
    };
    using Cell = std::array<std::int64_t, 4>;
    // Multiplying after each channel makes the hash depend on the order of the channels, so cells
    // with the same numbers in different places do not collide as a matter of course.
    struct CellHash {
        std::size_t operator()(const Cell &c) const {
            std::uint64_t h = 0;
            for (std::int64_t v : c)
                h = (h ^ static_cast<std::uint64_t>(v)) * 0x9E3779B97F4A7C15ull;
            return static_cast<std::size_t>(h);
        }
    };
    const double width = 2.0 * kFloatKeyTolerance;
    auto cell_of = [&](const PF_PixelFloat &p) {
        Cell c{};
        const float v[4] = {p.red, p.green, p.blue, p.alpha};
        for (int k = 0; k < 4; ++k) {
            // Far values (and infinities) share the outermost cells.
            const double q = std::floor(static_cast<double>(v[k]) / width);
            // The clamp comes before the cast because converting a double outside the integer's
            // range is undefined. The limit is well inside 64 bits, so a step to a neighbour
            // cannot overflow. NaN would pass through the clamp, which is why such colours must
            // not reach this function.
            c[static_cast<std::size_t>(k)] =
                static_cast<std::int64_t>(std::clamp(q, -4.0e18, 4.0e18));
        }
        return c;
    };
    std::vector<std::size_t> nan;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> cells;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (HasNan(list[i].pixel))
            nan.push_back(i);
        else
            cells[cell_of(list[i].pixel)].push_back(i);
    }
    for (const auto &[home, members] : cells) {
        // The three-way digits of d give the step on each channel: 0 is one cell down on all four,
        // 40 (1111 in base 3) is the home cell itself, and 80 is one cell up on all four.
        for (int d = 0; d < 81; ++d) {
            Cell n = home;
            for (int k = 0, r = d; k < 4; ++k, r /= 3) {
                const std::int64_t step = r % 3 - 1;
                // The outermost cells have no neighbours further out.
                if ((step < 0 && n[static_cast<std::size_t>(k)] <= -4000000000000000000LL) ||
                    (step > 0 && n[static_cast<std::size_t>(k)] >= 4000000000000000000LL))
                    n[static_cast<std::size_t>(k)] = INT64_MAX;
                else
                    n[static_cast<std::size_t>(k)] += step;
            }
            // A channel set to INT64_MAX above lies past the clamp, so no stored cell matches it
            // and the lookup fails as intended.
            const auto it = cells.find(n);
            if (it == cells.end()) continue;
            // Only the direction from neighbour to home is noted. The opposite one follows when
            // the neighbouring cell has its turn as home, so each ordered pair is tried once.
            for (std::size_t i : members)
                for (std::size_t j : it->second) note(i, j);
        }
    }
    constexpr std::size_t kNanBudget = 50'000'000;  // pairs tried
    *nan_unmarked = !nan.empty() && nan.size() * list.size() * 2 > kNanBudget;
    if (!*nan_unmarked) {
        for (std::size_t j : nan)
            for (std::size_t i = 0; i < list.size(); ++i) {
                note(i, j);
                // If both colours have a NaN channel, the opposite direction comes up when the
                // other one is j; noting it here too would count it twice. A colour without NaN is
                // never j in this loop, so both directions are handled now.
                if (HasNan(list[i].pixel)) continue;  // both ways below, once
                note(j, i);
            }
    }
    return out;
}

// Prints the finished table in the format asked for. The name function turns a pixel into text,
// which lets 16-bit colours appear as stored values without this code knowing about it.
template <class P>
void Print(const ColorsOptions &options, const ColorTable<P> &table, pfhost::Depth depth,
           std::size_t frames, const std::optional<Region> &region,
           const std::function<std::string(const P &)> &name) {
    const std::uint64_t total = table.total();
    std::vector<ColorCount<P>> list = table.MostFrequent();
    std::size_t shown = 0;
    // The list runs from most to least frequent, so the first colour below the minimum count ends
    // it and the rest can be cut off. A top of 0 means no limit.
    while (shown < list.size() && list[shown].count >= options.min_count &&
           (options.top == 0 || shown < options.top))
        ++shown;
    list.resize(shown);
    auto share = [&](std::uint64_t n) {
        // An image without pixels would divide by zero; its shares are 0 instead.
        return total == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(total);
    };
    // Computed after the cut, so the marks refer only to colours that are listed. At other depths
    // the entries stay at a count of 0, and the code below prints nothing for them.
    std::vector<AlsoKept> also(list.size());
    bool nan_unmarked = false;
    if constexpr (std::is_same_v<P, PF_PixelFloat>) also = AlsoKeptBy(list, &nan_unmarked);
    if (options.json) {
        ordered_json j;
        j["input"] = options.input;
        if (options.frames) j["frames"] = *options.frames;
        if (region)
            j["region"] = {{"x", region->x},
                           {"y", region->y},
                           {"width", region->width},
                           {"height", region->height}};
        j["depth"] = BitsOf(depth);
        j["pixels"] = total;
        j["distinct"] = table.distinct();
        j["colors"] = ordered_json::array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto &e = list[i];
            ordered_json c{{"color", name(e.pixel)}, {"count", e.count}, {"share", share(e.count)}};
            if (also[i].count > 0) {
                c["also_kept_by"] = ordered_json::array();
                for (std::size_t k : also[i].first)
                    c["also_kept_by"].push_back(name(list[k].pixel));
                c["also_kept_by_count"] = also[i].count;
            }
            j["colors"].push_back(c);
        }
        std::cout << j.dump(2) << "\n";
        return;
    }
    if (options.csv) {
        // Shares in CSV and JSON are fractions from 0 to 1 at the stream's or library's precision;
        // only the table turns them into percentages.
        std::cout << "color,count,share\n";
        for (const auto &e : list)
            std::cout << CsvField(name(e.pixel)) << "," << e.count << "," << share(e.count) << "\n";
        return;
    }
    std::cout << options.input << ": " << (frames > 1 ? std::to_string(frames) + " frames, " : "")
              << BitsOf(depth) << "-bit, " << total << " pixels, " << table.distinct()
              << " distinct colour" << (table.distinct() == 1 ? "" : "s");
    if (shown < table.distinct()) std::cout << " (" << shown << " shown)";
    std::cout << "\n";
    std::size_t width = 5;
    for (const auto &e : list) width = std::max(width, name(e.pixel).size());
    std::cout << "  " << std::string("COLOR") + std::string(width - 5 + 2, ' ') << "PIXELS"
              << "      SHARE\n";
    bool any_also = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto &e = list[i];
        const std::string c = name(e.pixel);
        char count[32];
        // Ten columns for the count plus two spaces match the header, where PIXELS and six spaces
        // also take twelve. A longer count is printed in full and pushes its row to the right.
        std::snprintf(count, sizeof count, "%-10llu", static_cast<unsigned long long>(e.count));
        std::string pct = Percent(share(e.count));
        std::cout << "  " << c << std::string(width - c.size() + 2, ' ') << count << "  " << pct;
        if (also[i].count > 0) {
            any_also = true;
            std::cout << std::string(pct.size() < 9 ? 9 - pct.size() : 1, ' ') << "also kept by ";
            for (std::size_t k = 0; k < also[i].first.size(); ++k)
                std::cout << (k ? ", " : "") << name(list[also[i].first[k]].pixel);
            // Only the first few keys are named: with a count of 7 and 3 names, the line ends in
            // "and 4 more".
            if (also[i].count > also[i].first.size())
                std::cout << " and " << also[i].count - also[i].first.size() << " more";
        }
        std::cout << "\n";
    }
    if (depth == pfhost::Depth::k32 && !list.empty()) {
        std::cout << "At 32 bits a key keeps every colour within " << kFloatKeyToleranceText
                  << " of it on every channel, and a NaN channel matches every key.\n";
        if (any_also)
            std::cout << "\"also kept by\" names the listed colours whose keys keep that colour "
                         "too.\n";
        if (nan_unmarked)
            std::cout << "Colours with a NaN channel are too many to mark here; each is kept by "
                         "any key that matches its other channels.\n";
    }
}

// At 16 bits, each colour is shown as the value the files store most often
// among those that read as its level (two stored values can read as one
// level, and another tool shows the stored one); of two as frequent, the one
// that prints lower.
class StoredNames {
public:
    // `count` pixels of stored value `stored` that read as `level`.
    void Add(const PF_Pixel16 &level, const PF_Pixel16 &stored, std::uint64_t count) {
        // Packing puts red in the top bits, so comparing two packed values compares red first,
        // then green, blue and alpha. This decides ties between equally frequent values.
        const std::uint64_t value = Pack(stored.red, stored.green, stored.blue, stored.alpha);
        auto [it, fresh] = best_.try_emplace(Pack(level.red, level.green, level.blue, level.alpha),
                                             Best{value, count});
        Best &b = it->second;
        if (!fresh && (count > b.count || (count == b.count && value < b.value)))
            b = Best{value, count};
    }
    std::string operator()(const PF_Pixel16 &p) const {
        const auto it = best_.find(Pack(p.red, p.green, p.blue, p.alpha));
        // A level with no recorded stored value is printed from the host pixel itself. This
        // happens when the reader supplied no file values.
        if (it == best_.end()) return cli::FormatPixel(p);
        const std::uint64_t v = it->second.value;
        auto channel = [v](int shift) { return static_cast<A_u_short>(v >> shift); };
        // The pixel's fields start with alpha, while the packed number ends with it, so the shifts
        // run 0, 48, 32, 16. The narrowing cast drops the channels above the one wanted.
        return FormatStored16(PF_Pixel16{channel(0), channel(48), channel(32), channel(16)});
    }

private:
    // R, G, B, A from the high bits down: as numbers they order as printed.
    static std::uint64_t Pack(std::uint64_t r, std::uint64_t g, std::uint64_t b, std::uint64_t a) {
        return r << 48 | g << 32 | b << 16 | a;
    }
    struct Best {
        std::uint64_t value = 0;  // stored, packed
        std::uint64_t count = 0;
    };
    std::unordered_map<std::uint64_t, Best> best_;  // by host level, packed
};

// Counts all files into one table, so a colour's count is its sum over the sequence, and prints
// once at the end. Frames are read one after another and released before the next.
template <class P>
void CountAndPrint(const ColorsOptions &options, const std::vector<std::filesystem::path> &files,
                   pfhost::Depth depth, const std::optional<Region> &region) {
    ColorTable<P> table;
    constexpr bool kSixteen = std::is_same_v<P, PF_Pixel16>;
    StoredNames stored_names;
    for (const auto &f : files) {
        ReadOptions read;
        read.depth = depth;
        read.layer = options.layer;
        // Stored values are asked for only at 16 bits, the one depth where colours are shown as
        // stored.
        read.keep_file_values = kSixteen;
        const Frame frame = ReadFrame(f, read);
        const pfhost::World &w = frame.world;
        // Checked for each file, since the frames of a sequence may differ in size. A region
        // reaching exactly to the right or bottom edge is accepted.
        if (region &&
            (region->x + region->width > w.width() || region->y + region->height > w.height()))
            throw UsageError("--region " + *options.region + " goes beyond " + f.string() + " (" +
                             std::to_string(w.width()) + "x" + std::to_string(w.height()) + ")");
        const Region whole{0, 0, w.width(), w.height()};
        if constexpr (kSixteen) {
            // Null data means the reader kept no stored values for this file; its pixels are then
            // counted from the world below, like at the other depths.
            if (frame.file_values.Bytes().data() != nullptr) {
                // One pass over the stored values; their levels are counted
                // from the distinct ones.
                ColorTable<PF_Pixel16> stored;
                stored.AddWorld(frame.file_values, region.value_or(whole), false);
                for (const auto &e : stored.Entries()) {
                    const PF_Pixel16 &v = e.pixel;
                    const PF_Pixel16 level{File16ToHost(v.alpha), File16ToHost(v.red),
                                           File16ToHost(v.green), File16ToHost(v.blue)};
                    // Different stored values can lead to the same level, so a level may be added
                    // several times for one file, once for each of them.
                    table.Add(level, e.count);
                    stored_names.Add(level, v, e.count);
                }
                continue;
            }
        }
        table.AddWorld(w, region.value_or(whole), false);
    }
    std::function<std::string(const P &)> name = [](const P &p) { return FormatPixel(p); };
    // The lambda refers to the local stored names, so it must not be kept beyond this function;
    // Print uses it before returning.
    if constexpr (kSixteen) name = [&](const P &p) { return stored_names(p); };
    Print(options, table, depth, files.size(), region, name);
}

}  // namespace

// Options that cannot be combined or are out of range are refused before any file is looked up or
// opened.
void RunColors(const ColorsOptions &options) {
    if (options.depth != 0 && options.depth != 8 && options.depth != 16 && options.depth != 32)
        throw UsageError("--depth takes 8, 16 or 32, not " + std::to_string(options.depth));
    if (options.json && options.csv)
        throw UsageError("--json and --csv exclude each other; give one");
    const std::optional<Region> region =
        options.region ? std::optional<Region>(ParseRegion(*options.region)) : std::nullopt;
    const auto files = InputFiles(options.input, options.frames);
    const std::optional<pfhost::Depth> asked =
        DepthOfBits(options.depth);  // none for 0: the file's
    // Without a depth option, the first file decides for the whole sequence. Later frames are read
    // at that depth too, because a single table holds a single pixel type.
    const pfhost::Depth depth = asked ? *asked : ProbeFile(files.front(), options.layer).depth;
    // Turns the depth, known only at run time, into a pixel type: the tag's value is unused and
    // only its type selects the template.
    WithPixel(depth,
              [&](auto tag) { CountAndPrint<decltype(tag)>(options, files, depth, region); });
}

// Parsing fills the options after this function has returned, so they cannot be local. The
// returned callback holds a share of them, which keeps the storage alive for as long as the
// subcommand is kept, and reads them only when it runs.
Subcommand AddColorsCommand(CLI::App &app) {
    auto options = std::make_shared<ColorsOptions>();
    auto *cmd = app.add_subcommand(
        "colors", "Every distinct colour of an image with its pixel count, as keys are written");
    cmd->add_option("INPUT", options->input, "Image, or a pattern with --frames")->required();
    cmd->add_option("--frames", options->frames,
                    "Count a sequence's frames together: 1-48, 1-100x5, 1,5,10-20")
        ->type_name("FRAMES");
    cmd->add_option("--region", options->region, "Only this rectangle, from the top-left")
        ->type_name("X,Y,W,H");
    cmd->add_option("--top", options->top, "Only the N most frequent colours")->type_name("N");
    cmd->add_option("--min-count", options->min_count, "Only colours with at least N pixels")
        ->type_name("N");
    cmd->add_option("--depth", options->depth,
                    "Count at this render depth (8, 16 or 32); default: the file's")
        ->type_name("8|16|32");
    cmd->add_option("--layer", options->layer,
                    "Count the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, NAME.A)")
        ->type_name("NAME");
    cmd->add_flag("--json", options->json, "JSON, which --keys accepts as a key list");
    cmd->add_flag("--csv", options->csv, "CSV: color,count,share");
    return Subcommand{cmd, [options] { RunColors(*options); }};
}

}  // namespace cli
