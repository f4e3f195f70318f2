// The preview server's door without a server: where a request's head ends
// and what its token says as its lines come in, the limits tests may set,
// and the connection threads when no thread can be had.
#include "errors.h"
#include "preview/connection_gate.h"
#include "preview/connection_threads.h"
#include "preview/head_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using cli::preview::HeadScanner;
using cli::preview::TokenVerdict;

const std::string kToken = "0123456789abcdef0123456789abcdef";

HeadScanner Scanner() {
    return HeadScanner([](std::string_view t) { return t == kToken; });
}

const char *Name(TokenVerdict v) {
    switch (v) {
        case TokenVerdict::kNotYet:
            return "not yet";
        case TokenVerdict::kGood:
            return "good";
        case TokenVerdict::kBad:
            return "bad";
        default:
            return "none";
    }
}

TEST(PreviewHeadScanner, TheTokenAndTheEndOfAWholeHead) {
    const std::string good = "X-Preview-Token: " + kToken + "\r\n";
    struct Case {
        std::string head;
        TokenVerdict verdict;
        std::optional<std::size_t> end;  // nullopt: the head is not over
    };
    std::vector<Case> cases = {
        // Decided by the request line, whatever the headers say.
        {"GET /?t=" + kToken + " HTTP/1.1\r\n", TokenVerdict::kGood, std::nullopt},
        {"GET /api/state?x=1&t=" + kToken + "&t=bad HTTP/1.1\r\n", TokenVerdict::kGood,
         std::nullopt},
        {"GET /?t=bad HTTP/1.1\r\n" + good, TokenVerdict::kBad, std::nullopt},
        {"GET /?t= HTTP/1.1\r\n", TokenVerdict::kBad, std::nullopt},
        {"GET /?t HTTP/1.1\r\n", TokenVerdict::kBad, std::nullopt},
        {"GET /?t=" + kToken.substr(1) + " HTTP/1.1\r\n", TokenVerdict::kBad, std::nullopt},
        // Escapes are read as the routes read them.
        {"GET /?%74=" + kToken.substr(0, 31) + "%66 HTTP/1.1\r\n", TokenVerdict::kGood,
         std::nullopt},
        // A request line that is not whole says nothing yet.
        {"GET /?t=bad", TokenVerdict::kNotYet, std::nullopt},
        // Else the first header that carries a value.
        {"GET / HTTP/1.1\r\nHost: x\r\n" + good, TokenVerdict::kGood, std::nullopt},
        {"GET / HTTP/1.1\r\nx-preview-token:\t" + kToken + " \r\n", TokenVerdict::kGood,
         std::nullopt},
        {"GET / HTTP/1.1\r\nX-Preview-Token: nope\r\n" + good, TokenVerdict::kBad, std::nullopt},
        {"GET / HTTP/1.1\r\nX-Preview-Token: \r\n" + good, TokenVerdict::kGood, std::nullopt},
        {"GET / HTTP/1.1\r\nX-Preview-Tokens: " + kToken + "\r\n\r\n", TokenVerdict::kNone, 0},
        // A header line is not whole before its CRLF.
        {"GET / HTTP/1.1\r\nX-Preview-Token: " + kToken, TokenVerdict::kNotYet, std::nullopt},
        {"GET / HTTP/1.1\r\nX-Preview-Token: " + kToken + "\n", TokenVerdict::kNotYet,
         std::nullopt},
        // The end: a line that is only CRLF; without a token, none.
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", TokenVerdict::kNone, 0},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", TokenVerdict::kNone, 0},
        {"GET / HTTP/1.1\r\nHost: x\n\n", TokenVerdict::kNotYet, std::nullopt},
        {"GET / HTTP/1.1\r\n" + good + "\r\n{\"a\": 1}", TokenVerdict::kGood, 0},
    };
    for (Case &c : cases) {
        // An end of 0 in the table stands for "the head up to its blank line".
        if (c.end && *c.end == 0)
            c.end = c.head.find("\r\n\r\n") != std::string::npos ? c.head.find("\r\n\r\n") + 4
                                                                 : c.head.find("\n\r\n") + 3;
        HeadScanner scan = Scanner();
        scan.Scan(c.head);
        EXPECT_STREQ(Name(scan.verdict()), Name(c.verdict)) << c.head;
        EXPECT_EQ(scan.end(), c.end) << c.head;
        // Byte by byte, as a slow client sends it, the same answer.
        HeadScanner slow = Scanner();
        for (std::size_t n = 1; n <= c.head.size(); ++n)
            slow.Scan(std::string_view(c.head).substr(0, n));
        EXPECT_STREQ(Name(slow.verdict()), Name(c.verdict)) << "byte by byte: " << c.head;
        EXPECT_EQ(slow.end(), c.end) << "byte by byte: " << c.head;
    }
}

TEST(PreviewHeadScanner, DecidesAtTheRequestLineBeforeAnyHeader) {
    HeadScanner scan = Scanner();
    scan.Scan("GET /api/state?t=wrong HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-A: ");
    EXPECT_EQ(scan.verdict(), TokenVerdict::kBad);
    EXPECT_FALSE(scan.end());
}

TEST(PreviewHeadScanner, PercentDecoding) {
    struct Case {
        const char *in;
        bool plus;
        const char *out;
    };
    for (const Case &c :
         {Case{"a%41b", false, "aAb"}, Case{"%4a%4A", false, "JJ"}, Case{"a+b", true, "a b"},
          Case{"a+b", false, "a+b"}, Case{"%", false, "%"}, Case{"%4", false, "%4"},
          Case{"%zz", false, "%zz"}, Case{"100%", false, "100%"}}) {
        EXPECT_EQ(cli::preview::DecodePercent(c.in, c.plus), c.out) << c.in;
    }
}

class PreviewGateLimits : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("PFHOST_PREVIEW_LIMITS"); }
};

TEST_F(PreviewGateLimits, ReadFromTheEnvironment) {
    ::unsetenv("PFHOST_PREVIEW_LIMITS");
    const cli::preview::GateLimits defaults = cli::preview::GateLimitsFromEnvironment();
    ::setenv("PFHOST_PREVIEW_LIMITS", "head=0.5,body=1.25,idle=3,per_client=4", 1);
    const cli::preview::GateLimits set = cli::preview::GateLimitsFromEnvironment();
    EXPECT_EQ(set.head.count(), 500);
    EXPECT_EQ(set.body.count(), 1250);
    EXPECT_EQ(set.idle.count(), 3000);
    EXPECT_EQ(set.per_client, 4u);
    EXPECT_EQ(set.write, defaults.write);
    EXPECT_EQ(set.max_head, defaults.max_head);
    for (const char *bad :
         {"head", "head=", "head=0", "head=-1", "head=1e9", "head=nan", "body=1s", "per_client=0",
          "per_client=1.5", "per_client=257", "size=3", "head=1,", "head=1;body=1"}) {
        ::setenv("PFHOST_PREVIEW_LIMITS", bad, 1);
        EXPECT_THROW(cli::preview::GateLimitsFromEnvironment(), cli::UsageError) << bad;
    }
}

// A starter that cannot start the threads it is told to fail, as
// std::thread fails when the system has none to give.
struct FlakyStarter {
    std::vector<bool> fail;  // by call; past the end, every call starts
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    void operator()(std::function<void()> job) const {
        const int n = (*calls)++;
        if (n < static_cast<int>(fail.size()) && fail[static_cast<std::size_t>(n)])
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        cli::preview::ConnectionThreads::StartDetached(std::move(job));
    }
};

TEST(PreviewConnectionThreads, EveryConnectionIsServedWhenThreadsCannotBeStarted) {
    struct Case {
        const char *name;
        std::vector<bool> fail;
    };
    const std::vector<Case> cases = {
        {"every start fails", std::vector<bool>(16, true)},
        {"the first starts, the rest fail",
         [] {
             std::vector<bool> f(16, true);
             f[0] = false;
             return f;
         }()},
        {"every other fails", {false, true, false, true, false, true, false, true}},
        {"none fails", {}},
    };
    for (const Case &c : cases) {
        std::atomic<int> served{0};
        {
            cli::preview::ConnectionThreads threads(4, FlakyStarter{c.fail});
            for (int i = 0; i < 16; ++i)
                EXPECT_NO_THROW(threads.enqueue([&served] { ++served; })) << c.name;
            threads.shutdown();
            EXPECT_EQ(served.load(), 16) << c.name;
        }
    }
}

}  // namespace
