// The benchmark frame: an ID matte of flat Voronoi regions with a share of
// random noise pixels, at 8 bits, 16 bits and float, with keys taken from the
// region colours. The peer comparison writes the same kind of frame to a folder
// (SOLVANE_BENCH_FRAME_DIR) so that every tool keys the very same pixels.
#ifndef SOLVANE_BENCH_ID_MATTE_H
#define SOLVANE_BENCH_ID_MATTE_H

#include <PF_Host.h>

#include <string>
#include <vector>

namespace bench {

struct IdMatteShape {
    int width = 3840;
    int height = 2160;
    int regions = 200;
    double noise = 0.05;  // share of pixels replaced by random colours
    unsigned seed = 5;
};

template <class P>
struct Plane {
    std::vector<P> pixels;            // width * height, rows contiguous
    std::vector<PF_PixelFloat> keys;  // one float key per region colour, region order
};

struct IdMatte {
    int width = 0;
    int height = 0;
    Plane<PF_Pixel> p8;
    Plane<PF_Pixel16> p16;
    Plane<PF_PixelFloat> pf;
    std::string source;  // "generated" or the folder it was read from

    template <class P>
    const Plane<P> &Get() const;
};

template <>
inline const Plane<PF_Pixel> &IdMatte::Get<PF_Pixel>() const {
    return p8;
}
template <>
inline const Plane<PF_Pixel16> &IdMatte::Get<PF_Pixel16>() const {
    return p16;
}
template <>
inline const Plane<PF_PixelFloat> &IdMatte::Get<PF_PixelFloat>() const {
    return pf;
}

// A deterministic frame. Region colours are opaque and distinct per depth; the
// key of an integer colour c is c / 255 (c / 32768), which the keep rule
// converts back to exactly c.
IdMatte MakeIdMatte(const IdMatteShape &shape);

// The frame written by scripts/compare-peers into `folder`: frame.json (width,
// height, keys per depth) and frame8.argb, frame16.argb, frame32.argb (raw
// little-endian ARGB). Throws std::runtime_error on a missing or short file.
IdMatte ReadIdMatte(const std::string &folder);

// The 4K frame of every benchmark: read from SOLVANE_BENCH_FRAME_DIR when that
// is set, else generated once per process.
const IdMatte &Frame4K();

}  // namespace bench

#endif
