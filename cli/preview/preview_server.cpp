// The preview server's set-up: the checks that stop the command before it
// serves (frames, key slots, the save path, every header), the layer menu,
// and the HTTP server with its door (connection_gate.h), its checks of every
// request and its routes (routes.cpp).
#include "preview/preview_server.h"

#include "errors.h"
#include "image/channel_map.h"
#include "image/image_file.h"
#include "image/paths.h"
#include "keys/key_slots.h"
#include "preview/server_impl.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace cli::preview {
namespace fs = std::filesystem;

namespace {

// By name, or by file through links.
bool SameFile(const fs::path &a, const fs::path &b) {
    if (NormalPath(a) == NormalPath(b)) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A sequence needs every frame on disk; a single image that looks like a
// pattern needs --frames unless it is a file.
void CheckFrames(Server::Impl &m) {
    if (m.sequence()) {
        m.pattern = FramePattern::Parse(m.config.input);
        if (!m.pattern)
            throw UsageError(
                "--frames needs a frame number field in INPUT (name.####.png or name.%04d.png)");
        std::vector<long long> missing;
        for (long long f = m.config.frames->first; f <= m.config.frames->last; ++f) {
            std::error_code ec;
            if (!fs::exists(m.pattern->Format(f), ec)) missing.push_back(f);
        }
        if (!missing.empty())
            throw UsageError("input frame " + std::to_string(missing.front()) + " is missing (" +
                             m.pattern->Format(missing.front()) + ")" +
                             (missing.size() > 1
                                  ? ", and " + std::to_string(missing.size() - 1) + " more"
                                  : ""));
    } else if (FramePattern::Parse(m.config.input)) {
        std::error_code ec;
        if (!fs::exists(m.config.input, ec))
            throw UsageError("INPUT " + m.config.input +
                             " is a frame pattern; give the frames with --frames FIRST-LAST");
    }
}

void FindSlots(Server::Impl &m) {
    const std::optional<KeySlots> slots = FindKeySlots(m.session->params());
    if (!slots)
        throw UsageError(
            "the effect has no \"Enabled Color Num\" slider and \"Color\" slots to pick keys "
            "for");
    m.slider = slots->enabled;
    m.colors = slots->colors;
    m.max_keys = std::min<std::size_t>(m.colors.size(),
                                       static_cast<std::size_t>(std::max(0, m.slider->valid_max)));
    if (m.config.keys.size() > m.max_keys)
        throw UsageError("at most " + std::to_string(m.max_keys) + " keys, not " +
                         std::to_string(m.config.keys.size()));
}

// The one file the page may write: not an input, not a folder, in a folder
// that is there.
void CheckSavePath(const Server::Impl &m) {
    if (!m.config.save_project) return;
    const fs::path save = *m.config.save_project;
    bool is_input = false;
    if (m.sequence()) {
        for (long long f = m.config.frames->first; f <= m.config.frames->last && !is_input; ++f)
            is_input = SameFile(save, m.pattern->Format(f));
    } else {
        is_input = SameFile(save, m.config.input);
    }
    if (is_input)
        throw UsageError("--save-project " + save.string() +
                         " would overwrite an image; choose another name");
    std::error_code ec;
    if (fs::is_directory(save, ec))
        throw UsageError("--save-project " + save.string() + " is a folder; give a file name");
    const fs::path dir = save.parent_path().empty() ? fs::path(".") : save.parent_path();
    if (!fs::is_directory(dir, ec))
        throw UsageError("--save-project " + save.string() + ": no folder " + dir.string());
}

// Every frame's header is read now, so that a bad file stops the command
// rather than the page.
void ProbeInputs(const Server::Impl &m) {
    if (m.sequence()) {
        for (long long f = m.config.frames->first; f <= m.config.frames->last; ++f)
            (void)ProbeFile(m.pattern->Format(f), m.config.layer);
    } else {
        (void)ProbeFile(m.config.input, m.config.layer);
    }
}

// The layer menu: what `pfhost layers` says can be keyed in the first file.
void ReadLayers(Server::Impl &m) {
    const FileChannels f =
        ReadFileChannels(m.sequence() ? m.pattern->Format(m.config.frames->first) : m.config.input);
    std::vector<std::string> names;
    for (const auto &c : f.channels) names.push_back(c.name);
    for (const Layer &l : Layers(names)) {
        try {
            (void)MapChannels(names, f.alpha_channel, l.name);
            m.layers.push_back(l.name);
        } catch (const UsageError &) {
            // Listed by `pfhost layers` as one that cannot be keyed.
        }
    }
    if (std::find(m.layers.begin(), m.layers.end(), m.config.layer) == m.layers.end())
        m.layers.insert(m.layers.begin(), m.config.layer);
}

// Every request that passed the gate is checked again once its headers are
// in: the Host and Origin a browser sends must be this server's.
httplib::Server::HandlerResponse CheckRequest(const RequestGuard &guard,
                                              const httplib::Request &req, httplib::Response &res) {
    std::optional<std::string> origin, token;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    if (req.has_header("X-Preview-Token"))
        token = req.get_header_value("X-Preview-Token");
    else if (req.has_param("t"))
        token = req.get_param_value("t");
    if (auto why = guard.Refusal(req.get_header_value("Host"), origin, token)) {
        SendError(res, 403, *why);
        return httplib::Server::HandlerResponse::Handled;
    }
    // The token is in the page's address: it is not handed to other
    // sites, and the page is not framed by them.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    return httplib::Server::HandlerResponse::Unhandled;
}

void SetUpHttp(Server::Impl &m) {
    m.http.set_payload_max_length(kMaxBody);
    m.http.set_pre_routing_handler([&m](const httplib::Request &req, httplib::Response &res) {
        return CheckRequest(*m.guard, req, res);
    });
    m.http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return;
        switch (res.status) {
            case 404:
                SendError(res, 404, "no such page");
                break;
            case 413:
                SendError(res, 413,
                          "the request body is too large (at most " + std::to_string(kMaxBody) +
                              " bytes)");
                break;
            default:
                SendError(res, res.status, "bad request");
        }
    });
    m.http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, const std::exception_ptr &) {
            SendError(res, 500, "internal error");
        });
    m.AddRoutes();
}

}  // namespace

std::string ShellWord(const std::string &w) {
    if (!w.empty() && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./:=,+@%") == std::string::npos)
        return w;
    std::string out = "'";
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Server::Server(std::unique_ptr<Session> session, ResolvedProject base, ServerConfig config)
    : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.session = std::move(session);
    m.base = std::move(base);
    m.config = std::move(config);
    CheckFrames(m);
    FindSlots(m);
    CheckSavePath(m);
    ProbeInputs(m);
    ReadLayers(m);
    SetUpHttp(m);
}

Server::~Server() = default;

int Server::Bind(int port) {
    Impl &m = *impl_;
    int bound = -1;
    if (port == 0)
        bound = m.http.bind_to_any_port("127.0.0.1");
    else if (m.http.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0)
        throw UsageError(port == 0 ? std::string("cannot listen on 127.0.0.1")
                                   : "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                         " (in use?); try another --port or leave it out");
    m.http.WidenBacklog();
    m.guard.emplace(NewToken(), bound);
    m.http.SetToken(m.guard->token());
    return bound;
}

std::string Server::Url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->guard->port()) +
           "/?t=" + impl_->guard->token();
}

bool Server::Serve() { return impl_->http.listen_after_bind(); }

void Server::Stop() { impl_->http.Stop(); }

}  // namespace cli::preview
