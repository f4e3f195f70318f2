// The preview server's state, shared by its set-up (preview_server.cpp), what
// a request is about (request_context.cpp) and its routes (routes.cpp).
#ifndef PFHOST_CLI_PREVIEW_SERVER_IMPL_H
#define PFHOST_CLI_PREVIEW_SERVER_IMPL_H

#include "preview/connection_gate.h"
#include "preview/pixel_stats.h"
#include "preview/preview_server.h"
#include "preview/request_args.h"
#include "preview/request_guard.h"
#include "run/frame_runner.h"

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cli::preview {

constexpr std::size_t kFramesCached = 2;

struct FrameData {
    pfhost::World source;
    std::string rgba;  // DisplayRgba, ready to send
    FrameColors colors;
    explicit FrameData(pfhost::World w)
        : source(std::move(w)), rgba(DisplayRgba(source)), colors(source) {}

    // Drawn on the first request for it: most sessions never ask.
    const std::string &Ids() {
        std::call_once(ids_once, [this] { ids = IdRgba(source); });
        return ids;
    }

private:
    std::once_flag ids_once;
    std::string ids;
};

// Which frame of which layer a request is about.
struct FrameKey {
    long long frame = 0;
    std::string layer;
    bool operator==(const FrameKey &) const = default;
};

struct Server::Impl {
    std::unique_ptr<Session> session;
    // Each render's output goes back here once sent, for the next render's
    // output: its pages are then touched already.
    pfhost::FramePool frame_pool{DefaultFrameBudget()};
    ResolvedProject base;
    ServerConfig config;
    std::optional<FramePattern> pattern;
    const ParamInfo *slider = nullptr;
    std::vector<const ParamInfo *> colors;
    std::size_t max_keys = 0;
    // The layers of the (first) file that can be keyed, as `pfhost layers`
    // lists them; "" is the base layer.
    std::vector<std::string> layers;

    GatedServer http{GateLimitsFromEnvironment()};
    std::optional<RequestGuard> guard;

    std::mutex frames_mutex;
    std::list<std::pair<FrameKey, std::shared_ptr<FrameData>>> frames;  // newest first
    std::set<std::string> noted;  // what reading the files said, once each

    std::mutex render_mutex;
    std::atomic<std::uint64_t> latest_render{0};

    bool sequence() const { return config.frames.has_value(); }

    struct Keys {
        std::vector<Color> keys;
        std::vector<std::string> text;  // as the page sent them
        int enabled = 0;
    };

    // What a request is about (request_context.cpp).
    long long FrameOf(const httplib::Request &req);
    long long FrameOf(const json &body);
    std::string LayerName(const std::string &name) const;
    FrameKey KeyOf(const httplib::Request &req);
    FrameKey KeyOf(const json &body);
    std::filesystem::path PathOf(long long frame) const;
    double SecondsOf(long long frame) const;
    std::shared_ptr<FrameData> GetFrame(const FrameKey &at);
    Keys KeysOf(const json &body);
    ResolvedProject ProjectFor(const Keys &k) const;
    ResolvedProject Complete(ResolvedProject p) const;
    std::string Command(const Keys &k, const std::string &layer) const;

    // The routes (routes.cpp), and their table.
    void Page(const httplib::Request &, httplib::Response &res);
    void State(const httplib::Request &, httplib::Response &res);
    void Source(const httplib::Request &req, httplib::Response &res);
    void IdView(const httplib::Request &req, httplib::Response &res);
    void Pixel(const httplib::Request &req, httplib::Response &res);
    void Key(const httplib::Request &req, httplib::Response &res);
    void Pick(const httplib::Request &req, httplib::Response &res);
    void KeyPixels(const httplib::Request &req, httplib::Response &res);
    void Render(const httplib::Request &req, httplib::Response &res);
    void Save(const httplib::Request &req, httplib::Response &res);
    void AddRoutes();
    // Wraps a route: every failure becomes an answer with a message.
    template <class F>
    httplib::Server::Handler Route(F f);
};

}  // namespace cli::preview

#endif
