// What libtiff's own records say of a TIFF's first image: whether every
// strip or tile lies inside the file and, uncompressed, holds every byte its
// rows need. OpenImageIO 2.4 reads such a strip cut short without an error.
#ifndef PFHOST_CLI_TIFF_EXTENT_H
#define PFHOST_CLI_TIFF_EXTENT_H

#include <filesystem>
#include <optional>

namespace cli {

// nullopt where libtiff cannot open the file (the image library's read
// decides then).
std::optional<bool> TiffStripsInFile(const std::filesystem::path &path);

}  // namespace cli

#endif
