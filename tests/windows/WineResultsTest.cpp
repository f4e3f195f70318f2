// Solvane.aex under wine against the Linux module: the Windows test program
// ran the shared scenario through pfhost built for Windows and wrote its
// results; here the same scenario runs with the Linux module through pfhost,
// and the two results must be identical, section by section and byte for byte.
#include <gtest/gtest.h>

#include <pfhost/pipl.h>

#include <memory>

#include "pipl_decode.h"
#include "scenario.h"

namespace {

using scenario::Bytes;
using scenario::Results;

// Reads the little-endian fields of one results section.
class Fields {
public:
    explicit Fields(const Bytes &b) : b_(b) {}
    std::uint32_t U32() {
        if (b_.size() - at_ < 4) throw std::runtime_error("section too short");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{b_[at_++]} << (8 * i);
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::string Str() {
        const std::uint32_t n = U32();
        if (b_.size() - at_ < n) throw std::runtime_error("section too short");
        std::string s(b_.begin() + static_cast<std::ptrdiff_t>(at_),
                      b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return s;
    }

private:
    const Bytes &b_;
    std::size_t at_ = 0;
};

std::string FirstDifference(const Bytes &a, const Bytes &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "identical";
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(i);
}

class WineRun : public ::testing::Test {
protected:
    // Failures here are recorded and reported by every test: a fatal failure
    // in SetUpTestSuite would show as skipped tests, not failed ones.
    static void SetUpTestSuite() {
        try {
            s_wine =
                std::make_unique<Results>(Results::Parse(piplread::ReadFile(SOLVANE_WINE_RESULTS)));
            std::string error;
            const auto info = pfhost::ReadModuleInfo(SOLVANE_LINUX_MODULE, &error);
            const auto resource =
                info ? pfhost::ReadElfSection(SOLVANE_LINUX_MODULE, ".pipl", &error) : std::nullopt;
            if (!resource) {
                s_error = error;
                return;
            }
            s_linux = std::make_unique<Results>(scenario::Run(*info, *resource));
        } catch (const std::exception &e) {
            s_error = e.what();
        }
    }
    static void TearDownTestSuite() {
        s_wine.reset();
        s_linux.reset();
    }

    void SetUp() override { ASSERT_TRUE(s_wine && s_linux) << s_error; }

    static const scenario::Section &Linux(const std::string &name) {
        const scenario::Section *s = s_linux->Find(name);
        if (s == nullptr) throw std::runtime_error("no section " + name + " in the Linux run");
        return *s;
    }
    static const scenario::Section &Wine(const std::string &name) {
        const scenario::Section *s = s_wine->Find(name);
        if (s == nullptr) throw std::runtime_error("no section " + name + " in the wine run");
        return *s;
    }

    static std::unique_ptr<Results> s_wine, s_linux;
    static std::string s_error;
};
std::unique_ptr<Results> WineRun::s_wine, WineRun::s_linux;
std::string WineRun::s_error;

TEST_F(WineRun, IdenticalToTheLinuxModule) {
    std::vector<std::string> wine_names, linux_names;
    for (const auto &s : s_wine->sections) wine_names.push_back(s.name);
    for (const auto &s : s_linux->sections) linux_names.push_back(s.name);
    ASSERT_EQ(wine_names, linux_names) << "wine:\n"
                                       << s_wine->HashList() << "linux:\n"
                                       << s_linux->HashList();
    for (std::size_t i = 0; i < s_wine->sections.size(); ++i) {
        const auto &w = s_wine->sections[i];
        const auto &l = s_linux->sections[i];
        EXPECT_TRUE(w.data == l.data) << w.name << ": " << FirstDifference(w.data, l.data);
    }
    EXPECT_TRUE(s_wine->Serialize() == s_linux->Serialize());
}

TEST_F(WineRun, ResourceReadUnderWineIsTheGeneratorOutput) {
    const Bytes generated = piplread::ReadFile(SOLVANE_PIPL_BIN);
    EXPECT_EQ(Wine("resource").data, generated);
    EXPECT_EQ(Linux("resource").data, generated);
}

// Version and flags reported at global setup are the ones in the resource.
TEST_F(WineRun, GlobalSetupReportsTheResourceValues) {
    Fields f(Wine("global_setup").data);
    EXPECT_EQ(f.I32(), PF_Err_NONE);
    EXPECT_EQ(f.Str(), "");
    const std::uint32_t my_version = f.U32();
    const std::uint32_t out_flags = f.U32();
    const std::uint32_t out_flags2 = f.U32();
    EXPECT_EQ(f.Str(), "Solvane");  // the registered plug-in name

    const auto list = piplread::Decode(Wine("resource").data, piplread::Form::kWindows);
    auto number = [&](const std::string &key) {
        for (const auto &p : list.properties) {
            if (p.key == key) {
                Fields v(p.data);
                return v.U32();
            }
        }
        ADD_FAILURE() << "no property " << key;
        return 0u;
    };
    EXPECT_EQ(my_version, number("eVER"));
    EXPECT_EQ(out_flags, number("eGLO"));
    EXPECT_EQ(out_flags2, number("eGL2"));
    EXPECT_EQ(my_version, 0x41800u);
}

// The comparison only means something if the scenario exercised the module:
// every command succeeded and every render both kept and cleared pixels.
TEST_F(WineRun, ScenarioExercisedTheModule) {
    for (const char *step : {"load", "global_setup", "params_setup", "about"}) {
        Fields f(Linux(step).data);
        EXPECT_EQ(f.I32(), PF_Err_NONE) << step;
        EXPECT_EQ(f.Str(), "") << step;
    }
    {
        Fields f(Linux("params_setup").data);
        f.I32();
        f.Str();
        EXPECT_EQ(f.I32(), 102);  // num_params
    }
    {
        Fields f(Linux("about").data);
        f.I32();
        f.Str();
        EXPECT_EQ(f.Str().rfind("Solvane v0.83\r", 0), 0u);
    }
    struct Expect {
        const char *render;
        bool keeps;
        const char *whole;  // for a render of part of the frame: the whole-frame one
    };
    const Expect renders[] = {
        {"smart8", true, nullptr},           {"smart8.part", true, "smart8"},
        {"smart8.none", false, nullptr},     {"smart16", true, nullptr},
        {"smart16.part", true, "smart16"},   {"smart32", true, nullptr},
        {"smart32.part", true, "smart32"},   {"legacy8", true, nullptr},
        {"legacy8.part", true, "legacy8"},   {"legacy16", true, nullptr},
        {"legacy16.part", true, "legacy16"},
    };
    for (const Expect &e : renders) {
        SCOPED_TRACE(e.render);
        Fields r(Linux(e.render).data);
        EXPECT_EQ(r.I32(), PF_Err_NONE);
        EXPECT_EQ(r.Str(), "");
        Fields t(Linux(std::string(e.render) + ".tally").data);
        const std::uint32_t kept = t.U32(), cleared = t.U32();
        EXPECT_EQ(kept > 0, e.keeps) << kept;
        EXPECT_GT(cleared, 0u);
        if (e.whole != nullptr) {
            // Outside the requested area the output is a plain copy.
            EXPECT_NE(Linux(e.render).data, Linux(e.whole).data);
        }
    }
    Fields o(Linux("outstanding").data);
    EXPECT_EQ(o.Str(), "");
}

// An exception thrown inside the DLL (a missing host suite) is caught by its
// entry point and becomes 512; suites acquired before it are released while it
// passes. Read from the wine run itself.
TEST_F(WineRun, ExceptionsInsideTheDllBecome512) {
    for (const char *step : {"exception.about", "exception.global_setup", "exception.smart32",
                             "exception.legacy16", "exception.null_basic_suite"}) {
        Fields f(Wine(step).data);
        EXPECT_EQ(f.I32(), PF_Err_INTERNAL_STRUCT_DAMAGED) << step;
    }
    Fields o(Wine("outstanding").data);
    EXPECT_EQ(o.Str(), "") << "suites or handles left unreleased";
}

}  // namespace
