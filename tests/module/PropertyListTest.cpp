// The module's property list, read from the file as a host reads it before
// loading anything, and its agreement with what global setup reports.
#include <pfhost/host.h>
#include <pfhost/pipl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "effect_identity.h"
#include "expected_pipl.h"

namespace solvane_bb {
namespace {

using pfhost::FourCC;

bool ModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string canonical = std::filesystem::canonical(ModulePath()).string();
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(canonical) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

TEST(PropertyList, IsReadFromTheFileWithoutLoadingTheModule) {
    if (ModuleMapped()) {
        GTEST_SKIP() << "module already mapped by an earlier test in this process";
    }
    std::string error;
    const auto info = pfhost::ReadModuleInfo(ModulePath(), &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_FALSE(ModuleMapped());

    const pfhost::Discovery found =
        pfhost::DiscoverModules({std::filesystem::path(ModulePath()).parent_path()});
    EXPECT_FALSE(ModuleMapped());
    const pfhost::ModuleInfo *by_match = found.FindByMatchName("Pelisk Solvane");
    ASSERT_NE(by_match, nullptr);
    EXPECT_EQ(std::filesystem::canonical(by_match->path), std::filesystem::canonical(ModulePath()));
}

TEST(PropertyList, DescribesTheEffect) {
    std::string error;
    const auto info = pfhost::ReadModuleInfo(ModulePath(), &error);
    ASSERT_TRUE(info.has_value()) << error;
    expected::ExpectSolvaneIdentity(info->pipl);
}

TEST(PropertyList, HoldsTwelvePropertiesInOrderWithTheirEncodedData) {
    // The Windows form, which the ELF section carries too.
    const std::vector<expected::Property> want = expected::List({"wx86"});
    std::string error;
    const auto info = pfhost::ReadModuleInfo(ModulePath(), &error);
    ASSERT_TRUE(info.has_value()) << error;
    const auto &props = info->pipl.properties;
    ASSERT_EQ(props.size(), want.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(pfhost::FourCCString(props[i].key), want[i].key);
        EXPECT_EQ(props[i].vendor, FourCC("8BIM"));
        EXPECT_EQ(props[i].id, 0u);
        EXPECT_EQ(props[i].data, want[i].little);
    }
}

TEST(PropertyList, SectionBytesFollowTheWindowsForm) {
    std::string error;
    const auto bytes = pfhost::ReadElfSection(ModulePath(), ".pipl", &error);
    ASSERT_TRUE(bytes.has_value()) << error;
    ASSERT_GE(bytes->size(), 290u);
    // u16 1, u32 list version 0, u32 count 12.
    const std::vector<std::uint8_t> head(bytes->begin(), bytes->begin() + 10);
    EXPECT_EQ(head, Bytes({1, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
    // The first property's vendor and key: four-character codes stored reversed.
    const std::vector<std::uint8_t> first(bytes->begin() + 10, bytes->begin() + 18);
    EXPECT_EQ(first, Bytes({'M', 'I', 'B', '8', 'd', 'n', 'i', 'k'}));
    // The list is exactly 290 bytes: whatever follows in the section is zero padding.
    for (std::size_t i = 290; i < bytes->size(); ++i) {
        EXPECT_EQ((*bytes)[i], 0u) << "byte " << i;
    }
    const pfhost::PiplParseResult exact =
        pfhost::ParsePipl(std::span<const std::uint8_t>(bytes->data(), 290));
    EXPECT_TRUE(exact.ok()) << exact.error;
    const pfhost::PiplParseResult short_by_one =
        pfhost::ParsePipl(std::span<const std::uint8_t>(bytes->data(), 289));
    EXPECT_FALSE(short_by_one.ok());
}

TEST_F(ModuleTest, GlobalSetupReportsTheListedVersionAndFlags) {
    host().out_data().my_version = 0xDEAD;
    host().out_data().out_flags = 0x7;
    host().out_data().out_flags2 = 0x7;
    const pfhost::CommandResult r = host().GlobalSetup();
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(host().refused());
    EXPECT_EQ(host().out_data().my_version, host().pipl().version);
    EXPECT_EQ(static_cast<std::uint32_t>(host().out_data().out_flags), host().pipl().out_flags);
    EXPECT_EQ(static_cast<std::uint32_t>(host().out_data().out_flags2), host().pipl().out_flags2);
    EXPECT_EQ(host().out_data().my_version, 0x41800u);
}

// "0.8.3" from a packed version: major, minor and bug fields.
std::string Dotted(std::uint32_t packed) {
    return std::to_string((packed >> 19) & 0x7u) + "." + std::to_string((packed >> 15) & 0xFu) +
           "." + std::to_string((packed >> 11) & 0xFu);
}

// The <string> after <key>key</key> in a property list file, or "".
std::string PlistValue(const std::string &plist, const std::string &key) {
    const std::size_t at = plist.find("<key>" + key + "</key>");
    const std::size_t open = plist.find("<string>", at);
    const std::size_t close = plist.find("</string>", open);
    if (at == std::string::npos || open == std::string::npos || close == std::string::npos) {
        return {};
    }
    const std::string between = plist.substr(at, open - at);
    if (between.find("<key>", 1) != std::string::npos) {
        return {};  // the key has no <string> of its own
    }
    return plist.substr(open + 8, close - open - 8);
}

// One version for the CMake project, the macOS bundle, the property list and
// what the module reports: a change in one place that misses another fails here.
TEST_F(ModuleTest, TheVersionIsTheSameEverywhere) {
    const std::string project = SOLVANE_PROJECT_VERSION;
    ASSERT_EQ(std::count(project.begin(), project.end(), '.'), 2) << project;
    EXPECT_EQ(Dotted(host().pipl().version), project);
    ASSERT_TRUE(host().GlobalSetup().ok());
    EXPECT_EQ(Dotted(host().out_data().my_version), project);

    std::ifstream file(SOLVANE_INFO_PLIST);
    ASSERT_TRUE(file) << SOLVANE_INFO_PLIST;
    std::stringstream plist;
    plist << file.rdbuf();
    EXPECT_EQ(PlistValue(plist.str(), "CFBundleShortVersionString"), project);
    EXPECT_EQ(PlistValue(plist.str(), "CFBundleVersion"), project);

    // The about text shows it as "v<major>.<minor><bug>".
    ASSERT_TRUE(host().About().ok());
    const std::string dotted = Dotted(host().pipl().version);
    const std::string shown =
        "v" + dotted.substr(0, dotted.rfind('.')) + dotted.substr(dotted.rfind('.') + 1);
    EXPECT_NE(host().AboutText().find("Solvane " + shown + "\r"), std::string::npos)
        << host().AboutText();
}

}  // namespace
}  // namespace solvane_bb
