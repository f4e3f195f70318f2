// The renders the tests of the caller's row work run: the scripted module on
// a host that defers and guards its copy where the process can guard pages,
// on four threads, with outputs from a pool (page-aligned, so guardable, as a
// caller that keeps its frames has them); the smart render at 8 bits (the
// parameter true) or the legacy render at 16.
#ifndef PFHOST_TESTS_ROW_WORK_RENDERS_H
#define PFHOST_TESTS_ROW_WORK_RENDERS_H

#include <gtest/gtest.h>

#include <pfhost/frame_pool.h>
#include <pfhost/host.h>

#include "scripted_copy_module.h"

#include <string>

namespace pfhost::scripted {

class RowWorkRenders : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        host_.SetThreads(4);
        host_.Attach(Entry, Pipl{});
    }
    bool smart() const { return GetParam(); }
    Depth depth() const { return smart() ? Depth::k8 : Depth::k16; }
    RenderResult Render(const World &input, RenderOptions options) {
        options.output_pool = &pool_;
        return smart() ? host_.SmartRender(input, options) : host_.LegacyRender(input, options);
    }

    const bool guards_ = GuardsDeferredCopy();
    Host host_{HostOptions{.defer_render_copy = guards_, .guard_deferred_copy = true}};
    FramePool pool_{std::size_t{16} << 20};
};

inline std::string RenderName(const ::testing::TestParamInfo<bool> &param) {
    return param.param ? "Smart8" : "Legacy16";
}

}  // namespace pfhost::scripted

#endif
