// The page's routes (every one needs the session token, as ?t= or
// X-Preview-Token; the connection gate and the pre-routing check see to it):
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
#include "errors.h"
#include "image/atomic_file.h"
#include "keys/color_count.h"
#include "preview/server_impl.h"
#include "preview_assets.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <new>

namespace cli::preview {
namespace {

// A box pick that drops rare colours counts every colour of the box first;
// past this many distinct ones it gives up, as it does past the key limit
// without a minimum.
constexpr std::size_t kMaxBoxColours = 1u << 20;
// In stops, either way from zero. The refusal text in Source spells the range out, so the two
// change together.
constexpr double kMaxExposure = 20.0;

}  // namespace

// Fills the session token into the built-in HTML on each request, which is how the page's script
// gets it. The guard is dereferenced unchecked, so it must be set before this route is served.
void Server::Impl::Page(const httplib::Request &, httplib::Response &res) {
    std::string html(assets::kIndexHtml);
    const std::string mark = "__TOKEN__";
    // The search resumes at the start of the text just put in, so the loop ends only if the token
    // does not contain the mark; the hex digits of NewToken cannot.
    for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at))
        html.replace(at, mark.size(), guard->token());
    res.set_content(html, "text/html; charset=utf-8");
}

// Describes the session by loading one frame: the first of a sequence, or the single image as
// frame 0, at the layer given at start. Width, height and depth are those of this frame; later
// frames are not looked at.
void Server::Impl::State(const httplib::Request &, httplib::Response &res) {
    const long long first = sequence() ? config.frames->first : 0;
    auto f = GetFrame(FrameKey{first, config.layer});
    json j;
    j["input"] = config.input;
    j["layer"] = config.layer;
    j["layers"] = layers;
    j["width"] = f->source.width();
    j["height"] = f->source.height();
    // Any depth other than k8 and k16 is reported as 32.
    j["depth"] = f->source.depth() == pfhost::Depth::k8    ? 8
                 : f->source.depth() == pfhost::Depth::k16 ? 16
                                                           : 32;
    j["frames"] = sequence() ? json{{"first", config.frames->first}, {"last", config.frames->last}}
                             : json(nullptr);
    j["max_keys"] = max_keys;
    // Made an array up front, so that a start without keys gives [] and not null.
    j["keys"] = json::array();
    for (const Color &c : config.keys) j["keys"].push_back(FormatColor(c));
    j["enabled"] = config.enabled;
    j["save_project"] = config.save_project ? json(*config.save_project) : json(nullptr);
    res.set_content(j.dump(), "application/json");
}

// Sends one frame's pixels as raw bytes, with the size in headers because the body has none. Both
// options are checked before any pixel work, and a bad one throws BadRequest, which Route turns
// into the answer.
void Server::Impl::Source(const httplib::Request &req, httplib::Response &res) {
    auto f = GetFrame(KeyOf(req));
    DisplayOptions view;
    if (req.has_param("exposure")) {
        const std::string v = req.get_param_value("exposure");
        double e = 0;
        // from_chars stops at the first character it cannot use and still reports success, so
        // "2abc" gives 2 with end at the "a"; comparing end with the end of the text refuses it.
        // It also reads "nan" and "inf". A NaN would slip past the fabs comparison, which is false
        // for it, hence the isfinite test.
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
        // 0 stands for all three colour channels; otherwise the letter itself is the selector,
        // such as 'r'.
        view.channel = c == "rgb" ? 0 : c[0];
    }
    res.set_header("X-Width", std::to_string(f->source.width()));
    res.set_header("X-Height", std::to_string(f->source.height()));
    // The plain view was already converted when the FrameData was built, so it is sent as it is.
    // An explicit exposure=0 with channel=rgb lands here too; any other view is computed anew for
    // each request.
    if (view.exposure == 0.0 && view.channel == 0)
        res.set_content(f->rgba, "application/octet-stream");
    else
        res.set_content(DisplayRgba(f->source, view), "application/octet-stream");
}

void Server::Impl::IdView(const httplib::Request &req, httplib::Response &res) {
    auto f = GetFrame(KeyOf(req));
    // Started after GetFrame, so X-Server-Ms leaves out the loading of the frame. It covers the
    // drawing on the first request and close to nothing on later ones for the same cached frame.
    const auto start = std::chrono::steady_clock::now();
    // A reference into the FrameData: f shares ownership, so the string outlives this use even if
    // the cache drops the frame meanwhile.
    const std::string &ids = f->Ids();
    res.set_header("X-Width", std::to_string(f->source.width()));
    res.set_header("X-Height", std::to_string(f->source.height()));
    res.set_header("X-Distinct", std::to_string(f->colors.distinct()));
    res.set_header("X-Server-Ms", std::to_string(std::chrono::duration<double, std::milli>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count()));
    res.set_content(ids, "application/octet-stream");
}

void Server::Impl::Pixel(const httplib::Request &req, httplib::Response &res) {
    auto f = GetFrame(KeyOf(req));
    // The limits are the first and last column, and below the first and last row, so a width of
    // 100 allows x from 0 to 99.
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
void Server::Impl::Key(const httplib::Request &req, httplib::Response &res) {
    const json body = ParseBody(req, {"text"});
    if (!body.contains("text") || !body.at("text").is_string())
        throw BadRequest("text must be a string");
    std::string text = body.at("text").get<std::string>();
    const auto b = text.find_first_not_of(" \t\r\n");
    const auto e = text.find_last_not_of(" \t\r\n");
    // Text of blanks alone has no first character to keep and becomes empty; substr would throw on
    // npos. For two blanks, "ab" and one blank, b is 2 and e is 3, so the length is 2.
    text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    const Color c = ReadKey(text);
    json j{{"value", text}, {"canonical", FormatColor(c)}, {"warnings", json::array()}};
    // A warning does not refuse the key: the answer still carries its value and canonical form.
    if (auto hex = EightBitLookalike(c))
        j["warnings"].push_back("--key " + text + " is read as floats; 8-bit levels are written " +
                                *hex);
    res.set_content(j.dump(), "application/json");
}

// Lists the distinct colours of a box with their pixel counts, sorting out those below min_count
// and those that cannot be keys. Too many colours is a normal answer with "over" set and a
// message, not an error status, and then the list is empty.
void Server::Impl::Pick(const httplib::Request &req, httplib::Response &res) {
    const json body = ParseBody(req, {"frame", "layer", "x", "y", "w", "h", "min_count"});
    auto f = GetFrame(KeyOf(body));
    const long long W = f->source.width(), H = f->source.height();
    const int x = static_cast<int>(IntegerField(body, "x", 0, W - 1));
    const int y = static_cast<int>(IntegerField(body, "y", 0, H - 1));
    // The width is limited by what remains to the right of x, so x must be read first. With W =
    // 100 and x = 90, w may be 1 to 10, which keeps the box inside the image. The height works the
    // same way.
    const int w = static_cast<int>(IntegerField(body, "w", 1, W - x));
    const int h = static_cast<int>(IntegerField(body, "h", 1, H - y));
    const std::uint64_t min_count =
        body.contains("min_count")
            ? static_cast<std::uint64_t>(IntegerField(body, "min_count", 1, W * H))
            : 1;
    // Without a minimum every finite colour found would become a key, so counting can stop at
    // max_keys. With one, the rare colours must be counted before they can be dropped, so up to
    // 1048576 distinct ones are let through.
    const std::size_t limit = min_count > 1 ? kMaxBoxColours : max_keys;
    auto found = RegionColors(f->source, Region{x, y, w, h}, limit);
    json j;
    j["colours"] = json::array();
    j["left_out"] = 0;
    j["over"] = false;
    // The common tail of both refusals; each puts its own number in front.
    const std::string too_many = " distinct colours, and " + std::to_string(max_keys) +
                                 " keys is the most; pick a smaller region";
    // No result means that the limit was passed, so there are no counts to report and left_out
    // stays 0.
    if (!found) {
        j["over"] = true;
        j["message"] = "the region holds more than " + std::to_string(limit) + too_many;
        return res.set_content(j.dump(), "application/json");
    }
    std::size_t unusable = 0, rare = 0;
    for (const PickedColor &c : *found) {
        // Rarity is tested first, so a rare colour with a NaN counts as rare and not as unusable.
        // The two counts never overlap, which the subtraction further down relies on.
        if (c.count < min_count) {
            ++rare;
        } else if (!c.finite) {
            ++unusable;
        } else {
            j["colours"].push_back({{"value", c.value}, {"count", c.count}});
        }
    }
    j["left_out"] = rare;
    // Matters when min_count is above 1, since counting then went on past max_keys. With 400
    // colours found, 40 rare and 2 unusable, the message names 358.
    if (j["colours"].size() > max_keys) {
        j["over"] = true;
        // No partial list goes out; left_out keeps the number of rare colours.
        j["colours"] = json::array();
        j["message"] = "the region holds " + std::to_string(found->size() - rare - unusable) +
                       too_many + " or a larger minimum";
        return res.set_content(j.dump(), "application/json");
    }
    // Notes on an answer that succeeded: both parts may apply and are then joined by "; ".
    std::string message;
    if (rare)
        message = std::to_string(rare) + " colour(s) with fewer than " + std::to_string(min_count) +
                  " pixels in the box left out";
    if (unusable)
        message += (message.empty() ? "" : "; ") + std::to_string(unusable) +
                   " colour(s) with a NaN or infinite channel cannot be keys";
    if (!message.empty()) j["message"] = message;
    res.set_content(j.dump(), "application/json");
}

// Tests one key against the whole frame, apart from the session and its render lock, so it does
// not wait for a render. The head repeats the key as it was sent, not in its canonical form.
void Server::Impl::KeyPixels(const httplib::Request &req, httplib::Response &res) {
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

// Renders one frame with the page's keys, dropping requests that a newer one has overtaken. Each
// valid request takes the next number from latest_render and then waits for render_mutex. With 4
// rendering and 5, 6 and 7 waiting, 4 answers 409 after its render, 5 and 6 answer 409 as soon as
// they get the lock, and 7 renders.
void Server::Impl::Render(const httplib::Request &req, httplib::Response &res) {
    const json body = ParseBody(req, {"frame", "layer", "keys", "enabled"});
    const FrameKey at = KeyOf(body);
    const long long frame = at.frame;
    const Keys k = KeysOf(body);
    // Only a valid request makes the ones before it moot.
    const std::uint64_t mine = ++latest_render;
    auto superseded = [&] { SendError(res, 409, "a newer render was asked for"); };
    std::unique_lock<std::mutex> lock(render_mutex);
    // Checked after the wait, because newer requests may have come in while another render held
    // the lock.
    if (latest_render.load() != mine) return superseded();
    auto f = GetFrame(at);
    // Started after the wait for the lock and the loading of the frame, so server_ms leaves both
    // out.
    const auto start = std::chrono::steady_clock::now();
    // Apply changes the one session all renders share, so it and the Render that depends on it
    // must stay under the same lock; otherwise another request's keys could come between them.
    session->Apply(Complete(ProjectFor(k)));
    Session::Rendered r = session->Render(pfhost::World(f->source), SecondsOf(frame), false,
                                          PathOf(frame).string(), &frame_pool);
    // The session is done with, and the rest works on this request's own result and the shared
    // frame, so the next render may start while the answer is built.
    lock.unlock();
    if (latest_render.load() != mine) return superseded();
    const std::string alpha = DisplayAlpha(r.output);
    const std::uint64_t kept = CountNonZeroAlpha(r.output);
    // Figures, k.keys and k.text are read by the same index below, so they must keep one order and
    // length.
    const auto figures = f->colors.Figures(k.keys);
    json j;
    j["frame"] = sequence() ? json(frame) : json(nullptr);
    j["layer"] = at.layer;
    j["width"] = r.output.width();
    j["height"] = r.output.height();
    j["kept"] = kept;
    // Widened before multiplying, so the pixel count is formed in 64 bits. A 1920 by 1080 output
    // has 2073600 pixels; with 2000000 kept, 73600 are cleared.
    j["cleared"] = static_cast<std::uint64_t>(r.output.width()) *
                       static_cast<std::uint64_t>(r.output.height()) -
                   kept;
    j["render_ms"] = r.render_ms;
    j["keys"] = json::array();
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
        const auto &fig = figures[i];
        j["keys"].push_back({{"value", k.text[i]},
                             {"kept", fig.kept},
                             {"near_miss", fig.near_miss ? json(*fig.near_miss) : json(nullptr)}});
    }
    j["command"] = Command(k, at.layer);
    j["server_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    SendWithHead(res, j, alpha);
}

// The project format holds parameters only; the layer and the frames
// the page showed go in its free "comment", with the line that renders it.
void Server::Impl::Save(const httplib::Request &req, httplib::Response &res) {
    const json body = ParseBody(req, {"keys", "enabled", "layer"});
    // Status 403 instead of the usual one for a bad request: the body may be fine, but this
    // session was started without a file to write. The page cannot name a path itself.
    if (!config.save_project)
        throw BadRequest("no project file to save to: start the preview with --save-project FILE",
                         403);
    const Keys k = KeysOf(body);
    // A save has no frame, so KeyOf is not used; the layer falls back to the one given at start.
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
    // ProjectToText begins with an opening brace and a line break, so offset 2 is the start of the
    // first entry. Dumping the note as JSON escapes quotes and backslashes in it. ParseProjectText
    // skips "comment", so the file still reads back.
    text.insert(2, "  \"comment\": " + json(note).dump() + ",\n");
    // Written before the answer is set, so a write that throws is reported as a failure by Route.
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

// Takes a pointer to one of the route methods and calls it on this Impl, which must therefore
// outlive the handler. The order of the catch clauses matters: bad_alloc is a std::exception too,
// and would get 500 instead of 503 if the general clause came first.
template <class F>
httplib::Server::Handler Server::Impl::Route(F f) {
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

void Server::Impl::AddRoutes() {
    // Style sheet and script never change during a run, so they skip Route. The handler keeps a
    // view of the text, which must stay alive as long as the server, and copies it for each
    // answer.
    auto asset = [](std::string_view body, const char *type) {
        return [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(body), type);
        };
    };
    http.Get("/", Route(&Impl::Page));
    http.Get("/preview.css", asset(assets::kPreviewCss, "text/css; charset=utf-8"));
    http.Get("/preview.js", asset(assets::kPreviewJs, "text/javascript; charset=utf-8"));
    http.Get("/api/state", Route(&Impl::State));
    http.Get("/api/source", Route(&Impl::Source));
    http.Get("/api/idview", Route(&Impl::IdView));
    http.Get("/api/pixel", Route(&Impl::Pixel));
    http.Post("/api/key", Route(&Impl::Key));
    http.Post("/api/pick", Route(&Impl::Pick));
    http.Post("/api/keymask", Route(&Impl::KeyPixels));
    http.Post("/api/render", Route(&Impl::Render));
    http.Post("/api/save", Route(&Impl::Save));
}

}  // namespace cli::preview
