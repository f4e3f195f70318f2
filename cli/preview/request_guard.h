// Who may talk to the preview server: requests that carry the session's
// token and that a browser addressed to this server itself, so that other
// pages and names that resolve to the loopback address get nowhere.
#ifndef PFHOST_CLI_PREVIEW_REQUEST_GUARD_H
#define PFHOST_CLI_PREVIEW_REQUEST_GUARD_H

#include <optional>
#include <string>
#include <string_view>

namespace cli::preview {

// 128 random bits from the system's generator, as 32 hex digits. Throws
// std::runtime_error when the generator cannot be read.
std::string NewToken();

// Whether a token is the secret, compared in time that does not depend on
// where they differ.
bool SameSecret(std::string_view a, std::string_view b);

class RequestGuard {
public:
    RequestGuard(std::string token, int port);

    const std::string &token() const { return token_; }
    int port() const { return port_; }

    // Why a request is refused (a message for its 4xx answer), or nullopt.
    // host: the Host header; origin: the Origin header when sent; token: the
    // token the request carries, if any.
    std::optional<std::string> Refusal(const std::string &host,
                                       const std::optional<std::string> &origin,
                                       const std::optional<std::string> &token) const;

private:
    std::string token_;
    int port_;
};

}  // namespace cli::preview

#endif
