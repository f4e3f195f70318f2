/*
 * Checks how plug-in descriptions are read from built modules and how folders are searched for
 * them. The section tests read real module files named by build-time macros and compare the parsed
 * fields or the exact error text. The other tests work in a temporary folder: one writes damaged
 * variants of a good module, the other a mixture of modules and unrelated entries. A failure is
 * reported through an error string or a list of rejections, so one bad file does not stop the
 * search.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <pfhost/pipl.h>

namespace pfhost {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size.
std::vector<char> ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Opening for output empties an existing file, so the same path can be written again with shorter
// contents.
void WriteAll(const fs::path &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test an empty folder of its own. The test name is part of the folder name, which
// keeps tests that run at the same time apart.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pfhost_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an interrupted run would otherwise show up as extra modules in the
        // discovery test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(ElfSection, ReadsThePiplSectionOfABuiltModule) {
    std::string error;
    auto bytes = ReadElfSection(PFHOST_FAKE_MODULE, ".pipl", &error);
    // Must stop the test on failure, as the optional is dereferenced next.
    ASSERT_TRUE(bytes.has_value()) << error;
    const PiplParseResult r = ParsePipl(*bytes);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.pipl->name, "Fake");
    EXPECT_EQ(r.pipl->category, "Tests");
    EXPECT_EQ(r.pipl->match_name, "PFHost Fake");
    EXPECT_EQ(r.pipl->entry_point, "fakeEntry");
    EXPECT_EQ(r.pipl->version, 0x41800u);
}

TEST(ElfSection, NamesWhatIsWrong) {
    // One string serves all three calls; each failure has to replace the text left by the one
    // before.
    std::string error;
    EXPECT_FALSE(ReadElfSection(PFHOST_PLAIN_MODULE, ".pipl", &error));
    EXPECT_EQ(error, "no .pipl section");
    // A name that is a prefix of a real section is not that section.
    EXPECT_FALSE(ReadElfSection(PFHOST_FAKE_MODULE, ".pip", &error));
    EXPECT_EQ(error, "no .pip section");
    EXPECT_FALSE(ReadElfSection("/nonexistent/x.so", ".pipl", &error));
    EXPECT_EQ(error, "cannot open the file");
}

TEST_F(TempDir, DamagedElfFilesAreRejected) {
    const std::vector<char> good = ReadAll(PFHOST_FAKE_MODULE);
    // An ELF64 header is 64 bytes long. The check also catches an unreadable module, before the
    // cases below index into it or cut it.
    ASSERT_GT(good.size(), 64u);
    struct Case {
        const char *what;
        std::vector<char> bytes;
        std::string error;
    };
    std::vector<Case> cases;
    // Long enough to hold a header, so it is the missing ELF signature that is refused.
    cases.push_back({"text", std::vector<char>(100, 'x'), "not an ELF file"});
    // The signature is intact here but the header is incomplete, and in that case the message
    // gives the size.
    cases.push_back({"short", std::vector<char>(good.begin(), good.begin() + 20),
                     "not an ELF file (20 bytes)"});
    {
        auto b = good;
        // Byte 4 of the ELF identification is the class, where 1 means 32-bit.
        b[4] = 1;
        cases.push_back({"32-bit", b, "not a 64-bit ELF file"});
    }
    {
        auto b = good;
        // Byte 5 is the data encoding, where 2 means big-endian.
        b[5] = 2;
        cases.push_back({"big-endian", b, "not a little-endian ELF file"});
    }
    {
        // Section headers are at the end of a linked file: cutting it loses them.
        auto b = std::vector<char>(good.begin(), good.end() - 200);
        cases.push_back({"cut", b, "section header table runs past the end of the file"});
    }
    for (const Case &c : cases) {
        const fs::path file = dir_ / "damaged.so";
        WriteAll(file, c.bytes);
        std::string error;
        EXPECT_FALSE(ReadElfSection(file, ".pipl", &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(TempDir, DiscoveryAcceptsModulesAndExplainsRejections) {
    // The letter prefixes set the expected order. They are created out of order, since directory
    // listings come in no fixed order and the results must be sorted by name.
    fs::copy_file(PFHOST_FAKE_MODULE, dir_ / "b_fake.so");
    fs::copy_file(PFHOST_PLAIN_MODULE, dir_ / "a_plain.so");
    WriteAll(dir_ / "c_text.so", std::vector<char>(10, 'x'));
    WriteAll(dir_ / "readme.txt", std::vector<char>(10, 'x'));  // not a module name: ignored
    fs::create_directory(dir_ / "d_folder.so");                 // not a file: ignored

    // A folder that does not exist becomes a rejection, and the modules found elsewhere are still
    // returned.
    const Discovery found = DiscoverModules({dir_, dir_ / "missing"});
    ASSERT_EQ(found.modules.size(), 1u);
    EXPECT_EQ(found.modules[0].path, dir_ / "b_fake.so");
    EXPECT_TRUE(found.modules[0].path.is_absolute());
    EXPECT_EQ(found.modules[0].pipl.match_name, "PFHost Fake");
    // Two files and the missing folder. The text file and the directory named like a module appear
    // in neither list.
    ASSERT_EQ(found.rejected.size(), 3u);
    EXPECT_EQ(found.rejected[0].path, dir_ / "a_plain.so");
    EXPECT_EQ(found.rejected[0].reason, "no .pipl section");
    EXPECT_EQ(found.rejected[1].path, dir_ / "c_text.so");
    // Ten bytes are too few for a header, so the message includes the size.
    EXPECT_EQ(found.rejected[1].reason, "not an ELF file (10 bytes)");
    EXPECT_EQ(found.rejected[2].path, dir_ / "missing");
    // Only part of the text is compared, leaving the rest of the reason open.
    EXPECT_NE(found.rejected[2].reason.find("cannot read the folder"), std::string::npos);
    ASSERT_NE(found.FindByMatchName("PFHost Fake"), nullptr);
    EXPECT_EQ(found.FindByMatchName("Other"), nullptr);
    EXPECT_STREQ(ModuleFileExtension(), ".so");
}

}  // namespace
}  // namespace pfhost
