/* Solvane as a GEGL operation, solvane:keep: the keep rule of core/ on the
 * input buffer in its own type and encoding, so that no conversion touches a
 * value the rule compares. */
#include <stdio.h>
#include <string.h>

#include "SolvaneKeyer.h"

#ifdef GEGL_PROPERTIES

/* The property list is in GEGL's own notation. */
// clang-format off
property_string (keys, "Keys", "#000000")
    description ("Key colours: #RRGGBB, #RRGGBBAA, #RRRRGGGGBBBB, #RRRRGGGGBBBBAAAA or r,g,b,a "
                 "(floats), separated by '+' or spaces; at most 100")
property_boolean (matte_only, "Matte only", FALSE)
    description ("Write the matte as grey, alpha opaque")
property_boolean (invert, "Invert", FALSE)
    description ("Clear the keyed pixels and keep the others")
// clang-format on

#else

#define GEGL_OP_POINT_FILTER
#define GEGL_OP_NAME solvane_keep
#define GEGL_OP_C_SOURCE SolvaneKeep.c

#include "gegl-op.h"

enum Depth { kDepth8, kDepth16, kDepthFloat };

/* What prepare() settled for process(): the keyer of the current properties
 * (null while they cannot be used: buffers then pass through) and the type
 * asked for. */
typedef struct {
    char *keys;
    gboolean matte_only;
    gboolean invert;
    gboolean ready;
    SolvaneKeyer *keyer;
    enum Depth depth;
} KeepState;

static void FreeState(gpointer data) {
    KeepState *state = data;
    SolvaneKeyerDestroy(state->keyer);
    g_free(state->keys);
    g_free(state);
}

static KeepState *StateOf(GeglOperation *operation) {
    KeepState *state = g_object_get_data(G_OBJECT(operation), "solvane-keep");
    if (state == NULL) {
        state = g_new0(KeepState, 1);
        g_object_set_data_full(G_OBJECT(operation), "solvane-keep", state, FreeState);
    }
    return state;
}

/* The RGBA encoding of the input's own TRC and type: "R'G'B'A u8" for an
 * 8-bit perceptual buffer, "RGBA float" for a linear float one. Types other
 * than u8 and u16 are read as float (half exactly). */
static const Babl *FormatFor(const Babl *source, enum Depth *depth) {
    const char *trc = "R'G'B'A";
    const char *type = "float";
    *depth = kDepthFloat;
    if (source != NULL) {
        const char *model = babl_get_name(babl_format_get_model(source));
        if (strchr(model, '~') != NULL)
            trc = "R~G~B~A";
        else if (strchr(model, '\'') == NULL && (model[0] == 'R' || model[0] == 'Y'))
            trc = "RGBA";
        const char *t = babl_get_name(babl_format_get_type(source, 0));
        if (strcmp(t, "u8") == 0) {
            type = "u8";
            *depth = kDepth8;
        } else if (strcmp(t, "u16") == 0) {
            type = "u16";
            *depth = kDepth16;
        }
    }
    char name[64];
    g_snprintf(name, sizeof name, "%s %s", trc, type);
    return babl_format_with_space(name, source);
}

static void prepare(GeglOperation *operation) {
    GeglProperties *o = GEGL_PROPERTIES(operation);
    KeepState *state = StateOf(operation);
    enum Depth depth;
    const Babl *format = FormatFor(gegl_operation_get_source_format(operation, "input"), &depth);
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
    state->depth = depth;

    const char *keys = o->keys != NULL ? o->keys : "";
    if (state->ready && state->keys != NULL && strcmp(state->keys, keys) == 0 &&
        state->matte_only == o->matte_only && state->invert == o->invert)
        return;
    SolvaneKeyerDestroy(state->keyer);
    g_free(state->keys);
    state->keys = g_strdup(keys);
    state->matte_only = o->matte_only;
    state->invert = o->invert;
    state->ready = TRUE;
    char why[512];
    state->keyer = SolvaneKeyerCreate(keys, o->matte_only, o->invert, why, sizeof why);
    /* One message per unusable setting; the buffers pass through unchanged. */
    if (state->keyer == NULL)
        fprintf(stderr, "solvane:keep: keys \"%.60s%s\": %s; the image passes through unchanged\n",
                keys, strlen(keys) > 60 ? "..." : "", why);
}

static gboolean process(GeglOperation *operation, void *in_buf, void *out_buf, glong n_pixels,
                        const GeglRectangle *roi, gint level) {
    (void)roi;
    (void)level;
    const KeepState *state = StateOf(operation);
    const size_t count = (size_t)n_pixels;
    if (state->keyer == NULL) {
        const size_t channel = state->depth == kDepth8 ? 1 : state->depth == kDepth16 ? 2 : 4;
        if (in_buf != out_buf) memmove(out_buf, in_buf, count * 4 * channel);
        return TRUE;
    }
    switch (state->depth) {
        case kDepth8:
            SolvaneKeyerRgba8(state->keyer, in_buf, out_buf, count);
            break;
        case kDepth16:
            SolvaneKeyerRgba16(state->keyer, in_buf, out_buf, count);
            break;
        default:
            SolvaneKeyerRgbaFloat(state->keyer, in_buf, out_buf, count);
            break;
    }
    return TRUE;
}

static void gegl_op_class_init(GeglOpClass *klass) {
    GeglOperationClass *operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationPointFilterClass *point_filter_class = GEGL_OPERATION_POINT_FILTER_CLASS(klass);

    operation_class->prepare = prepare;
    point_filter_class->process = process;

    gegl_operation_class_set_keys(
        operation_class, "name", "solvane:keep", "title", "Solvane: keep key colours", "categories",
        "color", "description",
        "Keeps every pixel whose colour, alpha included, equals one of up to 100 key colours; "
        "every other pixel gets alpha 0 with its colour untouched. 8-bit and 16-bit pixels "
        "match exactly, float ones within 1e-4.",
        NULL);
}

#endif
