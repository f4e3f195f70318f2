// Routes (every one needs the session token, as ?t= or X-Preview-Token):
//   GET  /                 the page          GET /preview.css, /preview.js
//   GET  /api/state        image size, frames, layers, keys to start with, limits
//   GET  /api/source       one frame as 8-bit RGBA, row after row, at an
//                          exposure and of one channel if asked
//   GET  /api/idview       one frame in ID colours, the same layout
//   GET  /api/pixel        the exact stored value at x, y
//   POST /api/key          a typed key read as --key reads it
//   POST /api/pick         the distinct colours of a region, as keys
//   POST /api/keymask      the pixels one key keeps: a JSON header, then a mask
//   POST /api/render       the module's result: a JSON header, then its alpha
//   POST /api/save         writes the project to the path given at start
// Frame routes take the frame (sequences) and the layer (default: --layer).
#include "preview/preview_server.h"

#include "errors.h"
#include "image/atomic_file.h"
#include "image/channel_map.h"
#include "image/image_file.h"
#include "image/paths.h"
#include "keys/color_count.h"
#include "keys/key_slots.h"
#include "preview/pixel_stats.h"
#include "preview/request_guard.h"
#include "preview_assets.h"
#include "run/frame_runner.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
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
// A box pick that drops rare colours counts every colour of the box first;
// past this many distinct ones it gives up, as it does past the key limit
// without a minimum.
constexpr std::size_t kMaxBoxColours = 1u << 20;
constexpr double kMaxExposure = 20.0;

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
    // Each render's output goes back here once sent, for the next render's
    // output: its pages are then touched already.
    pfhost::FramePool frame_pool{DefaultFrameBudget()};
    Project base;
    ServerConfig config;
    std::optional<FramePattern> pattern;
    const ParamInfo *slider = nullptr;
    std::vector<const ParamInfo *> colors;
    std::size_t max_keys = 0;
    // The layers of the (first) file that can be keyed, as `pfhost layers`
    // lists them; "" is the base layer.
    std::vector<std::string> layers;

    httplib::Server http;
    std::optional<RequestGuard> guard;

    std::mutex frames_mutex;
    std::list<std::pair<FrameKey, std::shared_ptr<FrameData>>> frames;  // newest first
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

    std::string LayerName(const std::string &name) const {
        if (std::find(layers.begin(), layers.end(), name) == layers.end())
            throw BadRequest("no layer '" + name.substr(0, 80) + "' to key in " + config.input);
        return name;
    }

    FrameKey KeyOf(const httplib::Request &req) {
        return FrameKey{FrameOf(req), req.has_param("layer")
                                          ? LayerName(req.get_param_value("layer"))
                                          : config.layer};
    }

    FrameKey KeyOf(const json &body) {
        FrameKey k{FrameOf(body), config.layer};
        if (body.contains("layer")) {
            if (!body.at("layer").is_string()) throw BadRequest("layer must be a string");
            k.layer = LayerName(body.at("layer").get<std::string>());
        }
        return k;
    }

    fs::path PathOf(long long frame) const {
        return sequence() ? fs::path(pattern->Format(frame)) : fs::path(config.input);
    }

    double SecondsOf(long long frame) const {
        return sequence() ? static_cast<double>(frame) / base.frame_rate : 0.0;
    }

    std::shared_ptr<FrameData> GetFrame(const FrameKey &at) {
        const long long frame = at.frame;
        std::lock_guard<std::mutex> lock(frames_mutex);
        for (auto it = frames.begin(); it != frames.end(); ++it)
            if (it->first == at) {
                frames.splice(frames.begin(), frames, it);
                return it->second;
            }
        ReadOptions read;
        read.layer = at.layer;
        Frame in = ReadFrame(PathOf(frame), read);
        for (const std::string &n : in.notes)
            if (noted.insert(n).second)
                std::fprintf(stderr, "pfhost preview: %s: %s\n", PathOf(frame).string().c_str(),
                             n.c_str());
        auto data = std::make_shared<FrameData>(std::move(in.world));
        frames.emplace_front(at, data);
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

    std::string Command(const Keys &k, const std::string &layer) const {
        const ParamList &params = session->params();
        std::string cmd = "pfhost render " + ShellWord(config.input) + " " +
                          ShellWord(SuggestedOutput(config.input, sequence()));
        for (const auto &a : config.render_args) cmd += " " + ShellWord(a);
        if (!layer.empty()) cmd += " --layer " + ShellWord(layer);
        // --key sets the slots in order and enables them all; a smaller
        // enabled count follows as a --set, which the command applies last.
        for (std::size_t i = 0; i < k.keys.size(); ++i) cmd += " --key " + ShellWord(k.text[i]);
        if (k.enabled != static_cast<int>(k.keys.size()) || k.keys.empty())
            cmd += " --set " +
                   ShellWord(params.CanonicalRef(*slider) + "=" + std::to_string(k.enabled));
        return cmd;
    }

    // The answer with a JSON header and a byte per pixel: the header's length
    // (4 bytes, little-endian), the header, the bytes.
    static void SendWithHead(httplib::Response &res, const json &head, const std::string &bytes) {
        const std::string h = head.dump();
        std::string out(4, '\0');
        const std::uint32_t n = static_cast<std::uint32_t>(h.size());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFFu);
        out.reserve(4 + h.size() + bytes.size());
        out += h;
        out += bytes;
        res.set_content(std::move(out), "application/octet-stream");
    }

    // A key as --key reads it, with the command's own message when it is bad.
    static Color ReadKey(const std::string &text) {
        if (text.size() > kMaxKeyText) throw BadRequest("the key is too long");
        std::string why;
        std::optional<Color> c = ParseColor(text, &why);
        if (!c) throw BadRequest("--key " + text + ": " + why);
        return *c;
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
        auto f = GetFrame(FrameKey{first, config.layer});
        json j;
        j["input"] = config.input;
        j["layer"] = config.layer;
        j["layers"] = layers;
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
        auto f = GetFrame(KeyOf(req));
        DisplayOptions view;
        if (req.has_param("exposure")) {
            const std::string v = req.get_param_value("exposure");
            double e = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), e);
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(e) ||
                std::fabs(e) > kMaxExposure)
                throw BadRequest("exposure must be a number of stops from -20 to 20, not '" +
                                 v.substr(0, 40) + "'");
            view.exposure = e;
        }
        if (req.has_param("channel")) {
            const std::string c = req.get_param_value("channel");
            if (c != "rgb" && c != "r" && c != "g" && c != "b" && c != "a")
                throw BadRequest("channel must be rgb, r, g, b or a");
            view.channel = c == "rgb" ? 0 : c[0];
        }
        res.set_header("X-Width", std::to_string(f->source.width()));
        res.set_header("X-Height", std::to_string(f->source.height()));
        if (view.exposure == 0.0 && view.channel == 0)
            res.set_content(f->rgba, "application/octet-stream");
        else
            res.set_content(DisplayRgba(f->source, view), "application/octet-stream");
    }

    void IdView(const httplib::Request &req, httplib::Response &res) {
        auto f = GetFrame(KeyOf(req));
        const auto start = std::chrono::steady_clock::now();
        const std::string &ids = f->Ids();
        res.set_header("X-Width", std::to_string(f->source.width()));
        res.set_header("X-Height", std::to_string(f->source.height()));
        res.set_header("X-Distinct", std::to_string(f->colors.distinct()));
        res.set_header("X-Server-Ms", std::to_string(std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - start)
                                                         .count()));
        res.set_content(ids, "application/octet-stream");
    }

    void Pixel(const httplib::Request &req, httplib::Response &res) {
        auto f = GetFrame(KeyOf(req));
        const int x = static_cast<int>(IntegerParam(req, "x", 0, f->source.width() - 1));
        const int y = static_cast<int>(IntegerParam(req, "y", 0, f->source.height() - 1));
        const PickedColor c = PixelAt(f->source, x, y);
        // A NaN or an infinity has no key syntax: shown as null.
        json j{{"x", x}, {"y", y}, {"value", c.finite ? json(c.value) : json(nullptr)}};
        res.set_content(j.dump(), "application/json");
    }

    // A typed or pasted key: the value the list keeps (blanks around it
    // dropped), the form the server prints it in (to tell repeats apart),
    // and what the command would warn about it.
    void Key(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"text"});
        if (!body.contains("text") || !body.at("text").is_string())
            throw BadRequest("text must be a string");
        std::string text = body.at("text").get<std::string>();
        const auto b = text.find_first_not_of(" \t\r\n");
        const auto e = text.find_last_not_of(" \t\r\n");
        text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
        const Color c = ReadKey(text);
        json j{{"value", text}, {"canonical", FormatColor(c)}, {"warnings", json::array()}};
        if (auto hex = EightBitLookalike(c))
            j["warnings"].push_back("--key " + text +
                                    " is read as floats; 8-bit levels are written " + *hex);
        res.set_content(j.dump(), "application/json");
    }

    void Pick(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"frame", "layer", "x", "y", "w", "h", "min_count"});
        auto f = GetFrame(KeyOf(body));
        const long long W = f->source.width(), H = f->source.height();
        const int x = static_cast<int>(IntegerField(body, "x", 0, W - 1));
        const int y = static_cast<int>(IntegerField(body, "y", 0, H - 1));
        const int w = static_cast<int>(IntegerField(body, "w", 1, W - x));
        const int h = static_cast<int>(IntegerField(body, "h", 1, H - y));
        const std::uint64_t min_count =
            body.contains("min_count")
                ? static_cast<std::uint64_t>(IntegerField(body, "min_count", 1, W * H))
                : 1;
        const std::size_t limit = min_count > 1 ? kMaxBoxColours : max_keys;
        auto found = RegionColors(f->source, Region{x, y, w, h}, limit);
        json j;
        j["colours"] = json::array();
        j["left_out"] = 0;
        j["over"] = false;
        const std::string too_many = " distinct colours, and " + std::to_string(max_keys) +
                                     " keys is the most; pick a smaller region";
        if (!found) {
            j["over"] = true;
            j["message"] = "the region holds more than " + std::to_string(limit) + too_many;
            return res.set_content(j.dump(), "application/json");
        }
        std::size_t unusable = 0, rare = 0;
        for (const PickedColor &c : *found) {
            if (c.count < min_count) {
                ++rare;
            } else if (!c.finite) {
                ++unusable;
            } else {
                j["colours"].push_back({{"value", c.value}, {"count", c.count}});
            }
        }
        j["left_out"] = rare;
        if (j["colours"].size() > max_keys) {
            j["over"] = true;
            j["colours"] = json::array();
            j["message"] = "the region holds " + std::to_string(found->size() - rare - unusable) +
                           too_many + " or a larger minimum";
            return res.set_content(j.dump(), "application/json");
        }
        std::string message;
        if (rare)
            message = std::to_string(rare) + " colour(s) with fewer than " +
                      std::to_string(min_count) + " pixels in the box left out";
        if (unusable)
            message += (message.empty() ? "" : "; ") + std::to_string(unusable) +
                       " colour(s) with a NaN or infinite channel cannot be keys";
        if (!message.empty()) j["message"] = message;
        res.set_content(j.dump(), "application/json");
    }

    void KeyPixels(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"frame", "layer", "key"});
        auto f = GetFrame(KeyOf(body));
        if (!body.contains("key") || !body.at("key").is_string())
            throw BadRequest("key must be a string");
        const std::string text = body.at("key").get<std::string>();
        const KeyMask m = MaskOf(f->source, ReadKey(text));
        SendWithHead(res,
                     json{{"key", text},
                          {"kept", m.kept},
                          {"width", f->source.width()},
                          {"height", f->source.height()}},
                     m.mask);
    }

    void Render(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"frame", "layer", "keys", "enabled"});
        const FrameKey at = KeyOf(body);
        const long long frame = at.frame;
        const Keys k = KeysOf(body);
        // Only a valid request makes the ones before it moot.
        const std::uint64_t mine = ++latest_render;
        auto superseded = [&] { SendError(res, 409, "a newer render was asked for"); };
        std::unique_lock<std::mutex> lock(render_mutex);
        if (latest_render.load() != mine) return superseded();
        auto f = GetFrame(at);
        const auto start = std::chrono::steady_clock::now();
        session->Apply(Complete(ProjectFor(k)));
        Session::Rendered r = session->Render(pfhost::World(f->source), SecondsOf(frame), false,
                                              PathOf(frame).string(), &frame_pool);
        lock.unlock();
        if (latest_render.load() != mine) return superseded();
        const std::string alpha = DisplayAlpha(r.output);
        const std::uint64_t kept = CountNonZeroAlpha(r.output);
        const auto figures = f->colors.Figures(k.keys);
        json j;
        j["frame"] = sequence() ? json(frame) : json(nullptr);
        j["layer"] = at.layer;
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
        j["command"] = Command(k, at.layer);
        j["server_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        SendWithHead(res, j, alpha);
    }

    // The project format holds parameters only; the layer and the frames
    // the page showed go in its free "comment", with the line that renders it.
    void Save(const httplib::Request &req, httplib::Response &res) {
        const json body = ParseBody(req, {"keys", "enabled", "layer"});
        if (!config.save_project)
            throw BadRequest(
                "no project file to save to: start the preview with --save-project FILE", 403);
        const Keys k = KeysOf(body);
        std::string layer = config.layer;
        if (body.contains("layer")) {
            if (!body.at("layer").is_string()) throw BadRequest("layer must be a string");
            layer = LayerName(body.at("layer").get<std::string>());
        }
        const std::string command = Command(k, layer);
        std::string note = "pfhost preview of " + config.input;
        if (!layer.empty()) note += ", layer " + layer;
        if (sequence())
            note += ", frames " + std::to_string(config.frames->first) + "-" +
                    std::to_string(config.frames->last);
        note += "; renders with: " + command + " --project " + *config.save_project;
        std::string text = ProjectToText(ProjectFor(k), session->params());
        text.insert(2, "  \"comment\": " + json(note).dump() + ",\n");
        WriteTextAtomically(*config.save_project, text);
        res.set_content(json{{"path", *config.save_project},
                             {"command", command},
                             {"layer", layer},
                             {"frames", sequence() ? json{{"first", config.frames->first},
                                                          {"last", config.frames->last}}
                                                   : json(nullptr)}}
                            .dump(),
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

    // The layer menu: what `pfhost layers` says can be keyed in the first file.
    {
        const FileChannels f = ReadFileChannels(
            m.sequence() ? m.pattern->Format(m.config.frames->first) : m.config.input);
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
    m.http.Get("/api/idview", m.Route(&Impl::IdView));
    m.http.Get("/api/pixel", m.Route(&Impl::Pixel));
    m.http.Post("/api/key", m.Route(&Impl::Key));
    m.http.Post("/api/pick", m.Route(&Impl::Pick));
    m.http.Post("/api/keymask", m.Route(&Impl::KeyPixels));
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
