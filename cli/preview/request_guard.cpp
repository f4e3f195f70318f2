/*
 * Makes the session token and decides whether a request may be answered. Refusal checks the Host
 * header first, then the Origin header if one came, and the token last, and returns the message of
 * the first check that fails; nullopt means they all passed. The guard keeps just the token and
 * the port, and Refusal changes neither.
 */
#include "preview/request_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <sys/random.h>

namespace cli::preview {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences pile up in diff with no early exit, so the number of rounds depends on the
    // length alone.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string NewToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may hand back fewer bytes than asked for, so each round goes on where the last one
    // stopped.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("cannot read the system's random generator");
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        // Two hex digits and the terminating zero.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

RequestGuard::RequestGuard(std::string token, int port) : token_(std::move(token)), port_(port) {}

std::optional<std::string> RequestGuard::Refusal(const std::string &host,
                                                 const std::optional<std::string> &origin,
                                                 const std::optional<std::string> &token) const {
    const std::string port = std::to_string(port_);
    const std::string h = Lower(host);
    // Only the names that are this machine's loopback address by definition;
    // any other name reaching us was pointed here by someone else's resolver.
    if (h != "127.0.0.1:" + port && h != "localhost:" + port)
        return "the Host header must be 127.0.0.1:" + port;
    // A request without an Origin header goes straight on to the token check.
    if (origin) {
        const std::string o = Lower(*origin);
        if (o != "http://127.0.0.1:" + port && o != "http://localhost:" + port)
            return "requests from other origins are refused";
    }
    if (!token || !SameSecret(*token, token_)) return "a valid session token is required";
    return std::nullopt;
}

}  // namespace cli::preview
