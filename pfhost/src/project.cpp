/*
 * Holds a project's timeline position, layer size and parameter streams, and works out what a
 * slider or colour parameter is worth at a given time. Parameters are appended to one vector, and
 * a stream's index is its position there. Slider and colour access goes through Typed, which
 * relies on param for the range check, so a wrong index or type throws before anything is changed.
 * Time is stored as a count of ticks and becomes seconds only through the time scale, while keys
 * are stored in seconds.
 */
#include <pfhost/project.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace pfhost {

A_long TruncateSlider(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double t = std::trunc(value);
    // Both limits are tested before the cast, because converting an out-of-range double to an
    // integer is undefined; infinities end at the limits too.
    if (t >= static_cast<double>(std::numeric_limits<A_long>::max())) {
        return std::numeric_limits<A_long>::max();
    }
    if (t <= static_cast<double>(std::numeric_limits<A_long>::min())) {
        return std::numeric_limits<A_long>::min();
    }
    return static_cast<A_long>(t);
}

A_u_char ColorChannelTo8(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 0.5 scales to 127.5 and rounds away from zero to 128; 1.2 scales to 306 and is clamped to
    // 255.
    const double scaled = std::round(static_cast<double>(value) * 255.0);
    return static_cast<A_u_char>(std::clamp(scaled, 0.0, 255.0));
}

PF_Pixel ColorTo8(const PF_PixelFloat &c) {
    return PF_Pixel{ColorChannelTo8(c.alpha), ColorChannelTo8(c.red), ColorChannelTo8(c.green),
                    ColorChannelTo8(c.blue)};
}

PF_PixelFloat ColorFrom8(const PF_Pixel &c) {
    return PF_PixelFloat{static_cast<float>(c.alpha) / 255.0f, static_cast<float>(c.red) / 255.0f,
                         static_cast<float>(c.green) / 255.0f, static_cast<float>(c.blue) / 255.0f};
}

Project::Project() { ResetParams(); }

double Project::CurrentSeconds() const {
    return static_cast<double>(current_time_) / static_cast<double>(time_scale_);
}

// The stored tick count is not rescaled: 48 ticks are 2 seconds at scale 24 but 1 second at scale
// 48. Set the scale before SetCurrentSeconds.
void Project::SetTimeScale(A_u_long scale, A_long step) {
    if (scale == 0) {
        throw std::invalid_argument("time scale must be positive");
    }
    time_scale_ = scale;
    time_step_ = step;
}

void Project::SetCurrentSeconds(double seconds) {
    // Rounds to the nearest tick, so at scale 24 a request for 1.02 seconds (24.48) is kept as
    // tick 24 and reads back as 1.0. TruncateSlider then saturates huge values and turns NaN into
    // 0.
    current_time_ = TruncateSlider(std::round(seconds * static_cast<double>(time_scale_)));
}

void Project::SetLayerSize(A_long width, A_long height) {
    layer_width_ = width;
    layer_height_ = height;
}

const ParamStream &Project::param(PF_ParamIndex index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= params_.size()) {
        throw std::out_of_range("no parameter at index " + std::to_string(index));
    }
    return params_[static_cast<std::size_t>(index)];
}

ParamStream &Project::param(PF_ParamIndex index) {
    return const_cast<ParamStream &>(static_cast<const Project &>(*this).param(index));
}

// Index 0 is the layer from construction on, so the first AddParam after a reset returns 1.
void Project::ResetParams() {
    params_.clear();
    ParamStream layer;
    layer.index = 0;
    layer.def.param_type = PF_Param_LAYER;
    params_.push_back(layer);
}

PF_ParamIndex Project::AddParam(const PF_ParamDef &def) {
    ParamStream stream;
    stream.index = static_cast<PF_ParamIndex>(params_.size());
    stream.def = def;
    stream.def.host_reserved = nullptr;
    // Terminated before the name is read, so an unterminated name from the caller cannot run past
    // the array.
    stream.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
    stream.name = stream.def.name;
    if (def.param_type == PF_Param_SLIDER) {
        stream.slider_value = def.u.sd.value;
    } else if (def.param_type == PF_Param_COLOR) {
        stream.color_value = ColorFrom8(def.u.cd.value);
    }
    params_.push_back(stream);
    return stream.index;
}

ParamStream &Project::Typed(PF_ParamIndex index, PF_ParamType type) {
    return const_cast<ParamStream &>(static_cast<const Project &>(*this).Typed(index, type));
}

const ParamStream &Project::Typed(PF_ParamIndex index, PF_ParamType type) const {
    const ParamStream &stream = param(index);
    if (stream.type() != type) {
        throw std::invalid_argument("parameter " + std::to_string(index) + " has type " +
                                    std::to_string(stream.type()) + ", not " +
                                    std::to_string(type));
    }
    return stream;
}

// Shows in SliderAt only while the stream has no keys.
void Project::SetSlider(PF_ParamIndex index, double value) {
    Typed(index, PF_Param_SLIDER).slider_value = value;
}

namespace {

// For a time that is not NaN, keys stay in ascending order with one key per time, which the binary
// searches in SliderAt and ColorAt need. Adding at an existing time replaces that key's value.
template <class V>
void InsertKey(std::vector<std::pair<double, V>> &keys, double seconds, const V &value) {
    auto it = std::lower_bound(keys.begin(), keys.end(), seconds,
                               [](const auto &key, double t) { return key.first < t; });
    if (it != keys.end() && it->first == seconds) {
        it->second = value;
    } else {
        keys.insert(it, {seconds, value});
    }
}

}  // namespace

void Project::AddSliderKey(PF_ParamIndex index, double seconds, double value) {
    InsertKey(Typed(index, PF_Param_SLIDER).slider_keys, seconds, value);
}

void Project::SetColor(PF_ParamIndex index, const PF_PixelFloat &color) {
    Typed(index, PF_Param_COLOR).color_value = color;
}

void Project::AddColorKey(PF_ParamIndex index, double seconds, const PF_PixelFloat &color) {
    InsertKey(Typed(index, PF_Param_COLOR).color_keys, seconds, color);
}

// Works for a parameter of either kind; the static value is untouched and applies again.
void Project::ClearKeys(PF_ParamIndex index) {
    ParamStream &stream = param(index);
    stream.slider_keys.clear();
    stream.color_keys.clear();
}

double Project::SliderAt(PF_ParamIndex index, double seconds) const {
    const ParamStream &stream = Typed(index, PF_Param_SLIDER);
    const auto &keys = stream.slider_keys;
    if (keys.empty()) {
        return stream.slider_value;
    }
    if (!(seconds > keys.front().first)) {  // NaN time holds the first key too
        return keys.front().second;
    }
    if (seconds >= keys.back().first) {
        return keys.back().second;
    }
    // The two checks above leave a time strictly inside the key range, so next is neither the
    // first key nor the end, and the divisor below is positive. With keys 10 at 1 s and 20 at 3 s,
    // time 1.5 gives f = 0.25 and the value 12.5.
    auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                 [](double t, const auto &key) { return t < key.first; });
    auto prev = next - 1;
    const double f = (seconds - prev->first) / (next->first - prev->first);
    return prev->second + (next->second - prev->second) * f;
}

PF_PixelFloat Project::ColorAt(PF_ParamIndex index, double seconds) const {
    const ParamStream &stream = Typed(index, PF_Param_COLOR);
    const auto &keys = stream.color_keys;
    if (keys.empty()) {
        return stream.color_value;
    }
    // Colours step instead of blending: with keys at 1 s and 3 s, time 2.9 still gives the first
    // colour and time 3 the second. Before the first key, that key's colour is used.
    auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                 [](double t, const auto &key) { return t < key.first; });
    return next == keys.begin() ? keys.front().second : (next - 1)->second;
}

void Project::SetHidden(PF_ParamIndex index, bool hidden) {
    ParamStream &stream = param(index);
    if (hidden) {
        stream.dyn_flags |= AEGP_DynStreamFlag_HIDDEN;
    } else {
        stream.dyn_flags &= ~AEGP_DynStreamFlag_HIDDEN;
    }
}

}  // namespace pfhost
