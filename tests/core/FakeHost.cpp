/*
 * Supplies the callbacks and suites that the effect calls during a test, and records those calls.
 * The constructor puts plain functions into the host structures, and the effect gets its suites by
 * name through Acquire. These functions receive no host object, so they reach the test's settings
 * and records through FakeHost::current. A FakeHost must therefore be alive during every call into
 * the effect, and only one should exist at a time. Most calls go to the log in order, while
 * parameter checkouts and checkins are kept in separate counters.
 */
#include "FakeHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

FakeHost *FakeHost::current = nullptr;

namespace {

FakeHost &H() { return *FakeHost::current; }

// Ignores both rectangles and copies the overlap of the two worlds. A set copy_result is returned
// before any byte is written, though the call is still logged.
PF_Err Copy(PF_ProgPtr, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *, PF_Rect *) {
    H().log.push_back("copy");
    if (H().copy_result != PF_Err_NONE) {
        return H().copy_result;
    }
    const A_long rows = std::min(src->height, dst->height);
    // The smaller stride limits the copy, so a row never runs past either world's row. Padding
    // bytes are copied along with the pixels.
    const A_long row_bytes = std::min(src->rowbytes, dst->rowbytes);
    for (A_long y = 0; y < rows; ++y) {
        std::memcpy(static_cast<char *>(dst->data) + y * dst->rowbytes,
                    static_cast<const char *>(src->data) + y * src->rowbytes,
                    static_cast<std::size_t>(row_bytes));
    }
    return PF_Err_NONE;
}

// One body serves all three depths: T is the pixel type and Fn the matching callback type. Pixels
// are visited row by row on the calling thread, with right and bottom excluded, so an area from 0
// to 4 visits 0 to 3. The area is dereferenced and must not be null.
template <typename T, typename Fn>
PF_Err Iterate(PF_InData *, A_long base, A_long final_, PF_EffectWorld *src, const PF_Rect *area,
               void *refcon, Fn pix_fn, PF_EffectWorld *dst) {
    H().log.push_back("iterate");
    // Recorded before the check for an empty area, so tests can inspect the arguments even when no
    // pixel is visited.
    H().last_iterate = IterateCall{base, final_, area, refcon, src, dst};
    if (area->left >= area->right || area->top >= area->bottom) {
        return H().iterate_result;
    }
    for (A_long y = area->top; y < area->bottom; ++y) {
        for (A_long x = area->left; x < area->right; ++x) {
            auto *in =
                reinterpret_cast<T *>(static_cast<char *>(src->data) + y * src->rowbytes) + x;
            auto *out =
                reinterpret_cast<T *>(static_cast<char *>(dst->data) + y * dst->rowbytes) + x;
            // A callback error stops the walk at once and takes precedence over iterate_result.
            // That one is returned only after all pixels have run, so a simulated failure still
            // leaves the output written.
            const PF_Err err = pix_fn(refcon, x, y, in, out);
            if (err != PF_Err_NONE) {
                return err;
            }
        }
    }
    return H().iterate_result;
}

// The format call carries no buffer size, so the buffer is taken to hold PF_MAX_RETURN_MSG_LEN + 1
// characters. Longer text is cut and terminated, but the returned length is that of the uncut
// text.
A_long Sprintf(A_char *buffer, const A_char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_RETURN_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

A_char *Strcpy(A_char *dest, const A_char *src) { return std::strcpy(dest, src); }

A_Err Register(AEGP_GlobalRefcon, const A_char *name, AEGP_PluginID *id) {
    H().log.push_back("register");
    H().registered_name = name;
    *id = H().assigned_id;
    return 0;
}

// Scales 0..255 to 0..1, so opaque black becomes alpha 1 and zeros for the colours.
A_Err ColorFromDef(PF_ProgPtr, const PF_ParamDef *def, PF_PixelFloat *out) {
    H().log.push_back("convert");
    *out = PF_PixelFloat{def->u.cd.value.alpha / 255.0f, def->u.cd.value.red / 255.0f,
                         def->u.cd.value.green / 255.0f, def->u.cd.value.blue / 255.0f};
    return PF_Err_NONE;
}

const PF_Iterate8Suite1 S_iterate8 = {Iterate<PF_Pixel, PF_IteratePixel8Func>};
const PF_iterate16Suite1 S_iterate16 = {Iterate<PF_Pixel16, PF_IteratePixel16Func>};
const PF_iterateFloatSuite1 S_iterateFloat = {Iterate<PF_PixelFloat, PF_IteratePixelFloatFunc>};
const PF_ANSICallbacksSuite1 S_ansi = {Sprintf, Strcpy};
const AEGP_UtilitySuite7 S_utility = {Register};
const PF_ColorParamSuite1 S_color = {ColorFromDef};

// The version is ignored. The attempt is logged even when it fails, and the caller's pointer is
// then left null.
SPErr Acquire(const char *name, A_long, const void **suite) {
    H().log.push_back(std::string("acquire ") + name);
    *suite = nullptr;
    if (H().missing_suites.count(name) != 0) {
        return kSPSuiteNotFoundError;
    }
    // A std::string makes the comparisons below go by characters and not by pointer.
    const std::string n = name;
    if (n == kPFIterate8Suite) {
        *suite = &S_iterate8;
    } else if (n == kPFIterate16Suite) {
        *suite = &S_iterate16;
    } else if (n == kPFIterateFloatSuite) {
        *suite = &S_iterateFloat;
    } else if (n == kPFANSISuite) {
        *suite = &S_ansi;
    } else if (n == kAEGPUtilitySuite) {
        *suite = &S_utility;
    } else if (n == kPFColorParamSuite) {
        *suite = &S_color;
    }
    return *suite != nullptr ? kSPNoError : kSPSuiteNotFoundError;
}

// Accepts any name, acquired or not; tests find an imbalance by comparing the log.
SPErr Release(const char *name, A_long) {
    H().log.push_back(std::string("release ") + name);
    return kSPNoError;
}

// Parameter 1 is the slider, set to one enabled key, and every other index gives an opaque black
// colour.
PF_Err CheckoutParam(PF_ProgPtr, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef *def) {
    ++H().checkouts;
    H().checked_out.push_back(index);
    if (index == 1) {
        def->param_type = PF_Param_SLIDER;
        def->u.sd.value = 1;
    } else {
        def->param_type = PF_Param_COLOR;
        def->u.cd.value = PF_Pixel{255, 0, 0, 0};
    }
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr, PF_ParamDef *) {
    ++H().checkins;
    return PF_Err_NONE;
}

PF_Err AddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef *) { return PF_Err_NONE; }

PF_Err CheckoutLayerPixels(PF_ProgPtr, A_long, PF_EffectWorld **world) {
    *world = H().layer_world;
    return PF_Err_NONE;
}

PF_Err CheckoutOutput(PF_ProgPtr, PF_EffectWorld **world) {
    *world = H().output_world;
    return PF_Err_NONE;
}

}  // namespace

FakeHost::FakeHost() {
    current = this;
    // Zeroed first, so callbacks and fields not set below are null or 0.
    std::memset(&in_data, 0, sizeof in_data);
    std::memset(&utils, 0, sizeof utils);
    utils.copy = Copy;
    utils.ansi.sprintf = Sprintf;
    utils.ansi.strcpy = Strcpy;
    basic.AcquireSuite = Acquire;
    basic.ReleaseSuite = Release;
    in_data.inter.checkout_param = CheckoutParam;
    in_data.inter.checkin_param = CheckinParam;
    in_data.inter.add_param = AddParam;
    in_data.utils = &utils;
    in_data.pica_basicP = &basic;
    in_data.time_scale = 1;

    std::memset(&smart_input, 0, sizeof smart_input);
    std::memset(&smart_cb, 0, sizeof smart_cb);
    smart_cb.checkout_layer_pixels = CheckoutLayerPixels;
    smart_cb.checkout_output = CheckoutOutput;
    smart_extra.input = &smart_input;
    smart_extra.cb = &smart_cb;
}

// Leaves no current host, even if another object still exists.
FakeHost::~FakeHost() { current = nullptr; }

// Matches whole entries: "acquire" alone does not count "acquire NAME".
int FakeHost::Count(const std::string &entry) const {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}
