/*
 * Stands between the image library and the command: tidies its error text, opens input files, and
 * maps its value types to storages and back. StorageOfType and TypeOfStorage are inverse for the
 * four storages, while DepthOfStorage goes one way, since half and float both render at 32 bits. A
 * failed open leaves its message with the library until OiioError takes it.
 */
#include "image/oiio_support.h"

#include <algorithm>
#include <sstream>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cli {

std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string LibraryMessage(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(line.begin());
        if (!line.empty()) lines.push_back(line);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool held = false;
        // Of equal lines only the first stays, because a copy counts as held only by an earlier
        // one; without j < i both would drop each other. From "a", "b: a", "a" only "b: a" is
        // left.
        for (std::size_t j = 0; j < lines.size() && !held; ++j)
            held = j != i && lines[j].find(lines[i]) != std::string::npos &&
                   (lines[j] != lines[i] || j < i);
        if (!held) out += (out.empty() ? "" : "; ") + lines[i];
    }
    return out;
}

std::string OiioError(const std::string &fallback) {
    // geterror also clears the pending error, so a second call would give the fallback.
    std::string e = LibraryMessage(OIIO::geterror());
    return e.empty() ? fallback : e;
}

std::unique_ptr<OIIO::ImageInput> OpenAsStored(const std::filesystem::path &path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    return OIIO::ImageInput::open(path.string(), &config);
}

std::optional<Storage> StorageOfType(const OIIO::TypeDesc &t) {
    if (t == OIIO::TypeDesc::UINT8) return Storage::kUint8;
    if (t == OIIO::TypeDesc::UINT16) return Storage::kUint16;
    if (t == OIIO::TypeDesc::HALF) return Storage::kHalf;
    if (t == OIIO::TypeDesc::FLOAT) return Storage::kFloat;
    // Types such as uint32 or double have no storage here.
    return std::nullopt;
}

OIIO::TypeDesc TypeOfStorage(Storage s) {
    switch (s) {
        case Storage::kUint8:
            return OIIO::TypeDesc::UINT8;
        case Storage::kUint16:
            return OIIO::TypeDesc::UINT16;
        case Storage::kHalf:
            return OIIO::TypeDesc::HALF;
        default:
            return OIIO::TypeDesc::FLOAT;
    }
}

pfhost::Depth DepthOfStorage(Storage s) {
    return s == Storage::kUint8    ? pfhost::Depth::k8
           : s == Storage::kUint16 ? pfhost::Depth::k16
                                   : pfhost::Depth::k32;
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace cli
