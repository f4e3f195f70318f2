/*
 * Supplies the frame that the benchmarks key, either generated from a shape or read from a folder.
 * A generated frame starts as one map of region labels and one noise mask, which all three depths
 * share, so regions and noise lie at the same places while the colours are drawn anew for each
 * depth. One random generator runs through all the steps, so their order is part of what makes a
 * seed give the same frame again. Frame4K picks the source and keeps the result for the process.
 */
#include "IdMatte.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace bench {
namespace {

// Region index of every pixel: the nearest seed. Rows are shared out over the
// cores because a 4K frame with 200 seeds is over a billion distance tests.
std::vector<std::uint16_t> VoronoiLabels(const IdMatteShape &shape, std::mt19937_64 &rng) {
    std::uniform_real_distribution<float> ux(0.0f, static_cast<float>(shape.width));
    std::uniform_real_distribution<float> uy(0.0f, static_cast<float>(shape.height));
    std::vector<float> sx(static_cast<std::size_t>(shape.regions));
    std::vector<float> sy(sx.size());
    for (std::size_t i = 0; i < sx.size(); ++i) {
        // All seeds are drawn here on the calling thread, before a worker starts, so the labels do
        // not depend on the number of cores.
        sx[i] = ux(rng);
        sy[i] = uy(rng);
    }
    std::vector<std::uint16_t> labels(static_cast<std::size_t>(shape.width) *
                                      static_cast<std::size_t>(shape.height));
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed
    // to fill the rows.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            std::vector<float> dy2(sx.size());
            // Rows are interleaved: with 8 workers, worker 3 takes rows 3, 11, 19 and so on. No
            // row has two writers, so labels needs no lock.
            for (int y = static_cast<int>(w); y < shape.height; y += static_cast<int>(workers)) {
                for (std::size_t s = 0; s < sx.size(); ++s) {
                    const float d = static_cast<float>(y) - sy[s];
                    // The vertical part of the distance is the same along a row, so it is worked
                    // out once per seed and reused for each x.
                    dy2[s] = d * d;
                }
                std::uint16_t *row = labels.data() + static_cast<std::size_t>(y) *
                                                         static_cast<std::size_t>(shape.width);
                for (int x = 0; x < shape.width; ++x) {
                    float best = std::numeric_limits<float>::max();
                    std::size_t arg = 0;
                    for (std::size_t s = 0; s < sx.size(); ++s) {
                        const float d = static_cast<float>(x) - sx[s];
                        const float dist = d * d + dy2[s];
                        // Squared distances order the seeds as true ones would, without a root. On
                        // a tie the seed with the lower index wins.
                        if (dist < best) {
                            best = dist;
                            arg = s;
                        }
                    }
                    // The label is 16 bits wide and later indexes the colour list, so regions has
                    // to lie between 1 and 65536.
                    row[x] = static_cast<std::uint16_t>(arg);
                }
            }
        });
    }
    // The workers hold references to this function's locals, so they must all end before it
    // returns.
    for (auto &t : pool) {
        t.join();
    }
    return labels;
}

template <class P, class C>
Plane<P> IntegerPlane(const std::vector<std::uint16_t> &labels, const std::vector<bool> &noisy,
                      int regions, C maxValue, std::mt19937_64 &rng) {
    // Drawn as int because the standard does not define this distribution for character types.
    std::uniform_int_distribution<int> chan(0, static_cast<int>(maxValue));
    auto draw = [&] { return static_cast<C>(chan(rng)); };
    Plane<P> plane;
    std::vector<P> colors;
    std::set<std::tuple<C, C, C>> seen;
    // Colours already seen are drawn again until there are enough distinct ones, so regions must
    // not exceed the number of possible RGB triples.
    while (static_cast<int>(colors.size()) < regions) {
        P c{};
        c.alpha = maxValue;
        c.red = draw();
        c.green = draw();
        c.blue = draw();
        if (seen.insert({c.red, c.green, c.blue}).second) {
            colors.push_back(c);
        }
    }
    const float scale = static_cast<float>(maxValue);
    for (const P &c : colors) {
        plane.keys.push_back(
            PF_PixelFloat{static_cast<float>(c.alpha) / scale, static_cast<float>(c.red) / scale,
                          static_cast<float>(c.green) / scale, static_cast<float>(c.blue) / scale});
    }
    plane.pixels.resize(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Noise gets a random alpha too. The braces evaluate their draws from left to right, which
        // keeps the random sequence fixed.
        plane.pixels[i] = noisy[i] ? P{draw(), draw(), draw(), draw()} : colors[labels[i]];
    }
    return plane;
}

Plane<PF_PixelFloat> FloatPlane(const std::vector<std::uint16_t> &labels,
                                const std::vector<bool> &noisy, int regions, std::mt19937_64 &rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Plane<PF_PixelFloat> plane;
    for (int i = 0; i < regions; ++i) {
        // Here the keys are also the palette: region pixels are copies of them, so they match to
        // the last bit with no scaling between.
        plane.keys.push_back(PF_PixelFloat{1.0f, u(rng), u(rng), u(rng)});
    }
    plane.pixels.resize(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        plane.pixels[i] =
            noisy[i] ? PF_PixelFloat{u(rng), u(rng), u(rng), u(rng)} : plane.keys[labels[i]];
    }
    return plane;
}

template <class P>
std::vector<P> ReadRaw(const std::string &path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::vector<P> pixels(count);
    const auto bytes = static_cast<std::streamsize>(count * sizeof(P));
    // A file shorter than count pixels throws, so a partly filled vector is never returned.
    if (!in || !in.read(reinterpret_cast<char *>(pixels.data()), bytes) || in.gcount() != bytes) {
        throw std::runtime_error("cannot read " + std::to_string(bytes) + " bytes from " + path);
    }
    return pixels;  // little-endian on disk, and so in memory on every host we build for
}

std::vector<PF_PixelFloat> KeysFromJson(const nlohmann::json &list) {
    std::vector<PF_PixelFloat> keys;
    for (const auto &k : list) {
        // Four numbers in ARGB order; at() throws when one is absent.
        keys.push_back(PF_PixelFloat{k.at(0).get<float>(), k.at(1).get<float>(),
                                     k.at(2).get<float>(), k.at(3).get<float>()});
    }
    return keys;
}

}  // namespace

IdMatte MakeIdMatte(const IdMatteShape &shape) {
    std::mt19937_64 rng(shape.seed);
    const std::vector<std::uint16_t> labels = VoronoiLabels(shape, rng);
    std::bernoulli_distribution isNoise(shape.noise);
    std::vector<bool> noisy(labels.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        // One draw per pixel. At the default share of 0.05, about 414,720 of the 8,294,400 pixels
        // become noise.
        noisy[i] = isNoise(rng);
    }
    IdMatte m;
    m.width = shape.width;
    m.height = shape.height;
    // The planes take their colours from the same generator in turn, so reordering these calls
    // would change the frame for a given seed.
    m.p8 = IntegerPlane<PF_Pixel, A_u_char>(labels, noisy, shape.regions, A_u_char{255}, rng);
    m.p16 = IntegerPlane<PF_Pixel16, A_u_short>(labels, noisy, shape.regions,
                                                A_u_short{PF_MAX_CHAN16}, rng);
    m.pf = FloatPlane(labels, noisy, shape.regions, rng);
    m.source = "generated";
    return m;
}

IdMatte ReadIdMatte(const std::string &folder) {
    std::ifstream meta(folder + "/frame.json");
    if (!meta) {
        throw std::runtime_error("cannot open " + folder + "/frame.json");
    }
    const nlohmann::json j = nlohmann::json::parse(meta);
    IdMatte m;
    m.width = j.at("width").get<int>();
    m.height = j.at("height").get<int>();
    // Both sides are widened before the product, which then cannot overflow int.
    const auto count = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
    m.p8.pixels = ReadRaw<PF_Pixel>(folder + "/frame8.argb", count);
    m.p16.pixels = ReadRaw<PF_Pixel16>(folder + "/frame16.argb", count);
    m.pf.pixels = ReadRaw<PF_PixelFloat>(folder + "/frame32.argb", count);
    m.p8.keys = KeysFromJson(j.at("keys").at("8"));
    m.p16.keys = KeysFromJson(j.at("keys").at("16"));
    m.pf.keys = KeysFromJson(j.at("keys").at("32"));
    m.source = folder;
    return m;
}

const IdMatte &Frame4K() {
    // Built on the first call and shared afterwards. If building throws, nothing is stored and the
    // next call tries again; RunFrameBenchmarks makes the first call inside its try block.
    static const IdMatte frame = [] {
        const char *dir = std::getenv("SOLVANE_BENCH_FRAME_DIR");
        // A variable that is set but empty counts as not set.
        return dir && *dir ? ReadIdMatte(dir) : MakeIdMatte(IdMatteShape{});
    }();
    return frame;
}

}  // namespace bench
