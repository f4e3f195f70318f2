/*
 * Drives a plug-in module through pfhost, from loading to rendering, and records what the steps
 * returned as named sections of bytes. Run controls the sequence: a typical step clears the host's
 * log, issues one command, then writes the outcome and the logged calls through Out, which fixes
 * field widths and byte order. Input frames come from MakeInput, whose pixels derive from a fixed
 * seed and from the same key colours that Run sets in the project, so renders find pixels that
 * match. Order matters: the module has to be attached before the commands, and the parameters have
 * to exist before sliders and colours are set. Serialize and Parse convert the sections to file
 * bytes and back.
 */
#include "scenario.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

#include <PF_Channels.h>

namespace scenario {
namespace {

using pfhost::Depth;
using pfhost::World;

// The array also holds a terminating NUL that is not part of the file form, so Serialize and Parse
// both use sizeof minus 1.
constexpr char kMagic[] = "SOLVANE-RESULTS 1\n";

// Little-endian writer of one section.
class Out {
public:
    // Masks the value to its low byte, which lets U32 pass shifted values without trimming them
    // first.
    void U8(std::uint32_t v) { bytes_.push_back(static_cast<std::uint8_t>(v & 0xffu)); }
    void U32(std::uint32_t v) {
        // Lowest byte first, whatever the byte order of the machine: 0x11223344 is stored as 44 33
        // 22 11.
        for (int i = 0; i < 4; ++i) U8(v >> (8 * i));
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
    // Stores the bit pattern, not a decimal text, so that values such as -0.0 and 0.0 stay
    // distinct and no rounding enters the comparison.
    void F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
    // The length prefix is 32 bits and no terminator follows. Raw uses a 64-bit prefix instead, so
    // the two are not interchangeable for a reader of the section.
    void Str(const std::string &s) {
        U32(static_cast<std::uint32_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void Raw(std::span<const std::uint8_t> b) {
        U64(b.size());
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void Rect(const PF_LRect &r) {
        I32(r.left);
        I32(r.top);
        I32(r.right);
        I32(r.bottom);
    }
    void Result(const pfhost::CommandResult &r) {
        I32(r.err);
        Str(r.message);
    }
    // Variable parts carry their count or a presence flag in front, so records of different shape
    // cannot produce the same bytes by running into each other.
    void Calls(const std::vector<pfhost::CallRecord> &calls) {
        U32(static_cast<std::uint32_t>(calls.size()));
        for (const pfhost::CallRecord &c : calls) {
            Str(c.op);
            Str(c.name);
            U32(static_cast<std::uint32_t>(c.args.size()));
            for (const auto &[key, value] : c.args) {
                Str(key);
                I64(value);
            }
            // The flag is written even when there is no rectangle; the four coordinates follow
            // only when it is 1.
            U8(c.rect.has_value());
            if (c.rect) Rect(*c.rect);
            I64(c.result);
            U8(c.injected);
        }
    }
    // Moves the buffer out, so it is the last call on an Out; each section starts with a fresh
    // one.
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// For fixed-size character fields: the text ends at the first NUL or, when there is none, at the
// end of the field, so nothing past the array is read.
std::string Bounded(const char *text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// Deterministic on every platform (no std:: distributions, whose results are
// implementation-defined).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        // A linear congruential step modulo 2^64; unsigned wrap-around is defined, so the sequence
        // depends on the seed alone. The shift by 33 returns the top 31 bits, because the low bits
        // of such a generator repeat after short periods. Results are therefore below 2^31.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // n must not be 0, as it is the divisor. The result lies in 0..n-1.
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }

private:
    std::uint64_t state_;
};

// The key colours of the renders, ARGB. Slot 3 holds values outside 0..1,
// whose integer readings wrap; slot 4 lies beyond the enabled count.
constexpr int kEnabled = 4;
const PF_PixelFloat kKeys[] = {
    {1.0f, 1.0f, 0.0f, 0.0f},     {1.0f, 0.25f, 0.5f, 0.75f}, {0.5f, 0.0f, 1.0f, 0.25f},
    {1.5f, -0.01f, 2.0f, 0.998f}, {1.0f, 0.0f, 0.0f, 1.0f},
};
// Counts the disabled key too. Run needs at least this many colour parameters, and MakeInput draws
// from all of the keys, so frames also contain pixels that equal a key which is not enabled.
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The integer a key channel reads as at 8 or 16 bits; used only to place
// pixels that match in the synthetic frames.
std::uint32_t KeyChannel(float v, float half, float scale, std::uint32_t mask) {
    // half is half an integer step, so the truncation below rounds non-negative values to the
    // nearest step. At 8 bits 0.25 gives about 64.25 and reads as 64.
    const float p = (v + half) * scale;
    // Converting a float outside the int32 range is undefined in C++, so such values are caught
    // first. The test is written in the negative so that NaN, which fails both comparisons, is
    // caught as well. With the masks used here the result is 0.
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return 0x80000000u & mask;
    // Going through the signed type keeps the low bits of negative values. At 8 bits -0.01 gives
    // about -2.05, truncates to -2 and reads as 254; 2.0 gives 510 and reads as 254 too.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(p)) & mask;
}

PF_Pixel8 Key8(const PF_PixelFloat &k) {
    auto c = [](float v) {
        return static_cast<A_u_char>(KeyChannel(v, 0.0019607844296842813f, 255.0f, 0xffu));
    };
    return {c(k.alpha), c(k.red), c(k.green), c(k.blue)};
}

// Full scale at 16 bits is 32768, not 65535, so 1.0 reads as 32768. The mask still keeps all 16
// bits, and 2.0 gives 65536, which wraps to 0.
PF_Pixel16 Key16(const PF_PixelFloat &k) {
    auto c = [](float v) {
        return static_cast<A_u_short>(KeyChannel(v, 0.0000152587890625f, 32768.0f, 0xffffu));
    };
    return {c(k.alpha), c(k.red), c(k.green), c(k.blue)};
}

// Four of the forty draws select a special value. The others take a second draw and give a value
// from -0.25 to just under 1.25, so channels below 0 and above 1 occur as well; a second draw of
// 524288 gives 0.5.
float RandomFloat(Random &rnd) {
    switch (rnd.Below(40)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -0.0f;
        case 3:
            return std::numeric_limits<float>::denorm_min();
        default:
            return -0.25f + 1.5f * static_cast<float>(rnd.Below(1u << 20)) / float(1u << 20);
    }
}

constexpr A_long kWidth = 61, kHeight = 37;

// Mostly key pixels (enabled or not), near misses and noise, so that every
// render both keeps and clears.
World MakeInput(Depth depth) {
    const std::size_t pixel = pfhost::PixelSize(depth);
    // Each row is 64 pixels long in memory for 61 visible ones, which leaves three pixels of
    // padding.
    World w(depth, kWidth, kHeight, static_cast<A_long>((kWidth + 3) * pixel));
    w.Fill(0xC3);  // the padding too: a render must not read it into the output
    // The seed depends on the depth only, so repeated calls for one depth build the same frame,
    // while the depths get different sequences.
    Random rnd(0x5017A2Eull + static_cast<std::uint64_t>(depth));
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            // These three draws are made for each pixel whether they are used or not, in separate
            // statements to fix their order. Choices 0 to 3 leave the key unchanged, 4 alters one
            // channel, and 5 to 9 replace the pixel with noise. Adding or moving a draw changes
            // the rest of the frame, and with it the recorded results.
            const std::uint32_t choice = rnd.Below(10);
            const PF_PixelFloat &key = kKeys[rnd.Below(kKeyCount)];
            const std::uint32_t channel = rnd.Next();
            switch (depth) {
                case Depth::k8: {
                    PF_Pixel8 p = Key8(key);
                    if (choice == 4) ChannelAt(p, static_cast<int>(channel % 4)) ^= 1;
                    // The elements of a braced list are evaluated left to right, so the channels
                    // get their draws in the same order with any compiler. Arguments of a function
                    // call would not have that guarantee.
                    if (choice >= 5)
                        p = {A_u_char(rnd.Next()), A_u_char(rnd.Next()), A_u_char(rnd.Next()),
                             A_u_char(rnd.Next())};
                    w.At8(x, y) = p;
                    break;
                }
                case Depth::k16: {
                    PF_Pixel16 p = Key16(key);
                    if (choice == 4) ChannelAt(p, static_cast<int>(channel % 4)) ^= 1;
                    // One value in twenty uses the whole 16-bit range, so some channels exceed the
                    // full scale of 32768; the rest stay in 0..32768.
                    auto c16 = [&] {
                        return static_cast<A_u_short>(rnd.Below(20) == 0 ? rnd.Next()
                                                                         : rnd.Below(32769));
                    };
                    if (choice >= 5) p = {c16(), c16(), c16(), c16()};
                    w.At16(x, y) = p;
                    break;
                }
                case Depth::k32: {
                    // For a near miss the two low bits of channel pick which component moves and
                    // the next bit picks the distance, so the two selections do not overlap. A
                    // channel of 6 adds 5e-5 to component 2.
                    PF_PixelFloat p = key;
                    // Within the tolerance (kept) and beyond it (cleared).
                    if (choice == 4)
                        ChannelAt(p, static_cast<int>(channel % 4)) +=
                            (channel & 4) ? 5e-5f : 2e-4f;
                    if (choice >= 5) {
                        p = {RandomFloat(rnd), RandomFloat(rnd), RandomFloat(rnd),
                             RandomFloat(rnd)};
                    }
                    w.AtF(x, y) = p;
                    break;
                }
            }
        }
    }
    return w;
}

// Pixels kept (equal to a visible input pixel) and cleared (alpha 0, colour
// kept, visible input): a render that does neither exercised nothing.
struct Tally {
    std::uint32_t kept = 0, cleared = 0;
};

// Works on raw bytes, so one loop serves all depths. The pixel size is taken from the input, so
// both worlds must have the same depth. Only the area common to both is visited, and an output
// without pixels gives zero for both counts.
Tally Count(const World &in, const World &out) {
    Tally t;
    const std::size_t size = pfhost::PixelSize(in.depth());
    for (A_long y = 0; y < out.height() && y < in.height(); ++y) {
        for (A_long x = 0; x < out.width() && x < in.width(); ++x) {
            const std::uint8_t *a = in.Row<std::uint8_t>(y) + static_cast<std::size_t>(x) * size;
            const std::uint8_t *b = out.Row<std::uint8_t>(y) + static_cast<std::size_t>(x) * size;
            // The four channels have equal width, so a quarter of the pixel is alpha and the
            // remainder is colour.
            const std::size_t alpha = size / 4;  // alpha is the first channel
            bool alpha_zero = true;
            // The test is on bytes, so a float alpha of -0.0 does not count as zero: its sign bit
            // is set.
            for (std::size_t i = 0; i < alpha; ++i) alpha_zero = alpha_zero && b[i] == 0;
            // memcmp compares bit patterns, so a NaN colour that was carried over unchanged counts
            // as the same, which a float comparison would deny.
            const bool colour_same = std::memcmp(a + alpha, b + alpha, size - alpha) == 0;
            bool in_alpha_zero = true;
            for (std::size_t i = 0; i < alpha; ++i) in_alpha_zero = in_alpha_zero && a[i] == 0;
            // Pixels that were already transparent in the input count in neither group, since
            // keeping and clearing them would look alike. A pixel changed in some other way is
            // left out too.
            if (std::memcmp(a, b, size) == 0 && !in_alpha_zero) {
                ++t.kept;
            } else if (alpha_zero && colour_same && !in_alpha_zero) {
                ++t.cleared;
            }
        }
    }
    return t;
}

// Adds two sections: one under the given name with the full outcome, pixels and calls, and one
// with the suffix ".tally" holding the two counts, so that a check can read them without decoding
// the first.
void AddRender(Results &r, const std::string &name, const World &input,
               const pfhost::RenderResult &res, const std::vector<pfhost::CallRecord> &calls) {
    Out o;
    o.Result(res);
    o.I32(res.pre_render_err);
    o.U8(res.pre_rendered);
    o.U8(res.rendered);
    o.Rect(res.pre_render_output.result_rect);
    o.Rect(res.pre_render_output.max_result_rect);
    o.U8(res.pre_render_output.solid);
    o.I32(res.pre_render_output.flags);
    // Says whether the two checkout rectangles follow, as they are absent when no layer checkout
    // was recorded.
    o.U8(res.layer_checkout.has_value());
    if (res.layer_checkout) {
        o.Rect(res.layer_checkout->result_rect);
        o.Rect(res.layer_checkout->max_result_rect);
    }
    o.I32(static_cast<std::int32_t>(res.output.depth()));
    o.I32(res.output.width());
    o.I32(res.output.height());
    o.I32(res.output.rowbytes());
    o.Raw(res.output.Bytes());
    o.Calls(calls);
    r.sections.push_back({name, o.Take()});

    const Tally t = Count(input, res.output);
    Out s;
    s.U32(t.kept);
    s.U32(t.cleared);
    r.sections.push_back({name + ".tally", s.Take()});
}

// Writes the common fields of each parameter, then a part that depends on its type. Types other
// than slider and colour get no such part; the type written earlier tells a reader which layout
// applies.
void AddParams(Results &r, const std::string &name, const pfhost::Host &host) {
    Out o;
    const pfhost::Project &p = host.project();
    o.U32(static_cast<std::uint32_t>(p.param_count()));
    for (std::size_t i = 0; i < p.param_count(); ++i) {
        const pfhost::ParamStream &s = p.param(static_cast<PF_ParamIndex>(i));
        o.I32(s.index);
        o.I32(s.def.id);
        o.I32(s.def.param_type);
        o.Str(s.name);
        o.I32(s.def.flags);
        o.I32(s.def.ui_flags);
        o.I32(s.def.ui_width);
        o.I32(s.def.ui_height);
        if (s.type() == PF_Param_SLIDER) {
            const PF_SliderDef &sd = s.def.u.sd;
            o.I32(sd.value);
            o.Str(Bounded(sd.value_str, sizeof sd.value_str));
            o.Str(Bounded(sd.value_desc, sizeof sd.value_desc));
            o.I32(sd.valid_min);
            o.I32(sd.valid_max);
            o.I32(sd.slider_min);
            o.I32(sd.slider_max);
            o.I32(sd.dephault);
            // Recorded in addition to the integer in the definition, because this one is a double
            // and can hold a fraction.
            o.F64(s.slider_value);
        } else if (s.type() == PF_Param_COLOR) {
            const PF_ColorDef &cd = s.def.u.cd;
            for (const PF_Pixel &c : {cd.value, cd.dephault}) {
                o.U8(c.alpha);
                o.U8(c.red);
                o.U8(c.green);
                o.U8(c.blue);
            }
            for (float c : {s.color_value.alpha, s.color_value.red, s.color_value.green,
                            s.color_value.blue}) {
                // The float colour is written as bits, next to the 8-bit values above, so that
                // differences too small for 8 bits still show.
                o.U32(std::bit_cast<std::uint32_t>(c));
            }
        }
        o.I32(s.dyn_flags);
    }
    r.sections.push_back({name, o.Take()});
}

// Indices come back in ascending order. Run relies on this when it takes the first slider as the
// count and pairs the first colours with kKeys.
std::vector<PF_ParamIndex> ParamsOfType(const pfhost::Project &p, PF_ParamType type) {
    std::vector<PF_ParamIndex> out;
    for (std::size_t i = 0; i < p.param_count(); ++i) {
        if (p.param(static_cast<PF_ParamIndex>(i)).type() == type) {
            out.push_back(static_cast<PF_ParamIndex>(i));
        }
    }
    return out;
}

void Put64(Bytes &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads a little-endian number of size bytes, at most 8, and moves at past it. When it throws, at
// is unchanged, so the message names where the number should have begun.
std::uint64_t Get(const Bytes &b, std::size_t &at, int size) {
    // The subtraction is unsigned and wraps to a large value if at lies past the end; the second
    // condition catches that case.
    if (b.size() - at < static_cast<std::size_t>(size) || at > b.size()) {
        throw std::runtime_error("results: truncated at offset " + std::to_string(at));
    }
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= std::uint64_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    at += static_cast<std::size_t>(size);
    return v;
}

}  // namespace

// Returns the first section of that name, or null when there is none. The pointer refers into
// sections and becomes invalid when that vector reallocates.
const Section *Results::Find(const std::string &name) const {
    for (const Section &s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

Bytes Results::Serialize() const {
    Bytes out(kMagic, kMagic + sizeof kMagic - 1);
    for (const Section &s : sections) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(s.name.size() >> (8 * i)));
        out.insert(out.end(), s.name.begin(), s.name.end());
        Put64(out, s.data.size());
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    return out;
}

Results Results::Parse(const Bytes &bytes) {
    const std::size_t magic = sizeof kMagic - 1;
    if (bytes.size() < magic || std::memcmp(bytes.data(), kMagic, magic) != 0) {
        throw std::runtime_error("results: missing header");
    }
    Results r;
    std::size_t at = magic;
    // A file with the header alone is valid and gives an empty list. Trailing bytes too few for a
    // length field make Get throw.
    while (at < bytes.size()) {
        const std::uint64_t name_size = Get(bytes, at, 4);
        // Compares with what remains instead of adding to at, so a huge length in a damaged file
        // cannot overflow the sum. The data length below is checked in the same way.
        if (name_size > bytes.size() - at) throw std::runtime_error("results: truncated name");
        Section s;
        s.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + name_size));
        at += name_size;
        const std::uint64_t size = Get(bytes, at, 8);
        if (size > bytes.size() - at) throw std::runtime_error("results: truncated " + s.name);
        s.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        r.sections.push_back(std::move(s));
    }
    return r;
}

// The XOR comes before the multiplication, which is what distinguishes FNV-1a from FNV-1. Empty
// input returns the starting value.
std::uint64_t Fnv1a(const Bytes &bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Results::HashList() const {
    std::string out;
    // snprintf never writes past this buffer but cuts longer text, including the final newline.
    // Names of up to 130 characters fit as long as the size has at most ten digits.
    char line[160];
    for (const Section &s : sections) {
        std::snprintf(line, sizeof line, "%-24s %10zu %016llx\n", s.name.c_str(), s.data.size(),
                      static_cast<unsigned long long>(Fnv1a(s.data)));
        out += line;
    }
    return out;
}

Results Run(const pfhost::ModuleInfo &module, const Bytes &resource) {
    Results r;
    r.sections.push_back({"resource", resource});
    {
        Out o;
        const pfhost::Pipl &p = module.pipl;
        o.U32(p.kind);
        o.Str(p.name);
        o.Str(p.category);
        o.Str(p.match_name);
        o.Str(p.entry_point);
        o.U32(p.version);
        o.U32(p.out_flags);
        o.U32(p.out_flags2);
        o.U32(static_cast<std::uint32_t>(p.properties.size()));
        for (const pfhost::PiplProperty &prop : p.properties) {
            o.U32(prop.vendor);
            o.U32(prop.key);
            o.U32(prop.id);
            o.Raw(prop.data);
        }
        r.sections.push_back({"pipl", o.Take()});
    }

    pfhost::HostOptions options;
    options.threads = 3;  // several iterate threads, the same number on both platforms
    pfhost::Host host(options);
    host.faults().SetPluginIdToAssign(0x2468);
    {
        Out o;
        o.Result(host.Load(module));
        r.sections.push_back({"load", o.Take()});
    }
    // Without an attached module there is nothing to command, so the result ends with the sections
    // resource, pipl and load.
    if (!host.attached()) return r;

    // Clearing the log first limits the section to the calls of this command. extra runs after the
    // command, so it sees the state the command left behind, and the calls are written last.
    auto step = [&](const std::string &name, auto &&command, auto &&extra) {
        host.log().Clear();
        Out o;
        o.Result(command());
        extra(o);
        o.Calls(host.log().Calls());
        r.sections.push_back({name, o.Take()});
    };

    step(
        "global_setup", [&] { return host.GlobalSetup(); },
        [&](Out &o) {
            o.U32(host.out_data().my_version);
            o.I32(host.out_data().out_flags);
            o.I32(host.out_data().out_flags2);
            o.Str(host.log().RegisteredName());
        });
    step(
        "params_setup", [&] { return host.ParamsSetup(); },
        [&](Out &o) { o.I32(host.out_data().num_params); });
    // Has to follow params_setup, since it lists the parameters that the project holds by then.
    AddParams(r, "params", host);
    step(
        "about", [&] { return host.About(); }, [&](Out &o) { o.Str(host.AboutText()); });

    const auto sliders = ParamsOfType(host.project(), PF_Param_SLIDER);
    const auto colours = ParamsOfType(host.project(), PF_Param_COLOR);
    // The remaining steps index the first slider and one colour per key, so a module with fewer
    // parameters ends the run here, with the sections so far kept.
    if (sliders.empty() || colours.size() < kKeyCount) return r;
    pfhost::Project &project = host.project();

    // Visibility after each slider value, through both commands.
    const double counts[] = {0, 1, 3, 100, 57, 2.9, 150, -5};
    for (std::size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        project.SetSlider(sliders[0], counts[i]);
        // Even positions go through UserChangedParam and odd ones through UpdateParamsUi: the
        // value 3 at index 2 uses the former, 2.9 at index 5 the latter.
        const bool user = i % 2 == 0;
        step(
            "visibility." + std::to_string(i),
            [&] { return user ? host.UserChangedParam() : host.UpdateParamsUi(); },
            [&](Out &o) {
                // Writes the value that was requested, not one read back from the project, so the
                // section shows which input led to these visibility flags.
                o.F64(counts[i]);
                o.U8(user);
                for (const PF_ParamIndex c : colours) o.U8(project.Hidden(c));
            });
    }

    // Puts the colours that MakeInput draws from into the project; without this the key pixels in
    // the frames would not correspond to the parameters.
    for (int k = 0; k < kKeyCount; ++k)
        project.SetColor(colours[static_cast<std::size_t>(k)], kKeys[k]);
    // An area of 35 by 27 pixels that touches no edge of the 61 by 37 frame, so a partial render
    // has pixels outside it on all four sides.
    const PF_LRect part{5, 3, 40, 30};
    // Differs from the 0xC3 with which MakeInput fills its world, so the two patterns can be told
    // apart in the recorded output.
    constexpr std::uint8_t kFill = 0x5A;
    struct Case {
        const char *name;
        Depth depth;
        bool smart;
        bool whole;
        double enabled;
    };
    const Case cases[] = {
        {"smart8", Depth::k8, true, true, kEnabled},
        {"smart8.part", Depth::k8, true, false, kEnabled},
        {"smart8.none", Depth::k8, true, true, 0},
        {"smart16", Depth::k16, true, true, kEnabled},
        {"smart16.part", Depth::k16, true, false, kEnabled},
        {"smart32", Depth::k32, true, true, kEnabled},
        {"smart32.part", Depth::k32, true, false, kEnabled},
        {"legacy8", Depth::k8, false, true, kEnabled},
        {"legacy8.part", Depth::k8, false, false, kEnabled},
        {"legacy16", Depth::k16, false, true, kEnabled},
        {"legacy16.part", Depth::k16, false, false, kEnabled},
    };
    for (const Case &c : cases) {
        // Set again for each case, because the visibility steps leave -5 behind and smart8.none
        // sets 0.
        project.SetSlider(sliders[0], c.enabled);
        const World input = MakeInput(c.depth);
        pfhost::RenderOptions ro;
        if (!c.whole) ro.request = part;
        // Output rows are 62 pixels long and input rows 64, so a render that used one stride for
        // both would shift its rows and show up in the bytes.
        ro.output_rowbytes = static_cast<A_long>((kWidth + 1) * pfhost::PixelSize(c.depth));
        ro.output_fill = kFill;
        host.log().Clear();
        const pfhost::RenderResult res =
            c.smart ? host.SmartRender(input, ro) : host.LegacyRender(input, ro);
        AddRender(r, c.name, input, res, host.log().Calls());
    }

    // A missing suite raises an exception inside the module, which its entry
    // point turns into 512; the suites acquired before it are released on the
    // way out. This is what shows that C++ exceptions work inside the DLL.
    struct Missing {
        const char *name;
        const char *suite;
        A_long version;
    };
    const Missing missing[] = {
        {"exception.about", kPFANSISuite, kPFANSISuiteVersion1},
        {"exception.global_setup", kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7},
        {"exception.smart32", kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
        {"exception.legacy16", kPFIterate16Suite, kPFIterate16SuiteVersion1},
        {"exception.null_basic_suite", nullptr, 0},
    };
    for (const Missing &m : missing) {
        // A null suite name marks the case that withholds the basic suite itself, instead of one
        // suite obtained through it.
        if (m.suite != nullptr) {
            host.faults().SetSuiteMissing(m.suite, m.version);
        } else {
            host.faults().SetNullBasicSuite(true);
        }
        host.log().Clear();
        const std::string name = m.name;
        Out o;
        // The case name selects the command. exception.about and exception.null_basic_suite both
        // reach the final branch and call About.
        if (name == "exception.smart32") {
            o.Result(host.SmartRender(MakeInput(Depth::k32)));
        } else if (name == "exception.legacy16") {
            o.Result(host.LegacyRender(MakeInput(Depth::k16)));
        } else if (name == "exception.global_setup") {
            o.Result(host.GlobalSetup());
        } else {
            o.Result(host.About());
        }
        o.Calls(host.log().Calls());
        r.sections.push_back({name, o.Take()});
        // Removes the fault before the next case, so that each one runs with its own fault only.
        // The null basic suite has its own switch and is reset separately.
        host.faults().Clear();
        host.faults().SetNullBasicSuite(false);
    }

    {
        Out o;
        // Taken at the very end, after the renders and the fault cases, so that whatever the log
        // still lists as outstanding by then becomes part of the comparison.
        o.Str(host.log().GetOutstanding().Describe());
        r.sections.push_back({"outstanding", o.Take()});
    }
    return r;
}

}  // namespace scenario
