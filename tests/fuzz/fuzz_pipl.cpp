// The property-list parser: any bytes give a list or a reason, and an accepted
// list written back in the same form parses to the same list.
#include <pfhost/pipl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Emits a 10-byte header (two bytes, a zero word, the property count), then for each property four
// words and its padded data.
std::vector<std::uint8_t> Write(const pfhost::Pipl &pipl) {
    std::vector<std::uint8_t> out{1, 0};
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(pipl.properties.size()));
    for (const pfhost::PiplProperty &p : pipl.properties) {
        Put32(out, p.vendor);
        Put32(out, p.key);
        Put32(out, p.id);
        Put32(out, static_cast<std::uint32_t>(p.data.size()));
        out.insert(out.end(), p.data.begin(), p.data.end());
        // Padding follows the data length, not the position in the buffer: 5 bytes gain 3 zeros,
        // and the outer % 4 keeps 8 bytes from gaining 4. The size word written above stays
        // unpadded.
        out.resize(out.size() + (4 - p.data.size() % 4) % 4, 0);
    }
    return out;
}

// Covers the decoded fields as well as the raw properties, whose order matters. Equal counts are
// established first, so indexing b in the loop stays in range.
bool Same(const pfhost::Pipl &a, const pfhost::Pipl &b) {
    if (a.kind != b.kind || a.name != b.name || a.category != b.category ||
        a.match_name != b.match_name || a.entry_point != b.entry_point || a.version != b.version ||
        a.out_flags != b.out_flags || a.out_flags2 != b.out_flags2 ||
        a.properties.size() != b.properties.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.properties.size(); ++i) {
        const auto &p = a.properties[i];
        const auto &q = b.properties[i];
        if (p.vendor != q.vendor || p.key != q.key || p.id != q.id || p.data != q.data) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "fuzz_pipl: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const pfhost::PiplParseResult r = pfhost::ParsePipl({data, size});
    if (!r.ok()) {
        if (r.error.empty()) Fail("rejected without a reason");
        return 0;
    }
    if (!r.error.empty()) Fail("accepted with an error text");
    const pfhost::Pipl &pipl = *r.pipl;
    if (pipl.kind != pfhost::FourCC("eFKT")) Fail("accepted a list that is not an effect");
    if (pipl.name.empty() && pipl.Find(pfhost::FourCC("name")) == nullptr) Fail("no name");
    std::size_t stored = 0;
    // 16 is the four words ahead of each property's data, and the 10 added below is the header.
    // Padding is left out, so this is a lower bound: one property with 5 data bytes needs an input
    // of at least 31.
    for (const auto &p : pipl.properties) stored += 16 + p.data.size();
    if (stored + 10 > size) Fail("properties hold more bytes than the input");

    const std::vector<std::uint8_t> again = Write(pipl);
    const pfhost::PiplParseResult r2 = pfhost::ParsePipl(again);
    // Fail does not return, so r2.pipl is dereferenced only after a successful parse.
    if (!r2.ok()) Fail("the list written back is rejected");
    if (!Same(pipl, *r2.pipl)) Fail("the list written back parses differently");
    return 0;
}
