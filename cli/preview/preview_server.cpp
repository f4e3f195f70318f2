// Routes (every one needs the session token, as ?t= or X-Preview-Token):
//   GET  /                 the page          GET /preview.css, /preview.js
//   GET  /api/state        image size, frames, keys to start with, limits
//   GET  /api/source       one frame as 8-bit RGBA, row after row
//   GET  /api/pixel        the exact stored value at x, y
//   POST /api/pick         the distinct colours of a region, as keys
//   POST /api/render       the module's result: a JSON header, then its alpha
//   POST /api/save         writes the project to the path given at start
#include "preview/preview_server.h"

#include "errors.h"
#include "image/atomic_file.h"
#include "image/image_file.h"
#include "image/paths.h"
#include "keys/color_count.h"
#include "preview/pixel_stats.h"
#include "preview/request_guard.h"
#include "preview_assets.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace cli::preview {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxKeyText = 256;
constexpr std::size_t kFramesCached = 2;

// Connections handled at once, each on a thread of its own: one that is slow
// to send its request (or never finishes it) holds its own thread only, so
// the others are answered as they come. Past the bound they wait their turn.
constexpr std::size_t kMaxConnections = 256;
// How long the server waits for each piece of a request (any byte of its
// headers or body) and for the client to take each piece of the answer,
// and how long an idle kept-alive connection stays.
constexpr int kReadTimeoutSeconds = 2;
constexpr int kWriteTimeoutSeconds = 5;
constexpr int kKeepAliveSeconds = 2;

// The connections of the server: a thread each, up to kMaxConnections.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ >= kMaxConnections) {
            waiting_.push_back(std::move(fn));
            return;
        }
        ++running_;
        std::thread([this, first = std::move(fn)]() mutable { Run(std::move(first)); }).detach();
    }
    // Every connection accepted is still served (each holds its socket) and
    // ends within the timeouts; the queue waits for the last.
    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return running_ == 0 && waiting_.empty(); });
    }

private:
    void Run(std::function<void()> fn) {
        for (;;) {
            fn();
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                --running_;
                idle_.notify_all();
                return;
            }
            fn = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> waiting_;
};

// A request the page should not have sent: answered with 400 and the message.
struct BadRequest : std::runtime_error {
    int status;
    explicit BadRequest(const std::string &m, int s = 400) : std::runtime_error(m), status(s) {}
};

void SendError(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content(json{{"error", message}}.dump(), "application/json");
}

long long IntegerParam(const httplib::Request &req, const char *name, long long lo, long long hi) {
    if (!req.has_param(name)) throw BadRequest(std::string("missing parameter ") + name);
    const std::string v = req.get_param_value(name);
    long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
        throw BadRequest(std::string(name) + " must be a whole number, not '" + v.substr(0, 40) +
                         "'");
    if (n < lo || n > hi)
        throw BadRequest(std::string(name) + " must be within " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return n;
}

json ParseBody(const httplib::Request &req, std::initializer_list<const char *> allowed) {
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::exception &) {
        throw BadRequest("the request body is not JSON");
    }
    if (!body.is_object()) throw BadRequest("the request body must be a JSON object");
    for (const auto &[k, v] : body.items()) {
        bool known = false;
        for (const char *a : allowed) known = known || k == a;
        if (!known) throw BadRequest("unknown field '" + k.substr(0, 40) + "'");
    }
    return body;
}

long long IntegerField(const json &body, const char *name, long long lo, long long hi) {
    if (!body.contains(name)) throw BadRequest(std::string("missing field ") + name);
    const json &v = body.at(name);
    if (!v.is_number_integer()) throw BadRequest(std::string(name) + " must be a whole number");
    // Unsigned values beyond the signed range fail the range check below.
    const long long n = v.is_number_unsigned() && v.get<unsigned long long>() > 1ull << 62
                            ? hi + 1
                            : v.get<long long>();
    if (n < lo || n > hi)
        throw BadRequest(std::string(name) + " must be within " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return n;
}

struct FrameData {
    pfhost::World source;
    std::string rgba;  // DisplayRgba, ready to send
    FrameColors colors;
    explicit FrameData(pfhost::World w)
        : source(std::move(w)), rgba(DisplayRgba(source)), colors(source) {}
};

// By name, or by file through links.
bool SameFile(const fs::path &a, const fs::path &b) {
    if (NormalPath(a) == NormalPath(b)) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string SuggestedOutput(const std::string &input, bool sequence) {
    const fs::path in(input);
    if (sequence) return (in.parent_path() / "keyed" / in.filename()).string();
    return in.stem().string() + "_keyed" + in.extension().string();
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

struct Server::Impl {
    std::unique_ptr<Session> session;
    Project base;
    ServerConfig config;
    std::optional<FramePattern> pattern;
    const ParamInfo *slider = nullptr;
    std::vector<const ParamInfo *> colors;
    std::size_t max_keys = 0;

    httplib::Server http;
    std::optional<RequestGuard> guard;

    std::mutex frames_mutex;
    std::list<std::pair<long long, std::shared_ptr<FrameData>>> frames;  // newest first
    std::set<std::string> noted;  // what reading the files said, once each

    std::mutex render_mutex;
    std::atomic<std::uint64_t> latest_render{0};

    // ---- helpers ------------------------------------------------------------

    bool sequence() const { return config.frames.has_value(); }

    long long FrameOf(const httplib::Request &req) {
        if (!sequence()) {
            if (req.has_param("frame")) throw BadRequest("a single image has no frame number");
            return 0;
        }
        return IntegerParam(req, "frame", config.frames->first, config.frames->last);
    }

    long long FrameOf(const json &body) {
        if (!sequence()) {
            if (body.contains("frame")) throw BadRequest("a single image has no frame number");
            return 0;
        }
        return IntegerField(body, "frame", config.frames->first, config.frames->last);
    }

    fs::path PathOf(long long frame) const {
        return sequence() ? fs::path(pattern->Format(frame)) : fs::path(config.input);
    }

    double SecondsOf(long long frame) const {
        return sequence() ? static_cast<double>(frame) / base.frame_rate : 0.0;
    }

    std::shared_ptr<FrameData> GetFrame(long long frame) {
        std::lock_guard<std::mutex> lock(frames_mutex);
        for (auto it = frames.begin(); it != frames.end(); ++it)
            if (it->first == frame) {
                frames.splice(frames.begin(), frames, it);
                return it->second;
            }
        ReadOptions read;
        read.layer = config.layer;
        Frame in = ReadFrame(PathOf(frame), read);
        for (const std::string &n : in.notes)
            if (noted.insert(n).second)
                std::fprintf(stderr, "pfhost preview: %s: %s\n", PathOf(frame).string().c_str(),
                             n.c_str());
        auto data = std::make_shared<FrameData>(std::move(in.world));
        frames.emplace_front(frame, data);
        while (frames.size() > kFramesCached) frames.pop_back();
        return data;
    }

    struct Keys {
        std::vector<Color> keys;
        std::vector<std::string> text;  // as the page sent them
        int enabled = 0;
    };

    Keys KeysOf(const json &body) {
        if (!body.contains("keys") || !body.at("keys").is_array())
            throw BadRequest("keys must be a list of colours");
        const json &list = body.at("keys");
        if (list.size() > max_keys)
            throw BadRequest("at most " + std::to_string(max_keys) + " keys, not " +
                             std::to_string(list.size()));
        Keys k;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_string())
                throw BadRequest("key " + std::to_string(i + 1) + " must be a string");
            const std::string text = list[i].get<std::string>();
            if (text.size() > kMaxKeyText)
                throw BadRequest("key " + std::to_string(i + 1) + " is too long");
            std::string why;
            std::optional<Color> c = ParseColor(text, &why);
            if (!c) throw BadRequest("key " + std::to_string(i + 1) + ": " + why);
            k.keys.push_back(*c);
            k.text.push_back(text);
        }
        const long long hi =
            std::min<long long>(static_cast<long long>(k.keys.size()), slider->valid_max);
        k.enabled =
            static_cast<int>(IntegerField(body, "enabled", std::max(0, slider->valid_min), hi));
        return k;
    }

    // The base project with the page's keys: the slider and the first colour
    // slots are set, everything else is as the user started with it.
    Project ProjectFor(const Keys &k) const {
        Project p = base;
        p.settings[slider->index] =
            ParamSetting{false, {Keyframe{0.0, static_cast<double>(k.enabled)}}};
        for (std::size_t i = 0; i < k.keys.size(); ++i)
            p.settings[colors[i]->index] = ParamSetting{false, {Keyframe{0.0, k.keys[i]}}};
        return p;
    }

    // Every parameter set, so that nothing an earlier render set lingers.
    Project Complete(Project p) const {
        for (const ParamInfo &info : session->params().all()) {
            if (p.settings.count(info.index)) continue;
            if (info.type == PF_Param_SLIDER)
                p.settings[info.index] = ParamSetting{false, {Keyframe{0.0, info.default_number}}};
            else if (info.type == PF_Param_COLOR)
                p.settings[info.index] = ParamSetting{false, {Keyframe{0.0, info.default_color}}};
        }
        return p;
    }

    std::string Command(const Keys &k) const {
        const ParamList &params = session->params();
        std::string cmd = "pfhost render " + ShellWord(config.input) + " " +
                          ShellWord(SuggestedOutput(config.input, sequence()));
        for (const auto &a : config.render_args) cmd += " " + ShellWord(a);
        // --key sets the slots in order and enables them all; a smaller
        // enabled count follows as a --set, which the command applies last.
        for (std::size_t i = 0; i < k.keys.size(); ++i) cmd += " --key " + ShellWord(k.text[i]);
        if (k.enabled != static_cast<int>(k.keys.size()) || k.keys.empty())
            cmd += " --set " +
                   ShellWord(params.CanonicalRef(*slider) + "=" + std::to_string(k.enabled));
        return cmd;
    }

    // ---- routes -------------------------------------------------------------

    void Page(const httplib::Request &, httplib::Response &res) {
        std::string html(assets::kIndexHtml);
        const std::string mark = "__TOKEN__";
        for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at))
            html.replace(at, mark.size(), guard->token());
        res.set_content(html, "text/html; charset=utf-8");
    }

    void State(const httplib::Request &, httplib::Response &res) {
        const long long first = sequence() ? config.frames->first : 0;
        auto f = GetFrame(first);
        json j;
        j["input"] = config.input;
        j["layer"] = config.layer;
        j["width"] = f->source.width();
        j["height"] = f->source.height();
        j["depth"] = f->source.depth() == pfhost::Depth::k8    ? 8
                     : f->source.depth() == pfhost::Depth::k16 ? 16
                                                               : 32;
        j["frames"] = sequence()
                          ? json{{"first", config.frames->first}, {"last", config.frames->last}}
                          : json(nullptr);
        j["max_keys"] = max_keys;
        j["keys"] = json::array();
        for (const Color &c : config.keys) j["keys"].push_back(FormatColor(c));
        j["enabled"] = config.enabled;
        j["save_project"] = config.save_project ? json(*config.save_project) : json(nullptr);
        res.set_content(j.dump(), "application/json");
    }

    void Source(const httplib::Request &req, httplib::Response &res) {
        auto f = GetFrame(FrameOf(req));
        res.set_header("X-Width", std::to_string(f->source.width()));
        res.set_header("X-Height", std::to_string(f->source.height()));
        res.set_content(f->rgba, "application/octet-stream");
    }

    void Pixel(const httplib::Request &req, httplib::Response &res) {
        auto f = GetFrame(FrameOf(req));
        const int x = static_cast<int>(IntegerParam(req, "x", 0, f->source.width() - 1));
        const int y = static_cast<int>(IntegerParam(req, "y", 0, f->source.height() - 1));
        const PickedColor c = PixelAt(f->source, x, y);
        // A NaN or an infinity has no key syntax: shown as null.
        json j{{"x", x}, {"y", y}, {"value", c.finite ? json(c.value) : json(nullptr)}};
        res.set_content(j.dump(), "application/json");
    }

    void Pick(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"frame", "x", "y", "w", "h"});
        auto f = GetFrame(FrameOf(body));
        const long long W = f->source.width(), H = f->source.height();
        const int x = static_cast<int>(IntegerField(body, "x", 0, W - 1));
        const int y = static_cast<int>(IntegerField(body, "y", 0, H - 1));
        const int w = static_cast<int>(IntegerField(body, "w", 1, W - x));
        const int h = static_cast<int>(IntegerField(body, "h", 1, H - y));
        auto found = RegionColors(f->source, Region{x, y, w, h}, max_keys);
        json j;
        j["colours"] = json::array();
        j["over"] = !found;
        if (!found) {
            j["message"] = "the region holds more than " + std::to_string(max_keys) +
                           " distinct colours, and " + std::to_string(max_keys) +
                           " keys is the most; pick a smaller region";
        } else {
            std::size_t unusable = 0;
            for (const PickedColor &c : *found) {
                if (!c.finite) {
                    ++unusable;
                    continue;
                }
                j["colours"].push_back({{"value", c.value}, {"count", c.count}});
            }
            if (unusable)
                j["message"] = std::to_string(unusable) +
                               " colour(s) with a NaN or infinite channel cannot be keys";
        }
        res.set_content(j.dump(), "application/json");
    }

    void Render(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"frame", "keys", "enabled"});
        const long long frame = FrameOf(body);
        const Keys k = KeysOf(body);
        // Only a valid request makes the ones before it moot.
        const std::uint64_t mine = ++latest_render;
        auto superseded = [&] { SendError(res, 409, "a newer render was asked for"); };
        std::unique_lock<std::mutex> lock(render_mutex);
        if (latest_render.load() != mine) return superseded();
        auto f = GetFrame(frame);
        const auto start = std::chrono::steady_clock::now();
        session->Apply(Complete(ProjectFor(k)));
        Session::Rendered r = session->Render(pfhost::World(f->source), SecondsOf(frame), false,
                                              PathOf(frame).string());
        lock.unlock();
        if (latest_render.load() != mine) return superseded();
        const std::string alpha = DisplayAlpha(r.output);
        const std::uint64_t kept = CountNonZeroAlpha(r.output);
        const auto figures = f->colors.Figures(k.keys);
        json j;
        j["frame"] = sequence() ? json(frame) : json(nullptr);
        j["width"] = r.output.width();
        j["height"] = r.output.height();
        j["kept"] = kept;
        j["cleared"] = static_cast<std::uint64_t>(r.output.width()) *
                           static_cast<std::uint64_t>(r.output.height()) -
                       kept;
        j["render_ms"] = r.render_ms;
        j["keys"] = json::array();
        for (std::size_t i = 0; i < k.keys.size(); ++i) {
            const auto &fig = figures[i];
            j["keys"].push_back(
                {{"value", k.text[i]},
                 {"kept", fig.kept},
                 {"near_miss", fig.near_miss ? json(*fig.near_miss) : json(nullptr)}});
        }
        j["command"] = Command(k);
        j["server_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        const std::string head = j.dump();
        std::string out(4, '\0');
        const std::uint32_t n = static_cast<std::uint32_t>(head.size());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFFu);
        out += head;
        out += alpha;
        res.set_content(std::move(out), "application/octet-stream");
    }

    void Save(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"keys", "enabled"});
        if (!config.save_project)
            throw BadRequest(
                "no project file to save to: start the preview with --save-project FILE", 403);
        const Keys k = KeysOf(body);
        WriteTextAtomically(*config.save_project, ProjectToText(ProjectFor(k), session->params()));
        res.set_content(json{{"path", *config.save_project}, {"command", Command(k)}}.dump(),
                        "application/json");
    }

    // Wraps a route: every failure becomes an answer with a message.
    template <class F>
    httplib::Server::Handler Route(F f) {
        return [this, f](const httplib::Request &req, httplib::Response &res) {
            try {
                (this->*f)(req, res);
            } catch (const BadRequest &e) {
                SendError(res, e.status, e.what());
            } catch (const UsageError &e) {
                SendError(res, 400, e.what());
            } catch (const EffectError &e) {
                SendError(res, 500, e.what());
            } catch (const std::bad_alloc &) {
                SendError(res, 503, "out of memory");
            } catch (const std::exception &e) {
                SendError(res, 500, e.what());
            }
        };
    }
};

Server::Server(std::unique_ptr<Session> session, Project base, ServerConfig config)
    : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.session = std::move(session);
    m.base = std::move(base);
    m.config = std::move(config);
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
    for (const ParamInfo &p : m.session->params().all()) {
        if (p.type == PF_Param_SLIDER && !m.slider) m.slider = &p;
        if (p.type == PF_Param_COLOR) m.colors.push_back(&p);
    }
    if (!m.slider || m.colors.empty())
        throw UsageError("the effect has no colour slots and count to pick keys for");
    m.max_keys = std::min<std::size_t>(m.colors.size(),
                                       static_cast<std::size_t>(std::max(0, m.slider->valid_max)));
    if (m.config.keys.size() > m.max_keys)
        throw UsageError("at most " + std::to_string(m.max_keys) + " keys, not " +
                         std::to_string(m.config.keys.size()));
    if (m.config.save_project) {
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
    if (m.sequence()) {
        for (long long f = m.config.frames->first; f <= m.config.frames->last; ++f)
            (void)ProbeFile(m.pattern->Format(f), m.config.layer);
    } else {
        (void)ProbeFile(m.config.input, m.config.layer);
    }

    m.http.set_payload_max_length(kMaxBody);
    m.http.set_keep_alive_max_count(1000);
    m.http.new_task_queue = [] { return new ConnectionThreads; };
    m.http.set_read_timeout(kReadTimeoutSeconds, 0);
    m.http.set_write_timeout(kWriteTimeoutSeconds, 0);
    m.http.set_keep_alive_timeout(kKeepAliveSeconds);
    m.http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        const Impl &self = *impl_;
        std::optional<std::string> origin, token;
        if (req.has_header("Origin")) origin = req.get_header_value("Origin");
        if (req.has_header("X-Preview-Token"))
            token = req.get_header_value("X-Preview-Token");
        else if (req.has_param("t"))
            token = req.get_param_value("t");
        if (auto why = self.guard->Refusal(req.get_header_value("Host"), origin, token)) {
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
    m.http.set_exception_handler([](const httplib::Request &, httplib::Response &res,
                                    std::exception_ptr) { SendError(res, 500, "internal error"); });
    auto asset = [](std::string_view body, const char *type) {
        return [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(body), type);
        };
    };
    m.http.Get("/", m.Route(&Impl::Page));
    m.http.Get("/preview.css", asset(assets::kPreviewCss, "text/css; charset=utf-8"));
    m.http.Get("/preview.js", asset(assets::kPreviewJs, "text/javascript; charset=utf-8"));
    m.http.Get("/api/state", m.Route(&Impl::State));
    m.http.Get("/api/source", m.Route(&Impl::Source));
    m.http.Get("/api/pixel", m.Route(&Impl::Pixel));
    m.http.Post("/api/pick", m.Route(&Impl::Pick));
    m.http.Post("/api/render", m.Route(&Impl::Render));
    m.http.Post("/api/save", m.Route(&Impl::Save));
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
    m.guard.emplace(NewToken(), bound);
    return bound;
}

std::string Server::Url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->guard->port()) +
           "/?t=" + impl_->guard->token();
}

bool Server::Serve() { return impl_->http.listen_after_bind(); }

void Server::Stop() { impl_->http.stop(); }

}  // namespace cli::preview
