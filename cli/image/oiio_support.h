// The image library's words and types, as the reader and the writer of image
// files both use them.
#ifndef PFHOST_CLI_OIIO_SUPPORT_H
#define PFHOST_CLI_OIIO_SUPPORT_H

#include "image/pixel_convert.h"

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace cli {

// The text with its line breaks as spaces and no trailing space.
std::string OneLine(std::string s);

// The image library's error text, which may hold the same error several
// times over as each layer adds its own words ("Read error: hit end of file",
// then "PNG read error: IDAT: Read error: hit end of file"): each line once,
// a line another one already holds left out, in one line.
std::string LibraryMessage(const std::string &text);

// The library's pending global error, as LibraryMessage gives it, or
// `fallback` when there is none.
std::string OiioError(const std::string &fallback);

// The file opened for reading with its values as stored: no association of
// colour with alpha on the way in. Null when the library cannot open it (its
// error then pending, for OiioError).
std::unique_ptr<OIIO::ImageInput> OpenAsStored(const std::filesystem::path &path);

std::optional<Storage> StorageOfType(const OIIO::TypeDesc &t);
OIIO::TypeDesc TypeOfStorage(Storage s);
// The render depth that holds every value of a storage.
pfhost::Depth DepthOfStorage(Storage s);

template <class C>
OIIO::TypeDesc TypeOfChannel() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return OIIO::TypeDesc::UINT8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return OIIO::TypeDesc::UINT16;
    else
        return OIIO::TypeDesc::FLOAT;
}

// The readers' buffers (OpenEXR keeps two per thread) are freed once the file
// is closed, but glibc keeps freed blocks of that size in its per-thread heaps,
// where they would sit beside the render's two frames. Hand them back.
void ReturnFreedMemory();

}  // namespace cli

#endif
