// A tiny effect module for testing the host: its own property list in the
// ".pipl" section and an entry point whose name comes from that list. It uses
// the ABI only, the way any module would.
//
// Compile definitions:
//   FAKE_LISTED_VERSION    eVER in the property list
//   FAKE_REPORTED_VERSION  my_version reported at global setup
#include <PF_Host.h>

#include <cstring>

#ifndef FAKE_LISTED_VERSION
// The number written as eVER in the property list. It can be set on the compiler command line;
// this value applies only when the build gives none.
#define FAKE_LISTED_VERSION 0x41800u
#endif
#ifndef FAKE_REPORTED_VERSION
// Follows the listed version unless set separately, so a default build agrees with itself and a
// build that sets only this one reports something other than it lists.
#define FAKE_REPORTED_VERSION FAKE_LISTED_VERSION
#endif

// Spells a 32-bit value as four array elements, lowest byte first: 0x41800u becomes 0x00, 0x18,
// 0x04, 0x00.
#define FAKE_LE32(v)                                                                       \
    static_cast<unsigned char>((v)&0xFFu), static_cast<unsigned char>(((v) >> 8) & 0xFFu), \
        static_cast<unsigned char>(((v) >> 16) & 0xFFu),                                   \
        static_cast<unsigned char>(((v) >> 24) & 0xFFu)
// Emits the four characters in reverse, so a little-endian 32-bit read puts the first character in
// the top byte.
#define FAKE_CODE(a, b, c, d) d, c, b, a
// The 16-byte head of a property: vendor, key, a zero word and the length. The data must follow by
// hand and be filled up to a multiple of four bytes.
#define FAKE_PROP(a, b, c, d, length) \
    FAKE_CODE('8', 'B', 'I', 'M'), FAKE_CODE(a, b, c, d), FAKE_LE32(0u), FAKE_LE32(length)

namespace {

// Reported at global setup. The property list holds its own literals for eGLO and eGL2, so a
// change here does not reach them.
constexpr A_long kOutFlags = PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_USE_OUTPUT_EXTENT;
constexpr A_long kOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;

// Filled in by the registration at global setup and passed by UpdateUi to the calls that want a
// plug-in id, so global setup has to run first.
AEGP_PluginID S_id = 0;

// The parameter values for one render. It sits on the render command's stack and goes to the pixel
// functions by pointer; they only read it.
struct Refcon {
    A_long slider;
    PF_PixelFloat color;
};

// out = in, with red holding the slider and green the colour's red channel
// (scaled to the depth).
template <class P, int MAX>
PF_Err Pixel(void *refcon, A_long, A_long, P *in, P *out) {
    const auto *r = static_cast<const Refcon *>(refcon);
    *out = *in;
    out->red = static_cast<decltype(out->red)>(r->slider);
    // Adding 0.5 before the cast rounds to nearest. A red of 0.2 gives 51 at 8 bits (51.5 cut) and
    // 6554 at 16 bits (6554.1 cut).
    out->green = static_cast<decltype(out->green)>(r->color.red * MAX + 0.5f);
    return PF_Err_NONE;
}

// The float form scales nothing: a slider of 3 is stored as 3.0, beyond the usual 0 to 1 range,
// and the colour's red goes in as it is.
PF_Err PixelF(void *refcon, A_long, A_long, PF_PixelFloat *in, PF_PixelFloat *out) {
    const auto *r = static_cast<const Refcon *>(refcon);
    *out = *in;
    out->red = static_cast<float>(r->slider);
    out->green = r->color.red;
    return PF_Err_NONE;
}

// Returns null when the host offers no suite table or refuses the suite. After a non-null result
// the caller must release the suite with the same name and version.
template <class T>
const T *Suite(PF_InData *in_data, const char *name, A_long version) {
    const void *suite = nullptr;
    if (in_data->pica_basicP == nullptr ||
        in_data->pica_basicP->AcquireSuite(name, version, &suite) != kSPNoError) {
        return nullptr;
    }
    return static_cast<const T *>(suite);
}

// Shared by the legacy and smart renders. It copies the whole input first and then iterates over
// the output's extent hint, so pixels outside the hint keep the input's values.
PF_Err KeyFrame(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output, Refcon *refcon,
                int depth) {
    PF_Err err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    if (err != PF_Err_NONE) {
        return err;
    }
    const PF_LRect *area = &output->extent_hint;
    // Passed to iterate as the end of its progress count; the pixels visited are set by the area,
    // not by this.
    const A_long rows = area->bottom - area->top;
    if (depth == 8) {
        auto *s = Suite<PF_Iterate8Suite1>(in_data, kPFIterate8Suite, 1);
        if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        err = s->iterate(in_data, 0, rows, input, area, refcon, Pixel<PF_Pixel8, 255>, output);
        in_data->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
    } else if (depth == 16) {
        auto *s = Suite<PF_iterate16Suite1>(in_data, kPFIterate16Suite, 1);
        if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        err = s->iterate(in_data, 0, rows, input, area, refcon, Pixel<PF_Pixel16, 32768>, output);
        in_data->pica_basicP->ReleaseSuite(kPFIterate16Suite, 1);
    } else {
        // Any depth other than 8 or 16 is taken as float.
        auto *s = Suite<PF_iterateFloatSuite1>(in_data, kPFIterateFloatSuite, 1);
        if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        err = s->iterate(in_data, 0, rows, input, area, refcon, PixelF, output);
        in_data->pica_basicP->ReleaseSuite(kPFIterateFloatSuite, 1);
    }
    return err;
}

// Asks the host for the colour parameter's floating-point value, so the pixel functions start from
// the same colour at every depth.
PF_Err FloatColor(PF_InData *in_data, const PF_ParamDef *def, PF_PixelFloat *color) {
    auto *s = Suite<PF_ColorParamSuite1>(in_data, kPFColorParamSuite, 1);
    if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = s->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, def, color);
    in_data->pica_basicP->ReleaseSuite(kPFColorParamSuite, 1);
    return err;
}

PF_Err SmartRender(PF_InData *in_data, PF_SmartRenderExtra *extra) {
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
    // Id 0 is the checkout id that the pre-render command gave when it checked out the input
    // layer; the two must match.
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (err != PF_Err_NONE) return err;
    // Both start zeroed, so the slider value read below is defined even if its checkout failed.
    PF_ParamDef slider{};
    PF_ParamDef color{};
    err = in_data->inter.checkout_param(in_data->effect_ref, 1, in_data->current_time,
                                        in_data->time_step, in_data->time_scale, &slider);
    if (err == PF_Err_NONE)
        err = in_data->inter.checkout_param(in_data->effect_ref, 2, in_data->current_time,
                                            in_data->time_step, in_data->time_scale, &color);
    Refcon refcon{slider.u.sd.value, {}};
    if (err == PF_Err_NONE) err = FloatColor(in_data, &color, &refcon.color);
    // The parameters can go back before the pixels are made, because the refcon already holds the
    // values taken from them.
    in_data->inter.checkin_param(in_data->effect_ref, &slider);
    in_data->inter.checkin_param(in_data->effect_ref, &color);
    if (err == PF_Err_NONE) err = KeyFrame(in_data, input, output, &refcon, extra->input->bitdepth);
    return err;
}

// Hides the colour parameter while the slider is below 2 and shows it otherwise: the default of 3
// shows it, 1 hides it. It goes through the AEGP suites, from effect to layer time to parameter
// streams.
PF_Err UpdateUi(PF_InData *in_data) {
    auto *pfi = Suite<AEGP_PFInterfaceSuite1>(in_data, kAEGPPFInterfaceSuite, 1);
    auto *layers = Suite<AEGP_LayerSuite11>(in_data, kAEGPLayerSuite, 11);
    auto *streams = Suite<AEGP_StreamSuite7>(in_data, kAEGPStreamSuite, 7);
    auto *dyn = Suite<AEGP_DynamicStreamSuite2>(in_data, kAEGPDynamicStreamSuite, 2);
    auto *effects = Suite<AEGP_EffectSuite3>(in_data, kAEGPEffectSuite, 3);
    PF_Err err = PF_Err_NONE;
    AEGP_LayerH layer = nullptr;
    AEGP_EffectRefH effect = nullptr;
    // The suites are checked together, after all the requests, so that the release loop at the end
    // also covers the case where only some were obtained.
    if (!pfi || !layers || !streams || !dyn || !effects) {
        err = PF_Err_BAD_CALLBACK_PARAM;
    } else if ((err = pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer)) == PF_Err_NONE &&
               layer != nullptr &&
               (err = pfi->AEGP_GetNewEffectForEffect(S_id, in_data->effect_ref, &effect)) ==
                   PF_Err_NONE &&
               effect != nullptr) {
        A_Time time{};
        // The time is asked for in layer time because the stream value below is read in that same
        // mode.
        err = layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &time);
        AEGP_StreamRefH stream = nullptr;
        // Stays 0 if the slider's stream cannot be read, which counts as below 2.
        double value = 0;
        if (err == PF_Err_NONE &&
            streams->AEGP_GetNewEffectStreamByIndex(S_id, effect, 1, &stream) == PF_Err_NONE &&
            stream != nullptr) {
            AEGP_StreamValue2 v{};
            if (streams->AEGP_GetNewStreamValue(S_id, stream, AEGP_LTimeMode_LayerTime, &time, 0,
                                                &v) == PF_Err_NONE) {
                value = v.val.one_d;
                // The value is disposed of before the stream it came from, and both before the
                // effect reference.
                streams->AEGP_DisposeStreamValue(&v);
            }
            streams->AEGP_DisposeStream(stream);
        }
        AEGP_StreamRefH colour = nullptr;
        if (err == PF_Err_NONE &&
            streams->AEGP_GetNewEffectStreamByIndex(S_id, effect, 2, &colour) == PF_Err_NONE &&
            colour != nullptr) {
            AEGP_DynStreamFlags flags = 0;
            err = dyn->AEGP_GetDynamicStreamFlags(colour, &flags);
            if (err == PF_Err_NONE)
                err = dyn->AEGP_SetDynamicStreamFlag(colour, AEGP_DynStreamFlag_HIDDEN, 0,
                                                     value < 2.0 ? 1 : 0);
            streams->AEGP_DisposeStream(colour);
        }
        const PF_Err dispose = effects->AEGP_DisposeEffect(effect);
        // An earlier error wins; the result of the disposal is returned only when nothing failed
        // before it.
        if (err == PF_Err_NONE) err = dispose;
    }
    // These three arrays run in parallel: a suite's name, pointer and version must share an index,
    // and the loop count must follow their length.
    const char *names[] = {kAEGPPFInterfaceSuite, kAEGPLayerSuite, kAEGPStreamSuite,
                           kAEGPDynamicStreamSuite, kAEGPEffectSuite};
    const void *got[] = {pfi, layers, streams, dyn, effects};
    const A_long versions[] = {1, 11, 7, 2, 3};
    for (int i = 0; i < 5; ++i) {
        if (got[i] != nullptr) in_data->pica_basicP->ReleaseSuite(names[i], versions[i]);
    }
    return err;
}

}  // namespace

// Nothing in the code refers to these bytes, so the "used" attribute keeps the compiler from
// dropping them. After the two leading bytes and a zero word comes the property count, 9, which
// must change with the entries.
extern "C" __attribute__((section(".pipl"), used)) const unsigned char kFakePipl[] = {
    1,
    0,
    FAKE_LE32(0u),
    FAKE_LE32(9u),
    FAKE_PROP('k', 'i', 'n', 'd', 4u),
    FAKE_CODE('e', 'F', 'K', 'T'),
    FAKE_PROP('n', 'a', 'm', 'e', 8u),
    4,
    'F',
    'a',
    'k',
    'e',
    0,
    0,
    0,
    FAKE_PROP('c', 'a', 't', 'g', 8u),
    5,
    'T',
    'e',
    's',
    't',
    's',
    0,
    0,
    FAKE_PROP('w', 'x', '8', '6', 12u),
    'f',
    'a',
    'k',
    'e',
    'E',
    'n',
    't',
    'r',
    'y',
    0,
    0,
    0,
    FAKE_PROP('e', 'V', 'E', 'R', 4u),
    FAKE_LE32(FAKE_LISTED_VERSION),
    FAKE_PROP('e', 'I', 'N', 'F', 2u),
    0,
    0,
    0,
    0,
    FAKE_PROP('e', 'G', 'L', 'O', 4u),
    FAKE_LE32(0x02000040u),
    FAKE_PROP('e', 'G', 'L', '2', 4u),
    FAKE_LE32(0x1400u),
    // The match name comes last here: the host looks properties up by key.
    FAKE_PROP('e', 'M', 'N', 'A', 12u),
    11,
    'P',
    'F',
    'H',
    'o',
    's',
    't',
    ' ',
    'F',
    'a',
    'k',
    'e',
};
// The 10-byte header and then each property as 16 bytes of head plus padded data, 214 in all. For
// example, "fakeEntry" takes 9 characters and 3 zeros, so 16 + 12 = 28.
static_assert(sizeof kFakePipl == 10 + 20 + 24 + 24 + 28 + 20 + 20 + 20 + 20 + 28);

// Exported with C linkage because it is found by name: the wx86 property spells it, so renaming
// one means renaming the other.
extern "C" __attribute__((visibility("default"))) PF_Err fakeEntry(PF_Cmd cmd, PF_InData *in_data,
                                                                   PF_OutData *out_data,
                                                                   PF_ParamDef *params[],
                                                                   PF_LayerDef *output,
                                                                   void *extra) {
    switch (cmd) {
        case PF_Cmd_GLOBAL_SETUP: {
            out_data->my_version = FAKE_REPORTED_VERSION;
            out_data->out_flags = kOutFlags;
            out_data->out_flags2 = kOutFlags2;
            auto *util = Suite<AEGP_UtilitySuite7>(in_data, kAEGPUtilitySuite, 7);
            if (util == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            util->AEGP_RegisterWithAEGP(nullptr, "Fake", &S_id);
            in_data->pica_basicP->ReleaseSuite(kAEGPUtilitySuite, 7);
            return PF_Err_NONE;
        }
        // Adds the slider as parameter 1 and the colour as parameter 2; the renders and UpdateUi
        // rely on these indexes.
        case PF_Cmd_PARAMS_SETUP: {
            PF_ParamDef def{};
            def.param_type = PF_Param_SLIDER;
            // Supervision makes the host send the user-changed command when the slider moves,
            // which leads to UpdateUi.
            def.flags = PF_ParamFlag_SUPERVISE;
            in_data->utils->ansi.strcpy(def.name, "Amount");
            // The minimums stay at zero from the initialisation, so the slider runs from 0 to 10.
            def.u.sd.valid_max = def.u.sd.slider_max = 10;
            def.u.sd.value = def.u.sd.dephault = 3;
            def.id = 1;
            PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
            if (err != PF_Err_NONE) return err;
            // Starts afresh so that the slider's supervise flag and union contents do not carry
            // over into the colour.
            def = PF_ParamDef{};
            def.param_type = PF_Param_COLOR;
            in_data->utils->ansi.strcpy(def.name, "Key");
            // The order is alpha, red, green, blue: opaque, with red 51, or 0.2 of full scale.
            def.u.cd.value = def.u.cd.dephault = PF_Pixel{255, 51, 102, 153};
            def.id = 2;
            err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
            if (err != PF_Err_NONE) return err;
            // Counts the input layer, which is parameter 0 and is not added here.
            out_data->num_params = 3;
            return PF_Err_NONE;
        }
        case PF_Cmd_ABOUT: {
            auto *ansi = Suite<PF_ANSICallbacksSuite1>(in_data, kPFANSISuite, 1);
            if (ansi == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            // Mixes string and integer arguments through the host's own sprintf, giving "Fake v7",
            // a carriage return and "A test module."
            ansi->sprintf(out_data->return_msg, "%s v%d\r%s", "Fake", 7, "A test module.");
            in_data->pica_basicP->ReleaseSuite(kPFANSISuite, 1);
            return PF_Err_NONE;
        }
        case PF_Cmd_SMART_PRE_RENDER: {
            auto *pre = static_cast<PF_PreRenderExtra *>(extra);
            PF_CheckoutResult result{};
            const PF_Err err = pre->cb->checkout_layer(
                in_data->effect_ref, 0, 0, &pre->input->output_request, in_data->current_time,
                in_data->time_step, in_data->time_scale, &result);
            // The input's rectangles become the output's, since the effect never reaches beyond
            // its source pixel.
            pre->output->result_rect = result.result_rect;
            pre->output->max_result_rect = result.max_result_rect;
            return err;
        }
        case PF_Cmd_SMART_RENDER:
            return SmartRender(in_data, static_cast<PF_SmartRenderExtra *>(extra));
        case PF_Cmd_RENDER: {
            Refcon refcon{params[1]->u.sd.value, {}};
            const PF_Err err = FloatColor(in_data, params[2], &refcon.color);
            if (err != PF_Err_NONE) return err;
            // The legacy command tells just deep from 8-bit worlds, so float frames come through
            // the smart render.
            return KeyFrame(in_data, &params[0]->u.ld, output, &refcon,
                            (output->world_flags & PF_WorldFlag_DEEP) ? 16 : 8);
        }
        case PF_Cmd_USER_CHANGED_PARAM:
        case PF_Cmd_UPDATE_PARAMS_UI:
            return UpdateUi(in_data);
        case 100: {  // acquires a suite and never releases it
            const void *suite = nullptr;
            return in_data->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite);
        }
        case 101:
            // An int is not a std::exception, so a handler for that type would not catch it.
            throw 42;  // a module that lets an exception out
        default:
            return PF_Err_NONE;
    }
}
