/*
 * PF_Host.h - the contract between a compositing host and an effect module.
 *
 * One header, used by both sides: the effect module (effect/, core/) and our
 * own host library (pfhost/). Everything here is plain C so that the layout is
 * the same for every compiler that builds either side. Record layouts are ours;
 * names follow the host's published names.
 *
 * ---------------------------------------------------------------------------
 * Calling convention
 * ---------------------------------------------------------------------------
 * The host calls the module only through the exported function named in the
 * module's property list (normally `entryPointFunc`, see PF_EntryPointFunc),
 * once per command. Every host operation returns a PF_Err; 0 is success.
 * No C++ exception may cross this boundary in either direction: the module
 * turns exceptions into PF_Err_INTERNAL_STRUCT_DAMAGED, and host callbacks
 * never throw.
 *
 * ---------------------------------------------------------------------------
 * Threading contract
 * ---------------------------------------------------------------------------
 * 1. Commands. The host sends the commands of one effect instance one at a
 *    time. It may run commands of *different* instances (for example frames of
 *    a sequence, each with its own PF_InData) on different threads at the same
 *    time. A module must therefore keep no per-command state in globals; the
 *    only global a module may write is what it writes during
 *    PF_Cmd_GLOBAL_SETUP, which the host completes before any other command.
 * 2. Callbacks and suites. Every callback in PF_InData, PF_UtilCallbacks, the
 *    smart-render callbacks and every suite function must be called on the
 *    thread that the host used to deliver the current command, and only while
 *    that command runs. SPBasicSuite::AcquireSuite/ReleaseSuite follow the
 *    same rule.
 * 3. Iterate. The iterate suites (PF_Iterate8Suite1, PF_iterate16Suite1,
 *    PF_iterateFloatSuite1) may call the pixel function for different pixels
 *    at the same time, on threads of the host's choosing, in any order. Each
 *    pixel of the area is visited exactly once. A pixel function:
 *      - may read its refcon, which the caller has completely written before
 *        calling iterate and does not change until iterate returns;
 *      - may read the source pixel it is handed (and any source pixel);
 *      - may write only the destination pixel it is handed;
 *      - must not call any host callback or suite function;
 *      - must not throw.
 *    The first non-zero PF_Err returned by a pixel function becomes the result
 *    of iterate; the host may stop early after it.
 *
 * ---------------------------------------------------------------------------
 * Image worlds and the stride rule
 * ---------------------------------------------------------------------------
 * A PF_LayerDef (alias PF_EffectWorld) is owned by the host. Pixels are ARGB,
 * channel order alpha, red, green, blue. Row y starts at
 *     (char *)data + y * rowbytes
 * and `rowbytes` MAY EXCEED width * sizeof(pixel): rows can be padded, and the
 * padding belongs to the host. Never assume rows are contiguous; always step by
 * rowbytes. rowbytes is never smaller than width * sizeof(pixel).
 * 16-bit channels run from 0 to PF_MAX_CHAN16 (32768), not to 65535.
 * Float channels are nominally 0.0 to 1.0 but may hold any value.
 */
#ifndef PF_HOST_H
#define PF_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types ------------------------------------------------------- */

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
typedef uint8_t A_Boolean;
typedef int32_t A_Err;
typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_WorldFlags;
typedef A_long PF_ChannelMask;
typedef A_long SPErr;

/* Opaque reference of one effect instance, owned by the host. */
typedef struct PF_ProgressInfo *PF_ProgPtr;

/* ---- Error codes -------------------------------------------------------- */

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
    PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518
};

enum { kSPNoError = 0, kSPSuiteNotFoundError = 0x53214e46 /* 'S!NF' */ };

/* ---- Commands ----------------------------------------------------------- */

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24
};

/* ---- Versions and flags ------------------------------------------------- */

enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

/* Packed version: build bits 0-8, stage 9-10, fix 11-14, minor 15-18, major 19-21. */
#define PF_VERSION(MAJOR, MINOR, BUG, STAGE, BUILD)                                   \
    ((A_u_long)((((A_u_long)(MAJOR)&0x7u) << 19) | (((A_u_long)(MINOR)&0xFu) << 15) | \
                (((A_u_long)(BUG)&0xFu) << 11) | (((A_u_long)(STAGE)&0x3u) << 9) |    \
                ((A_u_long)(BUILD)&0x1FFu)))

enum {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_USE_OUTPUT_EXTENT = 1 << 6,
    PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25
};

enum {
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12
};

enum { PF_WorldFlag_DEEP = 1 << 0, PF_WorldFlag_WRITEABLE = 1 << 1 };

enum { PF_Param_RESERVED = -1, PF_Param_LAYER = 0, PF_Param_SLIDER = 1, PF_Param_COLOR = 5 };

enum { PF_ParamFlag_SUPERVISE = 1 << 6 };

enum { PF_MAX_CHAN8 = 255, PF_MAX_CHAN16 = 32768 };

/* How the pixels of a world are stored. Set by the host; informational for
 * effects, which know the depth from the command (bitdepth or world_flags). */
typedef enum {
    PF_PixelFormat_ARGB32 = 0, /* PF_Pixel, 4 bytes */
    PF_PixelFormat_ARGB64 = 1, /* PF_Pixel16, 8 bytes */
    PF_PixelFormat_ARGB128 = 2 /* PF_PixelFloat, 16 bytes */
} PF_PixelFormat;

/* ---- Pixels and rectangles ---------------------------------------------- */

typedef struct PF_Pixel {
    A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

typedef struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
} PF_Pixel16;

typedef float PF_FpShort;
typedef struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;
typedef PF_PixelFloat PF_Pixel32;

typedef struct PF_LRect {
    A_long left, top, right, bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;

/* ---- Image world -------------------------------------------------------- */

typedef struct PF_LayerDef {
    void *reserved0; /* host-private; effects leave it alone */
    PF_WorldFlags world_flags;
    void *data;      /* first pixel of row 0 */
    A_long rowbytes; /* bytes from one row to the next; >= width * pixel size */
    A_long width;
    A_long height;
    PF_LRect extent_hint; /* area that needs rendering, in world coordinates */
    A_long pixel_format;  /* a PF_PixelFormat */
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

/* ---- Parameters --------------------------------------------------------- */

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_SLIDER_TEXT_LEN = 31 };

typedef struct PF_SliderDef {
    A_long value;
    A_char value_str[PF_MAX_SLIDER_TEXT_LEN + 1];
    A_char value_desc[PF_MAX_SLIDER_TEXT_LEN + 1];
    A_long valid_min, valid_max;
    A_long slider_min, slider_max;
    A_long dephault;
} PF_SliderDef;

typedef struct PF_ColorDef {
    PF_Pixel value; /* 8-bit view of the colour: float value rounded and clamped */
    PF_Pixel dephault;
} PF_ColorDef;

typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_ColorDef cd;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    void *host_reserved; /* host-private tag of a checked-out or host-owned record */
    A_long id;
    PF_ParamType param_type;
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long ui_flags;
    A_short ui_width, ui_height;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef **PF_ParamList;

/* ---- Callbacks in PF_InData ---------------------------------------------- */

typedef struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef *param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef *param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef *def);
} PF_InteractCallbacks;

/* The ANSI routines; also published as "PF ANSI Suite" version 1. */
typedef struct PF_ANSICallbacks {
    A_long (*sprintf)(A_char *buffer, const A_char *format, ...);
    A_char *(*strcpy)(A_char *dest, const A_char *src);
} PF_ANSICallbacks;

typedef struct PF_UtilCallbacks {
    /* Copies src onto dst. With null rectangles the whole of src is copied to
     * the same position in dst (the common area of both worlds). */
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *src_r,
                   PF_Rect *dst_r);
    PF_ANSICallbacks ansi;
} PF_UtilCallbacks;

/* ---- The basic suite ----------------------------------------------------- */

typedef struct SPBasicSuite {
    /* On success stores the suite's function table in *suite and returns 0.
     * On failure returns non-zero and stores null. */
    SPErr (*AcquireSuite)(const char *name, A_long version, const void **suite);
    SPErr (*ReleaseSuite)(const char *name, A_long version);
} SPBasicSuite;

/* ---- PF_InData / PF_OutData --------------------------------------------- */

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks *utils;
    PF_ProgPtr effect_ref;
    A_long version_major, version_minor; /* effect interface version of the host */
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_u_long time_scale;
    A_long width, height; /* layer size */
    PF_LRect extent_hint;
    SPBasicSuite *pica_basicP;
    A_long appl_id;
} PF_InData;

enum { PF_MAX_RETURN_MSG_LEN = 255 };

typedef struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    void *global_data;
    A_long num_params;
    void *sequence_data;
    A_long flat_sdata_size;
    void *frame_data;
    A_long width, height;
    PF_OutFlags out_flags;
    PF_OutFlags2 out_flags2;
    A_char return_msg[PF_MAX_RETURN_MSG_LEN + 1];
} PF_OutData;

/* ---- Smart render -------------------------------------------------------- */

typedef struct PF_RenderRequest {
    PF_LRect rect;
    A_long field;
    PF_ChannelMask channel_mask;
    A_Boolean preserve_rgb_of_zero_alpha;
    A_char unused[3];
    A_long reserved[4];
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    A_long solid;
    A_long ref_width, ref_height;
    A_long reserved[4];
} PF_CheckoutResult;

typedef struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    A_short reserved;
} PF_PreRenderInput;

typedef struct PF_PreRenderOutput {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    A_Boolean solid;
    A_Boolean reserved;
    A_short flags;
    void *pre_render_data;
    void (*delete_pre_render_data_func)(void *pre_render_data);
} PF_PreRenderOutput;

typedef struct PF_PreRenderCallbacks {
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                             const PF_RenderRequest *req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult *checkout_result);
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    PF_PreRenderInput *input;
    PF_PreRenderOutput *output;
    PF_PreRenderCallbacks *cb;
} PF_PreRenderExtra;

typedef struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    A_short reserved;
    void *pre_render_data;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderCallbacks {
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL,
                                    PF_EffectWorld **pixels);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld **output);
} PF_SmartRenderCallbacks;

typedef struct PF_SmartRenderExtra {
    PF_SmartRenderInput *input;
    PF_SmartRenderCallbacks *cb;
} PF_SmartRenderExtra;

/* ---- Effect suites ------------------------------------------------------- */

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1
typedef struct PF_ANSICallbacksSuite1 {
    A_long (*sprintf)(A_char *buffer, const A_char *format, ...);
    A_char *(*strcpy)(A_char *dest, const A_char *src);
} PF_ANSICallbacksSuite1;

typedef PF_Err (*PF_IteratePixel8Func)(void *refcon, A_long x, A_long y, PF_Pixel *in,
                                       PF_Pixel *out);
typedef PF_Err (*PF_IteratePixel16Func)(void *refcon, A_long x, A_long y, PF_Pixel16 *in,
                                        PF_Pixel16 *out);
typedef PF_Err (*PF_IteratePixelFloatFunc)(void *refcon, A_long x, A_long y, PF_PixelFloat *in,
                                           PF_PixelFloat *out);

/* iterate: calls pix_fn once for every pixel of `area` (null: the whole of
 * dst), handing it the source pixel at the same position (null when src is
 * null) and the destination pixel. progress_base/progress_final describe the
 * share of the command's progress that this call covers. See the threading
 * contract above. */
#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
typedef struct PF_Iterate8Suite1 {
    PF_Err (*iterate)(PF_InData *in_data, A_long progress_base, A_long progress_final,
                      PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                      PF_IteratePixel8Func pix_fn, PF_EffectWorld *dst);
} PF_Iterate8Suite1;

#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion1 1
typedef struct PF_iterate16Suite1 {
    PF_Err (*iterate)(PF_InData *in_data, A_long progress_base, A_long progress_final,
                      PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                      PF_IteratePixel16Func pix_fn, PF_EffectWorld *dst);
} PF_iterate16Suite1;

#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1
typedef struct PF_iterateFloatSuite1 {
    PF_Err (*iterate)(PF_InData *in_data, A_long progress_base, A_long progress_final,
                      PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                      PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld *dst);
} PF_iterateFloatSuite1;

#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1
typedef struct PF_ColorParamSuite1 {
    /* The colour of a colour parameter record as float ARGB, exactly as the
     * host stores it (values outside 0..1 included). */
    PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref,
                                                   const PF_ParamDef *color_def,
                                                   PF_PixelFloat *fp_color);
} PF_ColorParamSuite1;

/* ---- Project-stream (AEGP) suites ---------------------------------------- */

typedef A_long AEGP_PluginID;
typedef void *AEGP_GlobalRefcon;
/* The handle tags keep the ABI's spelling. */
/* NOLINTBEGIN(bugprone-reserved-identifier) */
typedef struct _AEGP_LayerH *AEGP_LayerH;
typedef struct _AEGP_EffectRefH *AEGP_EffectRefH;
typedef struct _AEGP_StreamRefH *AEGP_StreamRefH;
/* NOLINTEND(bugprone-reserved-identifier) */
typedef A_long AEGP_LTimeMode;
typedef A_long AEGP_DynStreamFlags;

enum { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };
enum {
    AEGP_DynStreamFlag_ACTIVE_EYEBALL = 1 << 0,
    AEGP_DynStreamFlag_HIDDEN = 1 << 1,
    AEGP_DynStreamFlag_DISABLED = 1 << 2
};

typedef struct A_Time {
    A_long value;
    A_u_long scale;
} A_Time;

typedef struct AEGP_ColorVal {
    double alphaF, redF, greenF, blueF;
} AEGP_ColorVal;

typedef union AEGP_StreamVal2 {
    double one_d;
    AEGP_ColorVal color;
} AEGP_StreamVal2;

typedef struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
} AEGP_StreamValue2;

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion7 7
typedef struct AEGP_UtilitySuite7 {
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char *plugin_name,
                                   AEGP_PluginID *plugin_id);
} AEGP_UtilitySuite7;

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
typedef struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH *layer);
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH *effect);
} AEGP_PFInterfaceSuite1;

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion11 11
typedef struct AEGP_LayerSuite11 {
    A_Err (*AEGP_GetLayerCurrentTime)(AEGP_LayerH layer, AEGP_LTimeMode time_mode,
                                      A_Time *curr_time);
} AEGP_LayerSuite11;

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion7 7
typedef struct AEGP_StreamSuite7 {
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                            PF_ParamIndex param_index, AEGP_StreamRefH *stream);
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                    AEGP_LTimeMode time_mode, const A_Time *time,
                                    A_Boolean pre_expression, AEGP_StreamValue2 *value);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2 *value);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
} AEGP_StreamSuite7;

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion2 2
typedef struct AEGP_DynamicStreamSuite2 {
    A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH stream, AEGP_DynStreamFlags *flags);
    A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag,
                                       A_Boolean undoable, A_Boolean set);
} AEGP_DynamicStreamSuite2;

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion3 3
typedef struct AEGP_EffectSuite3 {
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
} AEGP_EffectSuite3;

/* ---- The entry point ------------------------------------------------------ */

/* The one function a module exports. `params` is used by PF_Cmd_RENDER only,
 * `output` likewise; `extra` is a PF_PreRenderExtra for PF_Cmd_SMART_PRE_RENDER
 * and a PF_SmartRenderExtra for PF_Cmd_SMART_RENDER. Unused arguments may be
 * null. */
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                                    PF_ParamDef *params[], PF_LayerDef *output, void *extra);

#define PF_ENTRY_POINT_NAME "entryPointFunc"

#ifdef __cplusplus
}
#endif

#endif /* PF_HOST_H */
