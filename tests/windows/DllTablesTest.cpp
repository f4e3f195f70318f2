// The tables of the built Solvane.aex, read from the file: what it exports,
// what it imports and the property list resource, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "expected_pipl.h"
#include "pe_image.h"
#include "pipl_decode.h"

namespace {

// Used because DLL names in an import table may be spelled in either case. The lambda takes
// unsigned char because std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Loads the DLL once for the whole suite and shares the parsed image among the tests, which only
// read it. Either s_image is set, or it stays null and s_error holds the exception text.
class DllTables : public ::testing::Test {
protected:
    // A failure to read is reported by every test (a fatal failure in
    // SetUpTestSuite would show as skipped tests, not failed ones).
    static void SetUpTestSuite() {
        try {
            s_image = std::make_unique<pe::PeImage>(pe::PeImage::Load(SOLVANE_WINDOWS_DLL));
        } catch (const std::exception &e) {
            s_error = e.what();
        }
    }
    static void TearDownTestSuite() { s_image.reset(); }
    // A fatal failure here keeps the test body from running, so the bodies can dereference s_image
    // without a check of their own.
    void SetUp() override { ASSERT_TRUE(s_image) << s_error; }

    // Fetches the resources afresh for each caller, so moving the matching ones out of the
    // temporary list leaves the shared image untouched.
    static std::vector<pe::Resource> Pipls() {
        std::vector<pe::Resource> out;
        for (pe::Resource &r : s_image->Resources()) {
            // A type is either a number or a name; requiring an empty id selects the resources
            // whose type is the string "PIPL".
            if (!r.type.id && r.type.name == "PIPL") out.push_back(std::move(r));
        }
        return out;
    }

    static std::unique_ptr<pe::PeImage> s_image;
    static std::string s_error;
};
std::unique_ptr<pe::PeImage> DllTables::s_image;
std::string DllTables::s_error;

TEST_F(DllTables, IsA64BitDll) {
    EXPECT_EQ(s_image->Machine(), 0x8664);
    EXPECT_TRUE(s_image->IsPe32Plus());
    EXPECT_TRUE(s_image->IsDll());
}

TEST_F(DllTables, ExportsOnlyTheEntryPoint) {
    const pe::ExportTable exports = s_image->Exports();
    EXPECT_EQ(exports.dll_name, "Solvane.aex");
    // The count covers functions exported by ordinal alone, which would not appear in the name
    // list compared below.
    EXPECT_EQ(exports.function_count, 1u) << "unnamed exports present";
    EXPECT_EQ(exports.names, std::vector<std::string>{"entryPointFunc"});
}

TEST_F(DllTables, ImportsOnlyKernel32AndTheCRuntime) {
    const std::vector<pe::ImportedDll> imports = s_image->Imports();
    bool kernel32 = false;
    for (const pe::ImportedDll &dll : imports) {
        const std::string name = Lower(dll.name);
        kernel32 = kernel32 || name == "kernel32.dll";
        // The rfind call with position 0 is a prefix test: "api-ms-win-crt-runtime-l1-1-0.dll"
        // passes, while a name containing that text further along does not.
        const bool system = name == "kernel32.dll" || name == "msvcrt.dll" ||
                            name == "ucrtbase.dll" || name.rfind("api-ms-win-crt-", 0) == 0;
        EXPECT_TRUE(system) << "imports " << dll.name
                            << " (libstdc++, libgcc and winpthread must be linked statically)";
    }
    EXPECT_TRUE(kernel32) << "no KERNEL32 import: not a mingw DLL at all?";
}

TEST_F(DllTables, CarriesOnePiplResourceById16000InLanguage1033) {
    const std::vector<pe::Resource> pipls = Pipls();
    // Must be an ASSERT, since the lines below index pipls[0].
    ASSERT_EQ(pipls.size(), 1u);
    EXPECT_EQ(pipls[0].name, (pe::ResourceKey{16000, ""})) << pipls[0].name.ToString();
    EXPECT_EQ(pipls[0].language, 1033);
    // Goes over all resources, not just the PIPL ones, so that id 16000 is not also used under a
    // numeric type.
    for (const pe::Resource &r : s_image->Resources()) {
        EXPECT_FALSE(r.type.id.has_value() && r.name.id == 16000)
            << "a resource of numeric type " << r.type.ToString() << " has the PIPL's id";
    }
}

TEST_F(DllTables, PiplBytesAreTheGeneratorOutput) {
    const std::vector<pe::Resource> pipls = Pipls();
    ASSERT_EQ(pipls.size(), 1u);
    EXPECT_EQ(pipls[0].data.size(), 290u);
    EXPECT_EQ(pipls[0].data, piplread::ReadFile(SOLVANE_PIPL_BIN));
}

TEST_F(DllTables, PiplHoldsTheTwelvePropertiesInOrder) {
    const std::vector<pe::Resource> pipls = Pipls();
    ASSERT_EQ(pipls.size(), 1u);
    const piplread::Bytes &bytes = pipls[0].data;

    // Header (16-bit 1, version 0, count 12) and the first vendor code, whose
    // characters are stored in reverse order.
    const piplread::Bytes head(bytes.begin(), bytes.begin() + 14);
    EXPECT_EQ(head, (piplread::Bytes{1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 'M', 'I', 'B', '8'}));

    const piplread::List list = piplread::Decode(bytes, piplread::Form::kWindows);
    EXPECT_EQ(list.version, 0u);
    // The entry point key is passed in because it depends on the platform: this list has one, the
    // macOS list has two. The member pointer below selects the little-endian form of each expected
    // value.
    const std::vector<expected::Property> want = expected::List({"wx86"});
    expected::ExpectProperties(list, want, &expected::Property::little);
}

TEST_F(DllTables, EntryPointPropertyNamesTheExport) {
    const std::vector<pe::Resource> pipls = Pipls();
    ASSERT_EQ(pipls.size(), 1u);
    const piplread::List list = piplread::Decode(pipls[0].data, piplread::Form::kWindows);
    const auto code = std::find_if(list.properties.begin(), list.properties.end(),
                                   [](const piplread::Property &p) { return p.key == "wx86"; });
    ASSERT_NE(code, list.properties.end());
    // Cuts the value at its first zero byte, so the terminator and any padding after it stay out
    // of the comparison.
    const std::string name(code->data.begin(), std::find(code->data.begin(), code->data.end(), 0));
    // Comparing whole vectors also fails when the DLL exports further names.
    EXPECT_EQ(std::vector<std::string>{name}, s_image->Exports().names);
}

}  // namespace
