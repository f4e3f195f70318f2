// The keep rule of core/ over rows of RGBA pixels, the layout the open hosts
// hand over, with the two views the adapters offer: the matte alone, and the
// rule inverted.
#ifndef SOLVANE_ADAPTERS_KEYER_H
#define SOLVANE_ADAPTERS_KEYER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KeepRule.h"

namespace adapters {

struct View {
    // Colour channels become the result's alpha (grey), alpha opaque.
    bool matte_only = false;
    // The keyed pixels are cleared and the others kept.
    bool invert = false;
};

// Prepared once for a set of keys; then only read, so several threads may key
// rows with one Keyer at the same time.
class Keyer {
public:
    Keyer(const std::vector<PF_PixelFloat> &keys, View view);

    // `count` pixels R, G, B, A from `in` to `out` (the same address is fine).
    void Rgba8(const std::uint8_t *in, std::uint8_t *out, std::size_t count) const;
    // 16-bit file levels 0..65535; a pixel matches at the host level it reads
    // as, and every channel the rule leaves alone comes back as it was.
    void Rgba16(const std::uint16_t *in, std::uint16_t *out, std::size_t count) const;
    void RgbaFloat(const float *in, float *out, std::size_t count) const;

private:
    template <typename T>
    struct Prepared {
        Context<T> ctx;
        PixelFunction<T> fn = nullptr;
    };
    template <typename T>
    static std::unique_ptr<Prepared<T>> Prepare(const std::vector<PF_PixelFloat> &keys);

    View view_;
    // Large (the key tables), hence on the heap.
    std::unique_ptr<Prepared<PF_Pixel>> p8_;
    std::unique_ptr<Prepared<PF_Pixel16>> p16_;
    std::unique_ptr<Prepared<PF_PixelFloat>> pf_;
};

}  // namespace adapters

#endif
