#include "Keyer.h"

#include <bit>
#include <cstring>

#include "FileLevels16.h"
#include "KeyText.h"

namespace adapters {

namespace {

// Whether the rule left the pixel's alpha as it was: bit for bit, so that a
// kept float alpha of -0.0 is told from a cleared +0.0. An input alpha of 0
// reads as kept either way, which gives the same result in every view.
template <typename C>
bool SameBits(C a, C b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The result's alpha in the chosen view, and the pixel written back in RGBA.
template <typename C>
void Finish(const View &view, const C *in, C alpha_in, C alpha_out, C opaque, C *out) {
    const bool kept = SameBits(alpha_in, alpha_out);
    C zero{};
    const C alpha = view.invert ? (kept ? zero : alpha_in) : alpha_out;
    if (view.matte_only) {
        out[0] = out[1] = out[2] = alpha;
        out[3] = opaque;
    } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = alpha;
    }
}

}  // namespace

template <typename T>
std::unique_ptr<Keyer::Prepared<T>> Keyer::Prepare(const std::vector<PF_PixelFloat> &keys) {
    auto p = std::make_unique<Prepared<T>>();
    p->ctx.colorNum = static_cast<A_long>(keys.size());
    for (std::size_t i = 0; i < keys.size() && i < MAX_COLOR_NUM; ++i) p->ctx.colors[i] = keys[i];
    p->ctx.Prepare();
    p->fn = PixelFunctionFor(p->ctx);
    return p;
}

Keyer::Keyer(const std::vector<PF_PixelFloat> &keys, View view)
    : view_(view),
      p8_(Prepare<PF_Pixel>(keys)),
      p16_(Prepare<PF_Pixel16>(keys)),
      pf_(Prepare<PF_PixelFloat>(keys)) {}

void Keyer::Rgba8(const std::uint8_t *in, std::uint8_t *out, std::size_t count) const {
    void *refcon = const_cast<Context<PF_Pixel> *>(&p8_->ctx);
    if constexpr (std::endian::native == std::endian::little) {
        if (!view_.matte_only && !view_.invert) {
            // The rule's own result: RGBA read as one word is ARGB rotated by a byte.
            for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
                std::uint32_t v;
                std::memcpy(&v, in, 4);
                v = std::rotl(v, 8);
                PF_Pixel src, dst;
                std::memcpy(&src, &v, 4);
                p8_->fn(refcon, 0, 0, &src, &dst);
                std::memcpy(&v, &dst, 4);
                v = std::rotr(v, 8);
                std::memcpy(out, &v, 4);
            }
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        PF_Pixel src{in[3], in[0], in[1], in[2]};
        PF_Pixel dst;
        p8_->fn(refcon, 0, 0, &src, &dst);
        const std::uint8_t rgba[4] = {in[0], in[1], in[2], in[3]};
        Finish<std::uint8_t>(view_, rgba, rgba[3], dst.alpha, 255, out);
    }
}

void Keyer::Rgba16(const std::uint16_t *in, std::uint16_t *out, std::size_t count) const {
    void *refcon = const_cast<Context<PF_Pixel16> *>(&p16_->ctx);
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        using levels16::File16ToHost;
        PF_Pixel16 src{File16ToHost(in[3]), File16ToHost(in[0]), File16ToHost(in[1]),
                       File16ToHost(in[2])};
        PF_Pixel16 dst;
        p16_->fn(refcon, 0, 0, &src, &dst);
        const std::uint16_t rgba[4] = {in[0], in[1], in[2], in[3]};
        // The rule changes alpha only to 0, so the file's own alpha stands
        // for a kept pixel.
        const std::uint16_t alpha_out = SameBits(src.alpha, dst.alpha) ? rgba[3] : 0;
        Finish<std::uint16_t>(view_, rgba, rgba[3], alpha_out, 65535, out);
    }
}

void Keyer::RgbaFloat(const float *in, float *out, std::size_t count) const {
    void *refcon = const_cast<Context<PF_PixelFloat> *>(&pf_->ctx);
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        PF_PixelFloat src{in[3], in[0], in[1], in[2]};
        PF_PixelFloat dst;
        pf_->fn(refcon, 0, 0, &src, &dst);
        const float rgba[4] = {in[0], in[1], in[2], in[3]};
        Finish<float>(view_, rgba, rgba[3], dst.alpha, 1.0f, out);
    }
}

}  // namespace adapters
