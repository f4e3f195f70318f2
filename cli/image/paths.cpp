/*
 * Resolves paths through error codes, so a file system failure gives a fallback.
 */
#include "image/paths.h"

namespace cli {
namespace fs = std::filesystem;

fs::path NormalPath(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace cli
