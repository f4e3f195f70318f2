// Pixel values between the host's depths and between the host's and the
// files' layouts. The host holds ARGB: 8-bit, 16-bit in 0..32768, or 32-bit
// float; files hold R, G, B, A with 16-bit values in 0..65535.
#ifndef PFHOST_CLI_PIXEL_CONVERT_H
#define PFHOST_CLI_PIXEL_CONVERT_H

#include "image/with_pixel.h"

#include <FileLevels16.h>
#include <PF_Host.h>
#include <pfhost/world.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

template <class P>
using ChannelOf = decltype(P::alpha);

// The depth of a number of bits as the command's options take it (8, 16 or
// 32); nullopt for any other number.
std::optional<pfhost::Depth> DepthOfBits(int bits);
// 8, 16 or 32, for messages and reports.
constexpr int BitsOf(pfhost::Depth depth) { return static_cast<int>(depth); }

// 16-bit file values (0..65535) and host values (0..32768), rounding to the
// nearest level (halves up): FileLevels16.h, which the adapters share.
using levels16::File16ToHost;
using levels16::HostToFile16;

// Converts to another depth (8 <-> 16 by rounding; float is clamped to 0..1,
// NaN to 0, when going to an integer depth). Same depth: a copy.
pfhost::World ConvertDepth(const pfhost::World &world, pfhost::Depth depth);

// In place, on pixels read from a file into the world's memory:
// R, G, B, A read into the alpha, red, green and blue places become ARGB.
void RgbaToArgb(pfhost::World &w);
// Every pixel's channel at place `to` becomes a copy of the one at `from`
// (places: 0 alpha, 1 red, 2 green, 3 blue).
void CopyPlace(pfhost::World &w, int from, int to);
// 16-bit file values go to host levels; without alpha in the file, alpha
// becomes opaque at every depth.
void FileValuesToHost(pfhost::World &w, bool has_alpha);

// In place, the world being spent on the write: ARGB becomes R, G, B, A in
// memory and 16-bit values go to the file's scale.
void HostToFileLayout(pfhost::World &w);

// How a file stores one channel.
enum class Storage { kUint8, kUint16, kHalf, kFloat };
// "uint8", "uint16", "half", "float".
const char *StorageName(Storage s);
std::optional<Storage> ParseStorage(const std::string &name);
// The storage of a render depth: uint8, uint16 (0..65535 in the file) or float.
Storage StorageOfDepth(pfhost::Depth depth);
// True when every value of that render depth is held exactly.
bool HoldsEveryValue(Storage s, pfhost::Depth depth);

// One place of an output world (0 alpha, 1 red, 2 green, 3 blue) on its way
// to a file channel.
struct PlaceSource {
    int place = 0;
    // How the input file stored the channel; the render's value is
    // compared with what that value read as to find the unchanged ones.
    Storage file_type = Storage::kFloat;
    // The input's own values at the depth the file was read at (8: as
    // stored, 16: the file's 0..65535, 32: float), for files whose reading
    // could not be undone exactly; nullptr when the world's value gives the
    // file's value back by itself, or the channel is new.
    const pfhost::World *original = nullptr;
    int original_place = 0;
    // Matte output: one minus the value.
    bool invert = false;
};

// True when every value written as `to` reads back as the value rendered:
// values the render left as the input had them, kept in the input's own
// storage, always do.
bool HoldsExactly(const pfhost::World &out, const PlaceSource &src, Storage to);
// The same over rows [y0, y1) only.
bool HoldsExactly(const pfhost::World &out, const PlaceSource &src, Storage to, A_long y0,
                  A_long y1);

// Writes rows [y0, y1) of a place as `to`, `stride` bytes from pixel to
// pixel and `row_bytes` from row to row. A value the render left as the
// input had it goes back as the file's own value when `to` is the input's
// storage; any other value is converted from the render depth. Returns
// whether every value written reads back as the value rendered (as
// HoldsExactly tells).
bool PlaceToFile(const pfhost::World &out, const PlaceSource &src, Storage to, A_long y0, A_long y1,
                 std::uint8_t *dst, std::size_t stride, std::size_t row_bytes);

// True when red, green and blue are the same in every pixel.
bool SameColorChannels(const pfhost::World &w);

// True when a float survives the trip through half unchanged, bit for bit.
bool HalfHoldsExactly(float v);

}  // namespace cli

#endif
