/* The keyer of Keyer.h for C callers (the GEGL operation is C, as GEGL's
 * operation macros are). No function lets an exception out. */
#ifndef SOLVANE_ADAPTERS_SOLVANE_KEYER_H
#define SOLVANE_ADAPTERS_SOLVANE_KEYER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SolvaneKeyer SolvaneKeyer;

/* A keyer for a key list in every form (8-bit and 16-bit hex, floats); null,
 * with a message in why (why_size bytes, always terminated), when the list
 * cannot be read, has more than 100 keys, or memory runs short. */
SolvaneKeyer *SolvaneKeyerCreate(const char *keys, int matte_only, int invert, char *why,
                                 size_t why_size);
void SolvaneKeyerDestroy(SolvaneKeyer *keyer);

/* count RGBA pixels; in and out may be the same. 16-bit values are file
 * levels 0..65535. */
void SolvaneKeyerRgba8(const SolvaneKeyer *keyer, const uint8_t *in, uint8_t *out, size_t count);
void SolvaneKeyerRgba16(const SolvaneKeyer *keyer, const uint16_t *in, uint16_t *out, size_t count);
void SolvaneKeyerRgbaFloat(const SolvaneKeyer *keyer, const float *in, float *out, size_t count);

#ifdef __cplusplus
}
#endif

#endif
