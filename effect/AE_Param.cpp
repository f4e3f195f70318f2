#include "AE_Param.h"

#include "AEGP_SuiteHandler.h"

namespace {

// Disposes the stream if a suite acquisition throws before the regular dispose.
// The stream suite is already held by then, so this cannot throw itself.
class StreamGuard {
public:
    StreamGuard(const AEGP_StreamSuite7 *suite, AEGP_StreamRefH stream)
        : suite_(suite), stream_(stream) {}
    ~StreamGuard() {
        if (stream_ != nullptr) {
            suite_->AEGP_DisposeStream(stream_);
        }
    }
    StreamGuard(const StreamGuard &) = delete;
    StreamGuard &operator=(const StreamGuard &) = delete;

    A_Err Dispose() {
        const AEGP_StreamRefH stream = stream_;
        stream_ = nullptr;
        return suite_->AEGP_DisposeStream(stream);
    }

private:
    const AEGP_StreamSuite7 *suite_;
    AEGP_StreamRefH stream_;
};

}  // namespace

PF_Err AE_Param::UpdateHiddenParameter(A_long plugin_id, PF_InData *in_data, AEGP_EffectRefH effect,
                                       A_long index, bool hide) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_StreamSuite7 *streams = suites.StreamSuite7();

    AEGP_StreamRefH stream = nullptr;
    PF_Err result = streams->AEGP_GetNewEffectStreamByIndex(plugin_id, effect, index, &stream);
    if (stream == nullptr) {
        return result;
    }
    StreamGuard guard(streams, stream);

    if (result == PF_Err_NONE) {
        // Only the error matters: the flag is written whatever its state.
        AEGP_DynStreamFlags flags = 0;
        result = suites.DynamicStreamSuite2()->AEGP_GetDynamicStreamFlags(stream, &flags);
    }
    if (result == PF_Err_NONE) {
        result = suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(
            stream, AEGP_DynStreamFlag_HIDDEN, 0, hide ? 1 : 0);
    }
    const A_Err dispose_err = guard.Dispose();
    if (result == PF_Err_NONE) {
        result = dispose_err;
    }
    return result;
}
