// The preview server's door: every connection is read here before httplib
// parses a request. The head of each request must be in within one deadline,
// and its token is checked as soon as the line that carries it is in (a
// wrong one is answered 403 without waiting for the rest); the body has a
// deadline of its own; one peer address holds a bounded number of
// connections. httplib then reads the head from what the gate read, so that
// the two agree on every byte.
#ifndef PFHOST_CLI_PREVIEW_CONNECTION_GATE_H
#define PFHOST_CLI_PREVIEW_CONNECTION_GATE_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace cli::preview {

struct GateLimits {
    // From the first byte of a request (from the accept for a connection's
    // first) to the blank line that ends its head.
    std::chrono::milliseconds head{10'000};
    // From the end of the head to the last byte of the body.
    std::chrono::milliseconds body{10'000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle{2'000};
    // How long the client may take to make room for each piece of an answer.
    std::chrono::milliseconds write{5'000};
    // Connections one peer address holds at once. Every client of a
    // loopback server is 127.0.0.1 unless it binds another 127/8 address,
    // so this is the share of the server's connections one address may
    // take, not a bound per program.
    std::size_t per_client = 128;
    // A head past this is answered 431.
    std::size_t max_head = std::size_t{64} * 1024;
};

// The limits with what PFHOST_PREVIEW_LIMITS sets ("head=S,body=S,idle=S,
// per_client=N", seconds as decimals), for tests that need them small.
// UsageError when it is malformed.
GateLimits GateLimitsFromEnvironment();

class GatedServer final : public httplib::Server {
public:
    explicit GatedServer(GateLimits limits);
    ~GatedServer() override;
    GatedServer(const GatedServer &) = delete;
    GatedServer &operator=(const GatedServer &) = delete;

    // The token every request must carry; set before Listen().
    void SetToken(std::string token) { token_ = std::move(token); }
    // Once bound, and before any thread may call Stop(): a longer queue of
    // connections not yet accepted.
    void WidenBacklog();
    // From any thread: wakes every connection that waits on its client, so
    // that none of them holds the stop up, then stops the server.
    void Stop();

private:
    bool process_and_close_socket(socket_t sock) override;
    class Stream;
    bool ServeConnection(Stream &stream);
    bool Refuse(Stream &stream, int status, const std::string &message);
    bool TokenMatches(std::string_view token) const;
    // A place for one more connection of the peer, or false past the bound.
    bool Admit(const std::string &peer);
    void Leave(const std::string &peer);

    const GateLimits limits_;
    std::string token_;
    int wake_fd_ = -1;  // readable once Stop() was called
    std::atomic<bool> stopping_{false};
    std::mutex clients_mutex_;
    std::map<std::string, std::size_t> clients_;
};

}  // namespace cli::preview

#endif
