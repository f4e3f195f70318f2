/*
 * Wraps adapters::Keyer in plain C functions around an opaque handle. Create parses the keys and
 * builds the keyer, the three row functions forward to it without checking for null, and Destroy
 * ends its life.
 */
#include "SolvaneKeyer.h"

#include <cstring>
#include <string>

#include "KeyText.h"
#include "Keyer.h"

struct SolvaneKeyer {
    adapters::Keyer keyer;
};

namespace {

void Say(char *why, size_t why_size, const std::string &text) {
    // A size of 0 has to leave here, since why_size - 1 below would wrap around. With 8 bytes,
    // "out of memory" is cut to its first 7 characters and the terminator.
    if (why == nullptr || why_size == 0) return;
    const size_t n = text.size() < why_size - 1 ? text.size() : why_size - 1;
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

}  // namespace

extern "C" {

SolvaneKeyer *SolvaneKeyerCreate(const char *keys, int matte_only, int invert, char *why,
                                 size_t why_size) {
    try {
        std::string what;
        // Null keys count as an empty list.
        const auto parsed =
            adapters::ParseKeyText(keys != nullptr ? keys : "", adapters::KeyForms::kAll, &what);
        if (!parsed) {
            Say(why, why_size, what);
            return nullptr;
        }
        adapters::View view;
        view.matte_only = matte_only != 0;
        view.invert = invert != 0;
        return new SolvaneKeyer{adapters::Keyer(*parsed, view)};
    } catch (...) {
        Say(why, why_size, "out of memory");
        return nullptr;
    }
}

// Null is fine here, as delete ignores it.
void SolvaneKeyerDestroy(SolvaneKeyer *keyer) { delete keyer; }

void SolvaneKeyerRgba8(const SolvaneKeyer *keyer, const uint8_t *in, uint8_t *out, size_t count) {
    keyer->keyer.Rgba8(in, out, count);
}

void SolvaneKeyerRgba16(const SolvaneKeyer *keyer, const uint16_t *in, uint16_t *out,
                        size_t count) {
    keyer->keyer.Rgba16(in, out, count);
}

void SolvaneKeyerRgbaFloat(const SolvaneKeyer *keyer, const float *in, float *out, size_t count) {
    keyer->keyer.RgbaFloat(in, out, count);
}

}  // extern "C"
