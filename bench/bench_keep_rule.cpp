// The keep rule alone: pixels per second at 8, 16 and 32 bits with 1, 10 and
// 100 keys, for the module's rule (keys converted once, before the pixels, and
// the pixel function chosen for them as the render pass chooses it) and for
// the literal transcription (every slot converted and tested per pixel).
//
//   keep_rule/<fast|literal>/<depth>/keys:<n>
//   keep_rule/copy/<depth>     a pixel function that only copies, for scale
//
// All are called through a pixel-function pointer, pixel by pixel, as the
// host's iterate does, over a 1024x1024 ID matte of the benchmark kind.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "IdMatte.h"
#include "KeepRule.h"
#include "LiteralRule.h"

namespace {

template <class P>
using PixelFn = PixelFunction<P>;

struct LiteralRefcon {
    A_long colorNum = 0;
    PF_PixelFloat colors[MAX_COLOR_NUM] = {};
};

template <class P>
PF_Err LiteralPixelFunction(void *refcon, A_long /*x*/, A_long /*y*/, P *in, P *out) {
    const auto &r = *static_cast<const LiteralRefcon *>(refcon);
    literal::Apply(r.colors, r.colorNum, *in, *out);
    return PF_Err_NONE;
}

const bench::IdMatte &Tile() {
    static const bench::IdMatte tile = bench::MakeIdMatte({1024, 1024, 200, 0.05, 11});
    return tile;
}

template <class P>
void Run(benchmark::State &state, void *refcon, PixelFn<P> fn) {
    const bench::IdMatte &m = Tile();
    const std::vector<P> &in = m.Get<P>().pixels;
    std::vector<P> out(in.size());
    std::vector<P> src = in;  // the host hands out mutable pixels
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) {
        P *s = src.data();
        P *d = out.data();
        for (A_long y = 0; y < m.height; ++y) {
            for (A_long x = 0; x < m.width; ++x, ++s, ++d) {
                fn(refcon, x, y, s, d);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

template <class P>
void BM_Fast(benchmark::State &state, int keys) {
    Context<P> ctx;
    const auto &k = Tile().Get<P>().keys;
    ctx.colorNum = keys;
    for (int i = 0; i < MAX_COLOR_NUM; ++i) {
        ctx.colors[i] = k[static_cast<std::size_t>(i)];
    }
    ctx.Prepare();
    static const char *const paths[] = {"slot by slot", "no keys", "home slot", "probing",
                                        "float grid"};
    state.SetLabel(paths[static_cast<int>(PixelPathFor(ctx))]);
    Run<P>(state, &ctx, PixelFunctionFor(ctx));
}

template <class P>
void BM_Literal(benchmark::State &state, int keys) {
    LiteralRefcon r;
    const auto &k = Tile().Get<P>().keys;
    r.colorNum = keys;
    for (int i = 0; i < MAX_COLOR_NUM; ++i) {
        r.colors[i] = k[static_cast<std::size_t>(i)];
    }
    Run<P>(state, &r, LiteralPixelFunction<P>);
}

// The least a pixel function can do: the floor module's copy.
template <class P>
PF_Err CopyPixelFunction(void * /*refcon*/, A_long /*x*/, A_long /*y*/, P *in, P *out) {
    *out = *in;
    return PF_Err_NONE;
}

template <class P>
void RegisterDepth(const std::string &depth) {
    benchmark::RegisterBenchmark(("keep_rule/copy/" + depth).c_str(), [](benchmark::State &s) {
        Run<P>(s, nullptr, CopyPixelFunction<P>);
    })->Unit(benchmark::kMillisecond);
    for (const int keys : {1, 10, 100}) {
        const std::string tail = "/" + depth + "/keys:" + std::to_string(keys);
        benchmark::RegisterBenchmark(("keep_rule/fast" + tail).c_str(), [keys](
                                                                            benchmark::State &s) {
            BM_Fast<P>(s, keys);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("keep_rule/literal" + tail).c_str(),
                                     [keys](benchmark::State &s) { BM_Literal<P>(s, keys); })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv) {
    RegisterDepth<PF_Pixel>("8bit");
    RegisterDepth<PF_Pixel16>("16bit");
    RegisterDepth<PF_PixelFloat>("32bit");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
