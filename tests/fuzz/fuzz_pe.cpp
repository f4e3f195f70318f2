// The PE reader on any bytes: a damaged image raises std::runtime_error
// naming the place, never anything else, and what it decodes lies within the
// file.
#include "pe_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "fuzz_pe: %s\n", what);
    std::abort();
}

template <typename F>
void Decode(F &&f) {
    try {
        f();
    } catch (const std::runtime_error &e) {
        if (std::string(e.what()).empty()) Fail("rejected without a reason");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    Decode([&] {
        const pe::PeImage image = pe::PeImage::Parse(std::move(bytes));
        // Names may share bytes (many entries can point at one string), so
        // each is bounded by the file, not their sum.
        Decode([&] {
            const pe::ExportTable exports = image.Exports();
            if (exports.dll_name.size() > size) Fail("export DLL name longer than the file");
            if (exports.names.size() > exports.function_count && exports.function_count == 0) {
                Fail("named exports without an address table");
            }
            for (const auto &n : exports.names) {
                if (n.size() > size) Fail("export name longer than the file");
            }
        });
        Decode([&] {
            for (const auto &dll : image.Imports()) {
                if (dll.name.size() > size) Fail("import DLL name longer than the file");
                for (const auto &f : dll.functions) {
                    if (f.size() > size) Fail("import name longer than the file");
                }
            }
        });
        Decode([&] {
            for (const auto &r : image.Resources()) {
                if (r.data.size() > size) Fail("resource larger than the file");
            }
        });
    });
    return 0;
}
