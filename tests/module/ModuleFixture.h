// Shared fixture of the black-box tests: the built Solvane module, loaded from
// disk through pfhost exactly as a host does it (property list first, then the
// entry point it names), with helpers over the host's call log.
#ifndef SOLVANE_TESTS_MODULE_FIXTURE_H
#define SOLVANE_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>
#include <pfhost/host.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace solvane_bb {

// Parameter indices as the module declares them.
constexpr PF_ParamIndex kSlider = 1;
constexpr PF_ParamIndex kColorBase = 2;
constexpr int kColorCount = 100;
constexpr PF_ParamIndex kLastColor = kColorBase + kColorCount - 1;  // 101

// Codes a host could return; distinct so that a test sees which one came back.
constexpr PF_Err kErrA = PF_Err_OUT_OF_MEMORY;
constexpr PF_Err kErrB = PF_Err_INVALID_INDEX;
constexpr PF_Err kErrC = 0x1234;

// The built module; SOLVANE_MODULE_UNDER_TEST names another file to run the
// same tests against (a variant build, say).
inline const char *ModulePath() {
    const char *other = std::getenv("SOLVANE_MODULE_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : SOLVANE_MODULE_PATH;
}

// The ops the module called, in order, without the host's own "command" records.
inline std::vector<std::string> OpSequence(const std::vector<pfhost::CallRecord> &calls) {
    std::vector<std::string> ops;
    for (const auto &c : calls) {
        if (c.op != "command") {
            ops.push_back(c.op + (c.name.empty() ? "" : ":" + c.name));
        }
    }
    return ops;
}

// Indices of one op's calls, as logged under `key`.
inline std::vector<std::int64_t> ArgList(const std::vector<pfhost::CallRecord> &calls,
                                         const std::string &key) {
    std::vector<std::int64_t> out;
    for (const auto &c : calls) {
        out.push_back(c.Arg(key));
    }
    return out;
}

inline std::vector<std::int64_t> Range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(LoadModule()); }

    // Every command of every test must leave nothing behind: suites released,
    // parameters checked in, AEGP handles disposed.
    void TearDown() override {
        if (host_) {
            ExpectClean();
        }
    }

    void LoadModule(pfhost::HostOptions options = {}) {
        std::string error;
        auto info = pfhost::ReadModuleInfo(ModulePath(), &error);
        ASSERT_TRUE(info.has_value()) << ModulePath() << ": " << error;
        host_ = std::make_unique<pfhost::Host>(options);
        const pfhost::CommandResult loaded = host_->Load(*info);
        ASSERT_TRUE(loaded.ok()) << loaded.message;
    }

    // Global setup and parameter setup, as a host sends them after loading;
    // the call log starts empty afterwards.
    void SetUpEffect() {
        const pfhost::CommandResult gs = host_->GlobalSetup();
        ASSERT_TRUE(gs.ok()) << gs.message;
        const pfhost::CommandResult ps = host_->ParamsSetup();
        ASSERT_TRUE(ps.ok()) << ps.message;
        ASSERT_EQ(host_->project().param_count(), 102u);
        host_->log().Clear();
    }

    void ExpectClean() const {
        const pfhost::Outstanding left = host_->log().GetOutstanding();
        EXPECT_TRUE(left.empty()) << left.Describe();
    }

    // Every suite acquired was released as often, by name and version.
    void ExpectSuitesBalanced() const {
        std::map<std::pair<std::string, std::int64_t>, std::int64_t> balance;
        for (const auto &c : host_->log().Calls("AcquireSuite")) {
            if (c.result == 0) {
                ++balance[{c.name, c.Arg(pfhost::arg::kVersion)}];
            }
        }
        for (const auto &c : host_->log().Calls("ReleaseSuite")) {
            --balance[{c.name, c.Arg(pfhost::arg::kVersion)}];
        }
        for (const auto &[key, n] : balance) {
            EXPECT_EQ(n, 0) << key.first << " v" << key.second;
        }
    }

    pfhost::Host &host() { return *host_; }
    pfhost::Project &project() { return host_->project(); }

    std::unique_ptr<pfhost::Host> host_;
};

}  // namespace solvane_bb

#endif
