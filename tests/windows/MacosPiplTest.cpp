// The macOS property list the generator writes for the bundle, parsed back
// from the resource file: one "PiPL" resource 16000 holding the Windows
// properties big-endian, with the entry point given once per processor.
#include <gtest/gtest.h>

#include "MacResourceFile.h"
#include "expected_pipl.h"
#include "pipl_decode.h"

namespace {

std::vector<piplread::MacResource> ReadResources() {
    return piplread::DecodeResourceFile(piplread::ReadFile(SOLVANE_MAC_RSRC));
}

TEST(MacPipl, ResourceFileHoldsOnePiplResource16000) {
    const std::vector<piplread::MacResource> res = ReadResources();
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].type, "PiPL");
    EXPECT_EQ(res[0].id, 16000);
    EXPECT_EQ(res[0].name, "");
}

TEST(MacPipl, BigEndianListWithBothEntryPoints) {
    const std::vector<piplread::MacResource> res = ReadResources();
    ASSERT_EQ(res.size(), 1u);
    const piplread::Bytes &bytes = res[0].data;
    // Header: 16-bit 1, version 0, count 13, then the vendor in reading order.
    const piplread::Bytes head(bytes.begin(), bytes.begin() + 14);
    EXPECT_EQ(head, (piplread::Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 13, '8', 'B', 'I', 'M'}));

    const piplread::List list = piplread::Decode(bytes, piplread::Form::kMacos);
    EXPECT_EQ(list.version, 0u);
    const std::vector<expected::Property> want = expected::List({"mi64", "ma64"});
    expected::ExpectProperties(list, want, &expected::Property::big);
}

TEST(MacPipl, SameValuesAsTheWindowsList) {
    const std::vector<piplread::MacResource> res = ReadResources();
    ASSERT_EQ(res.size(), 1u);
    const piplread::List mac = piplread::Decode(res[0].data, piplread::Form::kMacos);
    const piplread::List win =
        piplread::Decode(piplread::ReadFile(SOLVANE_PIPL_BIN), piplread::Form::kWindows);
    // Drop the entry points; what is left must agree value for value. Numbers
    // are compared as read, so byte order does not matter here.
    auto without_code = [](piplread::List l) {
        std::erase_if(l.properties, [](const piplread::Property &p) {
            return p.key == "wx86" || p.key == "mi64" || p.key == "ma64";
        });
        return l.properties;
    };
    const auto m = without_code(mac), w = without_code(win);
    ASSERT_EQ(m.size(), w.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        SCOPED_TRACE(m[i].key);
        EXPECT_EQ(m[i].key, w[i].key);
        EXPECT_EQ(m[i].length, w[i].length);
        piplread::Bytes swapped = w[i].data;
        const bool text = w[i].key == "name" || w[i].key == "catg" || w[i].key == "eMNA";
        if (!text) {
            // Numbers: 32-bit, two 16-bit halves (versions) or one 16-bit.
            const bool halves = w[i].key == "ePVR" || w[i].key == "eSVR";
            const std::size_t unit = halves || swapped.size() == 2 ? 2 : 4;
            for (std::size_t at = 0; at + unit <= swapped.size(); at += unit) {
                std::reverse(swapped.begin() + static_cast<std::ptrdiff_t>(at),
                             swapped.begin() + static_cast<std::ptrdiff_t>(at + unit));
            }
        }
        EXPECT_EQ(m[i].data, swapped);
    }
}

// The encoder itself, on a file with several types, ids and a name: what the
// reader gets back is what went in.
TEST(MacPipl, ResourceFileRoundTrip) {
    const std::vector<pipl::MacResource> in_resources = {
        {pipl::FourCC("PiPL"), 16000, "", {1, 2, 3}},
        {pipl::FourCC("STR "), -1, "note", {}},
        {pipl::FourCC("PiPL"), 16001, "second", std::vector<std::uint8_t>(300, 0xAB)},
    };
    const piplread::Bytes file = pipl::EncodeResourceFile(in_resources);
    const std::vector<piplread::MacResource> out = piplread::DecodeResourceFile(file);
    ASSERT_EQ(out.size(), 3u);
    // Grouped by type, in order of first appearance.
    EXPECT_EQ(out[0].type, "PiPL");
    EXPECT_EQ(out[0].id, 16000);
    EXPECT_EQ(out[0].data, in_resources[0].data);
    EXPECT_EQ(out[1].type, "PiPL");
    EXPECT_EQ(out[1].id, 16001);
    EXPECT_EQ(out[1].name, "second");
    EXPECT_EQ(out[1].data, in_resources[2].data);
    EXPECT_EQ(out[2].type, "STR ");
    EXPECT_EQ(out[2].id, -1);
    EXPECT_EQ(out[2].name, "note");
    EXPECT_TRUE(out[2].data.empty());
}

TEST(MacPipl, ResourceNameLongerThan255IsRefused) {
    EXPECT_THROW(pipl::EncodeResourceFile({{pipl::FourCC("PiPL"), 1, std::string(256, 'x'), {}}}),
                 std::length_error);
}

}  // namespace
