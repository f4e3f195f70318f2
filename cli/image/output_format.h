// The formats the command writes, and what each can hold.
#ifndef PFHOST_CLI_OUTPUT_FORMAT_H
#define PFHOST_CLI_OUTPUT_FORMAT_H

#include "image/pixel_convert.h"

#include <filesystem>
#include <string>

namespace cli {

// The storages each writable format holds, and whether its channels may
// differ in storage.
struct FormatInfo {
    const char *name;
    const char *label;
    bool u8, u16, half, f32;
    bool per_channel, tiles;
    bool Holds(Storage s) const {
        switch (s) {
            case Storage::kUint8:
                return u8;
            case Storage::kUint16:
                return u16;
            case Storage::kHalf:
                return half;
            default:
                return f32;
        }
    }
};
// The format a path is written in; UsageError for a format not listed.
const FormatInfo &OutputFormat(const std::filesystem::path &path);

// Compressions that do not give back the values they were given.
// pxr24 rounds float to 24 bits but keeps half as it is.
bool IsLossy(const std::string &format, const std::string &compression, bool any_float);

}  // namespace cli

#endif
