// What the preview page needs to know about a frame's pixels: an 8-bit view
// to draw, the exact stored colour at a point or in a region, and for each
// key the pixels it keeps and the pixels that just miss it. The counting is
// color_count's; this file puts it in the page's terms.
#ifndef PFHOST_CLI_PREVIEW_PIXEL_STATS_H
#define PFHOST_CLI_PREVIEW_PIXEL_STATS_H

#include "keys/color_count.h"
#include "keys/color_syntax.h"

#include <pfhost/world.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli::preview {

// Straight RGBA, 8 bits per channel, row after row without padding, as a
// canvas ImageData holds it. 16-bit levels and floats are scaled to 0..255
// (floats clamped to 0..1 first, NaN to 0); 8-bit pixels are copied as they
// are.
std::string DisplayRgba(const pfhost::World &world);

// The alpha channel alone, scaled the same way, one byte per pixel.
std::string DisplayAlpha(const pfhost::World &world);

// How the page looks at a frame: the colour channels scaled by 2^exposure
// stops before they are clamped to 0..1, and optionally one channel alone as
// an opaque grey. Only the screen changes; the values read out are the stored
// ones.
struct DisplayOptions {
    double exposure = 0.0;
    char channel = 0;  // 0 for colour; 'r', 'g', 'b' or 'a' for that one alone
};
std::string DisplayRgba(const pfhost::World &world, const DisplayOptions &options);

// The ID view: every distinct stored value its own opaque colour. The hue
// turns by at least 80 degrees for a step of one level (8 and 16 bits) or
// one representable float in any one channel, so neighbouring IDs stand
// apart; a hash of the stored bits picks one of four shades, so that distant
// values that land on a like hue still differ. The same value gives the same
// colour in every frame and every run. RGBA as DisplayRgba.
std::string IdRgba(const pfhost::World &world);
// The colour one pixel gets in the ID view, as 0xRRGGBB.
std::uint32_t IdColor(const PF_Pixel8 &p);
std::uint32_t IdColor(const PF_Pixel16 &p);
std::uint32_t IdColor(const PF_PixelFloat &p);

// One byte a pixel: 255 where the key keeps the pixel (the module's rule),
// else 0; and how many it keeps.
struct KeyMask {
    std::string mask;
    std::uint64_t kept = 0;
};
KeyMask MaskOf(const pfhost::World &world, const Color &key);

// A stored pixel as the page shows and sends it.
struct PickedColor {
    std::string value;    // paste-ready, reads back to `key`
    Color key;            // the key that keeps this pixel at its depth
    std::uint64_t count;  // pixels of it in the region asked about
    bool finite;          // false: a NaN or infinite channel, which no key syntax holds
};

PickedColor PixelAt(const pfhost::World &world, int x, int y);

// The distinct colours of a region, most frequent first; nullopt when it
// holds more than `limit` of them (counting stops there).
std::optional<std::vector<PickedColor>> RegionColors(const pfhost::World &world,
                                                     const Region &region, std::size_t limit);

// A frame's colours, counted once, for the per-key figures of every render.
class FrameColors {
public:
    explicit FrameColors(const pfhost::World &world);

    struct KeyFigures {
        std::uint64_t kept = 0;
        // Pixels within color_count's near window of the key that it does
        // not keep; nullopt when the frame holds too many distinct colours to
        // look through at every render.
        std::optional<std::uint64_t> near_miss;
    };
    std::vector<KeyFigures> Figures(const std::vector<Color> &keys) const;

    std::size_t distinct() const;

private:
    pfhost::Depth depth_;
    std::variant<ColorTable<PF_Pixel8>, ColorTable<PF_Pixel16>, ColorTable<PF_PixelFloat>> table_;
};

}  // namespace cli::preview

#endif
