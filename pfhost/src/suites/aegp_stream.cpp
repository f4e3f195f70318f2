// "AEGP Stream Suite": parameter streams and their values at a time.
#include "../call.h"
#include "stream_lookup.h"
#include "suites.h"

namespace pfhost {

namespace {

// Hands out streams on an effect's parameters, samples them at a time, and takes streams and
// values back. A stream is a token that host.streams maps to a parameter index, while
// host.stream_values counts the values still out per stream token. A stream can be sampled
// repeatedly; each value then goes to DisposeStreamValue and the stream itself to DisposeStream.
A_Err GetNewEffectStreamByIndex(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                PF_ParamIndex param_index, AEGP_StreamRefH *stream) {
    Call call(op::kGetNewEffectStreamByIndex);
    call.Arg(arg::kPluginId, plugin_id);
    call.Arg(arg::kIndex, param_index);
    ClearResult(stream);
    if (!call.has_context() || stream == nullptr) {
        return call.Bad();
    }
    Host::Impl &host = call.host();
    A_Err result = PF_Err_NONE;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // An unknown effect is reported even when a failure is injected; an injected call with a
        // known effect makes no token and keeps PF_Err_NONE until the lock is released.
        if (host.effects.count(TokenOf(effect)) == 0) {
            result = kBad;
        } else if (!call.injected()) {
            // With 3 parameters, 0 to 2 pass and 3 is refused. The sign is tested first because
            // the cast would turn -1 into a huge index.
            if (param_index < 0 ||
                static_cast<std::size_t>(param_index) >= host.project.param_count()) {
                result = PF_Err_INVALID_INDEX;
            } else {
                const std::uintptr_t token = host.NewToken();
                host.streams[token] = param_index;
                *stream = HandleOf<AEGP_StreamRefH>(token);
            }
        }
    }
    if (result == PF_Err_NONE && call.injected()) {
        return call.Injected();
    }
    return call.Done(result);
}

A_Err GetNewStreamValue(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode time_mode,
                        const A_Time *time, A_Boolean pre_expression, AEGP_StreamValue2 *value) {
    Call call(op::kGetNewStreamValue);
    call.Arg(arg::kPluginId, plugin_id);
    call.Arg(arg::kMode, time_mode);
    call.Arg(arg::kPreExpression, pre_expression);
    if (time != nullptr) {
        call.Arg(arg::kTime, time->value);
        call.Arg(arg::kScale, time->scale);
    }
    // A scale of 0 is refused here because the callback divides by it.
    if (!call.has_context() || time == nullptr || time->scale == 0 || value == nullptr ||
        (time_mode != AEGP_LTimeMode_LayerTime && time_mode != AEGP_LTimeMode_CompTime)) {
        return call.Bad();
    }
    return OnStream(call, stream, [&](Host::Impl &host, auto token, auto index) {
        // Value 5 at scale 10 is 0.5 seconds; dividing the integers directly would give 0.
        const double seconds = static_cast<double>(time->value) / static_cast<double>(time->scale);
        const ParamStream &param = host.project.param(index);
        AEGP_StreamValue2 filled{};
        filled.streamH = stream;
        // Other parameter types hand back a zeroed value, which still counts as one to dispose of.
        if (param.type() == PF_Param_SLIDER) {
            filled.val.one_d = host.project.SliderAt(index, seconds);
        } else if (param.type() == PF_Param_COLOR) {
            const PF_PixelFloat c = host.project.ColorAt(index, seconds);
            filled.val.color = AEGP_ColorVal{c.alpha, c.red, c.green, c.blue};
        }
        *value = filled;
        ++host.stream_values[token];
    });
}

// Values are told apart only by their streamH: two values from one stream take its count from 2 to
// 1 and then to removal, and a third disposal gives kBad.
A_Err DisposeStreamValue(AEGP_StreamValue2 *value) {
    Call call(op::kDisposeStreamValue);
    if (!call.has_context() || value == nullptr) {
        return call.Bad();
    }
    A_Err result = kBad;
    {
        Host::Impl &host = call.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.stream_values.find(TokenOf(value->streamH));
        if (it != host.stream_values.end() && it->second > 0) {
            if (--it->second == 0) {
                host.stream_values.erase(it);
            }
            result = PF_Err_NONE;
        }
    }
    return call.Release(result);
}

// Leaves stream_values alone, so values still out can be disposed of after their stream.
A_Err DisposeStream(AEGP_StreamRefH stream) {
    Call call(op::kDisposeStream);
    if (!call.has_context()) {
        return call.Bad();
    }
    A_Err result = kBad;
    {
        Host::Impl &host = call.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.streams.find(TokenOf(stream));
        if (it != host.streams.end()) {
            // Recorded before the erase, which invalidates the iterator.
            call.Arg(arg::kIndex, it->second);
            host.streams.erase(it);
            result = PF_Err_NONE;
        }
    }
    return call.Release(result);
}

const AEGP_StreamSuite7 kStreamSuite7{GetNewEffectStreamByIndex, GetNewStreamValue,
                                      DisposeStreamValue, DisposeStream};

}  // namespace

const void *suites::Stream(A_long v) {
    return IfVersion(v, kAEGPStreamSuiteVersion7, kStreamSuite7);
}

}  // namespace pfhost
