// The project model: one layer holding one instance of the effect.
//
// Time is counted in units of time_scale per second (default 30 units per
// second, time_step 1: one unit per frame at 30 fps). Keyframe times are in
// seconds. Each declared parameter has a stream: a value, optional keyframes
// and dynamic flags (hidden among them).
//
// Not synchronised: change the project only while no command runs.
#ifndef PFHOST_PROJECT_H
#define PFHOST_PROJECT_H

#include <PF_Host.h>

#include <string>
#include <utility>
#include <vector>

namespace pfhost {

// The integer a slider shows for a value: truncated toward zero, saturated to
// the A_long range, NaN gives 0 (2.9 -> 2, -0.5 -> 0).
A_long TruncateSlider(double value);

// One float channel as 8 bits: value * 255 rounded to nearest, clamped to
// 0..255; NaN gives 0.
A_u_char ColorChannelTo8(float value);
PF_Pixel ColorTo8(const PF_PixelFloat &color);
// 8-bit colour as float ARGB (channel / 255).
PF_PixelFloat ColorFrom8(const PF_Pixel &color);

// A parameter as declared with add_param, and its stream.
struct ParamStream {
    PF_ParamIndex index = 0;
    PF_ParamDef def{};  // the record as add_param received it (host_reserved cleared)
    std::string name;   // def.name, bounded

    // Slider: value when there are no keyframes; set from def.u.sd.value.
    double slider_value = 0.0;
    std::vector<std::pair<double, double>> slider_keys;  // (seconds, value), sorted by time
    // Colour: value when there are no keyframes; set from def.u.cd.value / 255.
    PF_PixelFloat color_value{};
    std::vector<std::pair<double, PF_PixelFloat>> color_keys;  // sorted by time

    AEGP_DynStreamFlags dyn_flags = 0;  // AEGP_DynStreamFlag_HIDDEN etc.

    bool hidden() const { return (dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0; }
    PF_ParamType type() const { return def.param_type; }
};

class Project {
public:
    Project();

    // ---- Time
    A_u_long time_scale() const { return time_scale_; }
    A_long time_step() const { return time_step_; }
    A_long current_time() const { return current_time_; }  // in time_scale units
    A_long total_time() const { return total_time_; }
    double CurrentSeconds() const;
    // scale must be > 0 (std::invalid_argument otherwise).
    void SetTimeScale(A_u_long scale, A_long step = 1);
    void SetCurrentTime(A_long value) { current_time_ = value; }
    void SetCurrentSeconds(double seconds);  // rounded to the nearest unit
    void SetTotalTime(A_long value) { total_time_ = value; }

    // ---- Layer
    // Whether the effect is applied to a layer (AEGP_GetEffectLayer gives null
    // when not). Default true.
    bool on_layer() const { return on_layer_; }
    void SetOnLayer(bool on) { on_layer_ = on; }
    // Size reported in in_data for commands that are not renders (renders use
    // the input world's size). Default 0 x 0.
    A_long layer_width() const { return layer_width_; }
    A_long layer_height() const { return layer_height_; }
    void SetLayerSize(A_long width, A_long height);

    // ---- Parameters. Index 0 is the input layer (present from the start);
    // parameters added by the module follow from index 1.
    std::size_t param_count() const { return params_.size(); }  // layer included
    // std::out_of_range for an index that is not declared.
    const ParamStream &param(PF_ParamIndex index) const;
    ParamStream &param(PF_ParamIndex index);
    // Drops every parameter but the layer (done by the host before PARAMS_SETUP).
    void ResetParams();
    // Appends a declared parameter; returns its index.
    PF_ParamIndex AddParam(const PF_ParamDef &def);

    // Values. std::invalid_argument when the parameter has another type.
    void SetSlider(PF_ParamIndex index, double value);
    void AddSliderKey(PF_ParamIndex index, double seconds,
                      double value);  // replaces a key at the same time
    void SetColor(PF_ParamIndex index, const PF_PixelFloat &color);
    void AddColorKey(PF_ParamIndex index, double seconds, const PF_PixelFloat &color);
    void ClearKeys(PF_ParamIndex index);

    // The slider's value at a time: linear between keyframes, holding before
    // the first and after the last; the static value without keyframes.
    double SliderAt(PF_ParamIndex index, double seconds) const;
    // The colour at a time: each key holds until the next one (the first
    // key's value before it).
    PF_PixelFloat ColorAt(PF_ParamIndex index, double seconds) const;

    bool Hidden(PF_ParamIndex index) const { return param(index).hidden(); }
    void SetHidden(PF_ParamIndex index, bool hidden);

private:
    ParamStream &Typed(PF_ParamIndex index, PF_ParamType type);
    const ParamStream &Typed(PF_ParamIndex index, PF_ParamType type) const;

    A_u_long time_scale_ = 30;
    A_long time_step_ = 1;
    A_long current_time_ = 0;
    A_long total_time_ = 300;
    bool on_layer_ = true;
    A_long layer_width_ = 0;
    A_long layer_height_ = 0;
    std::vector<ParamStream> params_;
};

}  // namespace pfhost

#endif
