#include "preview/connection_gate.h"

#include "errors.h"
#include "preview/connection_threads.h"
#include "preview/head_scanner.h"
#include "preview/request_guard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cli::preview {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once, each on a thread of its own; past the bound
// they wait their turn (each for at most its deadlines once it runs).
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kKeepAliveRequests = 1000;
// After a refusal, what the client still sends is read and dropped for a
// moment, so that closing with it unread (a reset) does not throw away the
// answer before the client reads it.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr char kTokenRequired[] = "a valid session token is required";

const char *StatusText(int status) {
    switch (status) {
        case 403:
            return "Forbidden";
        case 408:
            return "Request Timeout";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Service Unavailable";
    }
}

std::string Seconds(std::chrono::milliseconds ms) {
    const double s = static_cast<double>(ms.count()) / 1000.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

std::chrono::milliseconds SecondsValue(const std::string &key, std::string_view text) {
    double s = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
    if (ec != std::errc() || end != text.data() + text.size() || !(s >= 0.05 && s <= 3600))
        throw UsageError("PFHOST_PREVIEW_LIMITS: " + key +
                         " takes seconds from 0.05 to 3600, not '" + std::string(text) + "'");
    return std::chrono::milliseconds(std::llround(s * 1000.0));
}

}  // namespace

GateLimits GateLimitsFromEnvironment() {
    GateLimits limits;
    const char *env = std::getenv("PFHOST_PREVIEW_LIMITS");
    if (!env) return limits;
    std::string_view rest(env);
    for (bool more = !rest.empty(); more;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        more = comma != std::string_view::npos;
        rest = more ? rest.substr(comma + 1) : std::string_view();
        const std::size_t eq = item.find('=');
        const std::string key(item.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (key == "head") {
            limits.head = SecondsValue(key, value);
        } else if (key == "body") {
            limits.body = SecondsValue(key, value);
        } else if (key == "idle") {
            limits.idle = SecondsValue(key, value);
        } else if (key == "per_client") {
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size() || n < 1 ||
                n > kMaxConnections)
                throw UsageError(
                    "PFHOST_PREVIEW_LIMITS: per_client takes a whole number from 1 "
                    "to " +
                    std::to_string(kMaxConnections) + ", not '" + std::string(value) + "'");
            limits.per_client = n;
        } else {
            throw UsageError("PFHOST_PREVIEW_LIMITS: no limit '" + key +
                             "' (head, body, idle, per_client)");
        }
    }
    return limits;
}

// The connection's socket with what was read from it and not yet taken, and
// the deadline every wait for the client ends at.
class GatedServer::Stream final : public httplib::Stream {
public:
    Stream(int sock, int wake_fd, std::chrono::milliseconds write_timeout)
        : sock_(sock), wake_fd_(wake_fd), write_timeout_(write_timeout) {}

    void SetDeadline(Clock::time_point at) { deadline_ = at; }
    bool expired() const { return expired_; }
    // What was read and not yet taken: the start of the next request.
    std::string_view Pending() const { return std::string_view(buf_).substr(off_); }
    void Compact() {
        buf_.erase(0, off_);
        off_ = 0;
    }

    // More of the request, waited for until the deadline. False when the
    // deadline passed (expired()), the client closed, or the server stops.
    bool Fill() {
        if (off_ == buf_.size()) Compact();
        for (;;) {
            if (!WaitFor(POLLIN, deadline_)) {
                expired_ = Clock::now() >= deadline_;
                return false;
            }
            char chunk[16 * 1024];
            const ssize_t n = ::recv(sock_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                buf_.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        }
    }

    bool is_readable() const override { return off_ < buf_.size() || WaitFor(POLLIN, deadline_); }
    bool is_writable() const override { return WaitFor(POLLOUT, Clock::now() + write_timeout_); }

    ssize_t read(char *ptr, size_t size) override {
        if (off_ == buf_.size() && !Fill()) return expired_ ? -1 : 0;
        const std::size_t n = std::min(size, buf_.size() - off_);
        std::copy_n(buf_.data() + off_, n, ptr);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    // As much as the client makes room for within the write time; httplib
    // calls again for the rest.
    ssize_t write(const char *ptr, size_t size) override {
        for (;;) {
            if (!is_writable()) return -1;
            const ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    std::string PeerAddress() const {
        std::string ip;
        int port = 0;
        get_remote_ip_and_port(ip, port);
        return ip;
    }

    // After an answer that ends the connection: no more to send, and what
    // the client still sends dropped for a moment (see kLingerTime).
    void Linger() {
        ::shutdown(sock_, SHUT_WR);
        deadline_ = Clock::now() + kLingerTime;
        std::size_t dropped = 0;
        while (dropped < kLingerBytes && Fill()) {
            dropped += buf_.size() - off_;
            buf_.clear();
            off_ = 0;
        }
    }

private:
    // Whether the socket is ready before `until`; false at the deadline and
    // as soon as the server stops.
    bool WaitFor(short events, Clock::time_point until) const {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{sock_, events, 0}, {wake_fd_, POLLIN, 0}};
            const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (r < 0 && errno != EINTR) return false;
            if (r <= 0) continue;
            if (fds[1].revents) return false;
            if (fds[0].revents) return true;
        }
    }

    template <class Get>
    void Address(Get get, std::string &ip, int &port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (get(sock_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto *in = reinterpret_cast<const sockaddr_in6 *>(&addr);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    const int sock_;
    const int wake_fd_;
    const std::chrono::milliseconds write_timeout_;
    Clock::time_point deadline_ = Clock::now();
    bool expired_ = false;
    std::string buf_;
    std::size_t off_ = 0;
};

GatedServer::GatedServer(GateLimits limits) : limits_(limits) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error("cannot make the preview server's stop signal");
    set_keep_alive_max_count(kKeepAliveRequests);
    // httplib writes an answer's head and body apart; with Nagle's algorithm
    // the body then waits for the client's delayed ack (about 40 ms a request).
    set_tcp_nodelay(true);
    new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
}

GatedServer::~GatedServer() { ::close(wake_fd_); }

void GatedServer::WidenBacklog() {
    // httplib listens with a queue of 5; a burst of connections (a page's
    // requests, or many clients at once while threads are slow to start)
    // would wait on the client's SYN retries. The system's bound instead.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void GatedServer::Stop() {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    stop();
}

bool GatedServer::TokenMatches(std::string_view token) const {
    return !token_.empty() && SameSecret(token, token_);
}

bool GatedServer::Admit(const std::string &peer) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    std::size_t &n = clients_[peer];
    if (n >= limits_.per_client) return false;
    ++n;
    return true;
}

void GatedServer::Leave(const std::string &peer) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    auto it = clients_.find(peer);
    if (it != clients_.end() && --it->second == 0) clients_.erase(it);
}

bool GatedServer::Refuse(Stream &stream, int status, const std::string &message) {
    const std::string body = nlohmann::json{{"error", message}}.dump();
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = stream.write(answer.data() + sent, answer.size() - sent);
        if (n < 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    stream.Linger();
    return false;
}

bool GatedServer::ServeConnection(Stream &stream) {
    const auto accepted = Clock::now();
    for (std::size_t n = 0; n < kKeepAliveRequests && !stopping_; ++n) {
        stream.Compact();
        if (n > 0) {
            stream.SetDeadline(Clock::now() + limits_.idle);
            if (stream.Pending().empty() && !stream.Fill()) return true;
        }
        stream.SetDeadline((n == 0 ? accepted : Clock::now()) + limits_.head);
        HeadScanner head([this](std::string_view t) { return TokenMatches(t); });
        for (;;) {
            head.Scan(stream.Pending());
            if (head.verdict() == TokenVerdict::kBad) return Refuse(stream, 403, kTokenRequired);
            if (head.end() || stream.Pending().size() > limits_.max_head) break;
            if (!stream.Fill()) {
                if (!stream.expired() || stopping_) return false;
                return Refuse(
                    stream, 408,
                    "the request's head was not in within " + Seconds(limits_.head) + " s");
            }
        }
        if (!head.end() || *head.end() > limits_.max_head)
            return Refuse(
                stream, 431,
                "the request's head is over " + std::to_string(limits_.max_head) + " bytes");
        if (head.verdict() != TokenVerdict::kGood) return Refuse(stream, 403, kTokenRequired);
        stream.SetDeadline(Clock::now() + limits_.body);
        bool closed = false;
        if (!process_request(stream, n + 1 == kKeepAliveRequests, closed, nullptr)) return false;
        if (closed || stream.expired()) return true;
    }
    return true;
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    bool served = false;
    {
        Stream stream(sock, wake_fd_, limits_.write);
        const std::string peer = stream.PeerAddress();
        if (stopping_) {
            // Accepted as the server stopped: closed unanswered.
        } else if (!Admit(peer)) {
            Refuse(stream, 503,
                   "too many connections from " + peer + " (at most " +
                       std::to_string(limits_.per_client) + ")");
        } else {
            try {
                served = ServeConnection(stream);
            } catch (...) {
                // Nothing leaves a connection's thread; the connection ends.
            }
            Leave(peer);
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace cli::preview
