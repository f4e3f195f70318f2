// File names compared as the file system resolves them.
#ifndef PFHOST_CLI_PATHS_H
#define PFHOST_CLI_PATHS_H

#include <filesystem>

namespace cli {

// Absolute, with links and dot segments resolved as far as the path exists;
// lexically normalised when it cannot be resolved.
std::filesystem::path NormalPath(const std::filesystem::path &p);

}  // namespace cli

#endif
