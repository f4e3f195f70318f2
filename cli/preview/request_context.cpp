// What a request is about: its frame and layer (read once and kept for the
// next requests), its keys, and the project and render line they make.
#include "errors.h"
#include "image/image_file.h"
#include "preview/server_impl.h"

#include <algorithm>
#include <cstdio>

namespace cli::preview {
namespace fs = std::filesystem;

namespace {

// A sequence keeps its file names and goes to a folder beside them: shots/a.####.png gives
// shots/keyed/a.####.png. A single shots/a.png gives a_keyed.png, without the input's folder.
std::string SuggestedOutput(const std::string &input, bool sequence) {
    const fs::path in(input);
    if (sequence) return (in.parent_path() / "keyed" / in.filename()).string();
    return in.stem().string() + "_keyed" + in.extension().string();
}

}  // namespace

// Frame 0 stands for a single image, and naming a frame for one is refused rather than ignored.
// For a sequence the number is required and held to the --frames range, whose files the server's
// constructor has looked for.
long long Server::Impl::FrameOf(const httplib::Request &req) {
    if (!sequence()) {
        if (req.has_param("frame")) throw BadRequest("a single image has no frame number");
        return 0;
    }
    return IntegerParam(req, "frame", config.frames->first, config.frames->last);
}

long long Server::Impl::FrameOf(const json &body) {
    if (!sequence()) {
        if (body.contains("frame")) throw BadRequest("a single image has no frame number");
        return 0;
    }
    return IntegerField(body, "frame", config.frames->first, config.frames->last);
}

// ReadLayers adds config.layer to the list when it is missing, so the layer the page opens with
// passes here.
std::string Server::Impl::LayerName(const std::string &name) const {
    if (std::find(layers.begin(), layers.end(), name) == layers.end())
        throw BadRequest("no layer '" + name.substr(0, 80) + "' to key in " + config.input);
    return name;
}

FrameKey Server::Impl::KeyOf(const httplib::Request &req) {
    return FrameKey{FrameOf(req), req.has_param("layer") ? LayerName(req.get_param_value("layer"))
                                                         : config.layer};
}

FrameKey Server::Impl::KeyOf(const json &body) {
    // Starts from the command line's layer; a layer in the body replaces it once checked.
    FrameKey k{FrameOf(body), config.layer};
    if (body.contains("layer")) {
        if (!body.at("layer").is_string()) throw BadRequest("layer must be a string");
        k.layer = LayerName(body.at("layer").get<std::string>());
    }
    return k;
}

fs::path Server::Impl::PathOf(long long frame) const {
    return sequence() ? fs::path(pattern->Format(frame)) : fs::path(config.input);
}

double Server::Impl::SecondsOf(long long frame) const {
    // Time runs from frame 0, not from the first frame of the range: frame 48 at a rate of 24 is
    // 2.0 seconds.
    return sequence() ? static_cast<double>(frame) / base.frame_rate : 0.0;
}

// Keeps recently used frames in a list, newest at the front. The lock is held through the read, so
// two requests for the same frame and layer share one read, while requests for other frames wait.
// If the read throws, the list is unchanged. The shared pointer keeps a frame alive for its
// request after it drops off the list.
std::shared_ptr<FrameData> Server::Impl::GetFrame(const FrameKey &at) {
    const long long frame = at.frame;
    std::lock_guard<std::mutex> lock(frames_mutex);
    for (auto it = frames.begin(); it != frames.end(); ++it)
        if (it->first == at) {
            // splice moves the node without copying it, and the iterator stays valid for the
            // return.
            frames.splice(frames.begin(), frames, it);
            return it->second;
        }
    ReadOptions read;
    read.layer = at.layer;
    Frame in = ReadFrame(PathOf(frame), read);
    // A note is printed the first time its text appears, so frames that share one do not repeat
    // it.
    for (const std::string &n : in.notes)
        if (noted.insert(n).second)
            std::fprintf(stderr, "pfhost preview: %s: %s\n", PathOf(frame).string().c_str(),
                         n.c_str());
    auto data = std::make_shared<FrameData>(std::move(in.world));
    frames.emplace_front(at, data);
    while (frames.size() > kFramesCached) frames.pop_back();
    return data;
}

Server::Impl::Keys Server::Impl::KeysOf(const json &body) {
    if (!body.contains("keys") || !body.at("keys").is_array())
        throw BadRequest("keys must be a list of colours");
    const json &list = body.at("keys");
    if (list.size() > max_keys)
        throw BadRequest("at most " + std::to_string(max_keys) + " keys, not " +
                         std::to_string(list.size()));
    // The two lists stay parallel: text[i] is the spelling that Command writes back, keys[i] the
    // colour parsed from it.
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
    // The enabled count cannot exceed the keys sent: 3 keys and a valid_max of 8 give an upper
    // limit of 3.
    const long long hi =
        std::min<long long>(static_cast<long long>(k.keys.size()), slider->valid_max);
    k.enabled = static_cast<int>(IntegerField(body, "enabled", std::max(0, slider->valid_min), hi));
    return k;
}

// The base project with the page's keys: the slider and the first colour
// slots are set, everything else is as the user started with it.
ResolvedProject Server::Impl::ProjectFor(const Keys &k) const {
    ResolvedProject p = base;
    p.settings[slider->index] =
        ParamSetting{false, {Keyframe{0.0, static_cast<double>(k.enabled)}}};
    // colors[i] is in range because KeysOf refuses more than max_keys, which is at most
    // colors.size().
    for (std::size_t i = 0; i < k.keys.size(); ++i)
        p.settings[colors[i]->index] = ParamSetting{false, {Keyframe{0.0, k.keys[i]}}};
    return p;
}

// Every parameter set, so that nothing an earlier render set lingers.
ResolvedProject Server::Impl::Complete(ResolvedProject p) const {
    for (const ParamInfo &info : session->params().all()) {
        // A setting already in the project wins; a slider or colour without one gets its default,
        // and other types are left out.
        if (p.settings.count(info.index)) continue;
        if (info.type == PF_Param_SLIDER)
            p.settings[info.index] = ParamSetting{false, {Keyframe{0.0, info.default_number}}};
        else if (info.type == PF_Param_COLOR)
            p.settings[info.index] = ParamSetting{false, {Keyframe{0.0, info.default_color}}};
    }
    return p;
}

std::string Server::Impl::Command(const Keys &k, const std::string &layer) const {
    const ParamList &params = session->params();
    std::string cmd = "pfhost render " + ShellWord(config.input) + " " +
                      ShellWord(SuggestedOutput(config.input, sequence()));
    for (const auto &a : config.render_args) cmd += " " + ShellWord(a);
    if (!layer.empty()) cmd += " --layer " + ShellWord(layer);
    // --key sets the slots in order and enables them all; a smaller
    // enabled count follows as a --set, which the command applies last.
    for (std::size_t i = 0; i < k.keys.size(); ++i) cmd += " --key " + ShellWord(k.text[i]);
    // With 3 keys and 2 enabled this adds a --set ending in =2; with all 3 enabled, nothing. An
    // empty list needs it although both counts are 0, since no --key is there to set the count.
    if (k.enabled != static_cast<int>(k.keys.size()) || k.keys.empty())
        cmd +=
            " --set " + ShellWord(params.CanonicalRef(*slider) + "=" + std::to_string(k.enabled));
    return cmd;
}

}  // namespace cli::preview
