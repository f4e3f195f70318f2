#include "commands/colors_command.h"

#include "commands/image_points.h"
#include "errors.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"
#include "keys/color_count.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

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

std::string Percent(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f%%", 100.0 * share);
    return buf;
}

// CSV quotes a field that holds a comma (the float form).
std::string CsvField(const std::string &s) {
    return s.find(',') == std::string::npos ? s : "\"" + s + "\"";
}

template <class P>
void Print(const ColorsOptions &o, const ColorTable<P> &table, int depth, std::size_t frames,
           const std::optional<Region> &region, const std::function<std::string(const P &)> &name) {
    const std::uint64_t total = table.total();
    std::vector<ColorCount<P>> list = table.MostFrequent();
    std::size_t shown = 0;
    while (shown < list.size() && list[shown].count >= o.min_count && (o.top == 0 || shown < o.top))
        ++shown;
    list.resize(shown);
    auto share = [&](std::uint64_t n) {
        return total == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(total);
    };
    if (o.json) {
        ordered_json j;
        j["input"] = o.input;
        if (o.frames) j["frames"] = *o.frames;
        if (region)
            j["region"] = {{"x", region->x},
                           {"y", region->y},
                           {"width", region->width},
                           {"height", region->height}};
        j["depth"] = depth;
        j["pixels"] = total;
        j["distinct"] = table.distinct();
        j["colors"] = ordered_json::array();
        for (const auto &e : list)
            j["colors"].push_back(
                {{"color", name(e.pixel)}, {"count", e.count}, {"share", share(e.count)}});
        std::cout << j.dump(2) << "\n";
        return;
    }
    if (o.csv) {
        std::cout << "color,count,share\n";
        for (const auto &e : list)
            std::cout << CsvField(name(e.pixel)) << "," << e.count << "," << share(e.count) << "\n";
        return;
    }
    std::cout << o.input << ": " << (frames > 1 ? std::to_string(frames) + " frames, " : "")
              << depth << "-bit, " << total << " pixels, " << table.distinct() << " distinct colour"
              << (table.distinct() == 1 ? "" : "s");
    if (shown < table.distinct()) std::cout << " (" << shown << " shown)";
    std::cout << "\n";
    std::size_t width = 5;
    for (const auto &e : list) width = std::max(width, name(e.pixel).size());
    std::cout << "  " << std::string("COLOR") + std::string(width - 5 + 2, ' ') << "PIXELS"
              << "      SHARE\n";
    for (const auto &e : list) {
        const std::string c = name(e.pixel);
        char count[32];
        std::snprintf(count, sizeof count, "%-10llu", static_cast<unsigned long long>(e.count));
        std::cout << "  " << c << std::string(width - c.size() + 2, ' ') << count << "  "
                  << Percent(share(e.count)) << "\n";
    }
    if (depth == 32 && !list.empty())
        std::cout << "At 32 bits a key also keeps colours within "
                  << FormatFloat(kFloatKeyTolerance) << " of it on every channel.\n";
}

// At 16 bits, each colour is shown as the value the files store most often
// among those that read as its level (two stored values can read as one
// level, and another tool shows the stored one); of two as frequent, the one
// that prints lower.
class StoredNames {
public:
    // `count` pixels of stored value `stored` that read as `level`.
    void Add(const PF_Pixel16 &level, const PF_Pixel16 &stored, std::uint64_t count) {
        const std::uint64_t value = Pack(stored.red, stored.green, stored.blue, stored.alpha);
        auto [it, fresh] = best_.try_emplace(Pack(level.red, level.green, level.blue, level.alpha),
                                             Best{value, count});
        Best &b = it->second;
        if (!fresh && (count > b.count || (count == b.count && value < b.value)))
            b = Best{value, count};
    }
    std::string operator()(const PF_Pixel16 &p) const {
        const auto it = best_.find(Pack(p.red, p.green, p.blue, p.alpha));
        if (it == best_.end()) return cli::FormatPixel(p);
        const std::uint64_t v = it->second.value;
        auto channel = [v](int shift) { return static_cast<A_u_short>(v >> shift); };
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

template <class P>
void CountAndPrint(const ColorsOptions &o, const std::vector<std::filesystem::path> &files,
                   int depth, const std::optional<Region> &region) {
    ColorTable<P> table;
    constexpr bool kSixteen = std::is_same_v<P, PF_Pixel16>;
    StoredNames stored_names;
    for (const auto &f : files) {
        ReadOptions read;
        read.depth = depth;
        read.layer = o.layer;
        read.keep_file_values = kSixteen;
        const Frame frame = ReadFrame(f, read);
        const pfhost::World &w = frame.world;
        if (region &&
            (region->x + region->width > w.width() || region->y + region->height > w.height()))
            throw UsageError("--region " + *o.region + " goes beyond " + f.string() + " (" +
                             std::to_string(w.width()) + "x" + std::to_string(w.height()) + ")");
        const Region whole{0, 0, w.width(), w.height()};
        if constexpr (kSixteen) {
            if (frame.file_values.Bytes().data() != nullptr) {
                // One pass over the stored values; their levels are counted
                // from the distinct ones.
                ColorTable<PF_Pixel16> stored;
                stored.AddWorld(frame.file_values, region.value_or(whole), false);
                for (const auto &e : stored.Entries()) {
                    const PF_Pixel16 &v = e.pixel;
                    const PF_Pixel16 level{File16ToHost(v.alpha), File16ToHost(v.red),
                                           File16ToHost(v.green), File16ToHost(v.blue)};
                    table.Add(level, e.count);
                    stored_names.Add(level, v, e.count);
                }
                continue;
            }
        }
        table.AddWorld(w, region.value_or(whole), false);
    }
    std::function<std::string(const P &)> name = [](const P &p) { return FormatPixel(p); };
    if constexpr (kSixteen) name = [&](const P &p) { return stored_names(p); };
    Print(o, table, depth, files.size(), region, name);
}

}  // namespace

void RunColors(const ColorsOptions &o) {
    if (o.depth != 0 && o.depth != 8 && o.depth != 16 && o.depth != 32)
        throw UsageError("--depth takes 8, 16 or 32, not " + std::to_string(o.depth));
    if (o.json && o.csv) throw UsageError("--json and --csv exclude each other; give one");
    const std::optional<Region> region =
        o.region ? std::optional<Region>(ParseRegion(*o.region)) : std::nullopt;
    const auto files = InputFiles(o.input, o.frames);
    const int depth = o.depth != 0 ? o.depth : ProbeFile(files.front(), o.layer).depth;
    if (depth == 8)
        CountAndPrint<PF_Pixel8>(o, files, depth, region);
    else if (depth == 16)
        CountAndPrint<PF_Pixel16>(o, files, depth, region);
    else
        CountAndPrint<PF_PixelFloat>(o, files, depth, region);
}

Subcommand AddColorsCommand(CLI::App &app) {
    auto o = std::make_shared<ColorsOptions>();
    auto *cmd = app.add_subcommand(
        "colors", "Every distinct colour of an image with its pixel count, as keys are written");
    cmd->add_option("INPUT", o->input, "Image, or a pattern with --frames")->required();
    cmd->add_option("--frames", o->frames,
                    "Count a sequence's frames together: 1-48, 1-100x5, 1,5,10-20")
        ->type_name("FRAMES");
    cmd->add_option("--region", o->region, "Only this rectangle, from the top-left")
        ->type_name("X,Y,W,H");
    cmd->add_option("--top", o->top, "Only the N most frequent colours")->type_name("N");
    cmd->add_option("--min-count", o->min_count, "Only colours with at least N pixels")
        ->type_name("N");
    cmd->add_option("--depth", o->depth,
                    "Count at this render depth (8, 16 or 32); default: the file's")
        ->type_name("8|16|32");
    cmd->add_option("--layer", o->layer,
                    "Count the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, NAME.A)")
        ->type_name("NAME");
    cmd->add_flag("--json", o->json, "JSON, which --keys accepts as a key list");
    cmd->add_flag("--csv", o->csv, "CSV: color,count,share");
    return Subcommand{cmd, [o] { RunColors(*o); }};
}

}  // namespace cli
