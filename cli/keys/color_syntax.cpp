#include "keys/color_syntax.h"

#include <HexColor.h>

#include "text/number_syntax.h"

#include "image/pixel_convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace cli {

const char *const kColorFormsHelp =
    "  #RRGGBB  #RRGGBBAA                8-bit levels 00..FF, alpha last (default FF)\n"
    "  #RRRRGGGGBBBB  #RRRRGGGGBBBBAAAA  16-bit file levels 0000..FFFF, read as files are\n"
    "  r,g,b  r,g,b,a                    floats as given (1.0 is the top level), nan, inf\n"
    "                                    or -inf; a nan key channel matches every value\n"
    "At 8 and 16 bits a key keeps exactly one colour. At 32 bits it keeps every colour\n"
    "within 0.0001 of it on every channel, and a NaN channel (in the pixel or the key)\n"
    "matches every value: a pixel that is NaN on every channel is kept by any key.\n";
const char *const kColorFormsShort =
    "#RRGGBB, #RRGGBBAA, #RRRRGGGGBBBB, #RRRRGGGGBBBBAAAA, r,g,b or r,g,b,a";

namespace {

float Level8(int c) { return static_cast<float>(c) / 255.0f; }
// Host levels are h / 32768: exact in single precision, and the module's
// 16-bit conversion of h / 32768 gives back h.
float Level16(int h) { return static_cast<float>(h) / 32768.0f; }

std::optional<Color> Fail(std::string *why, const std::string &what) {
    *why = what + "; a colour is " + kColorFormsShort;
    return std::nullopt;
}

const char kHex[] = "0123456789ABCDEF";

bool IsNan(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s.size() != 3) return false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(s[0]) == 'n' && lower(s[1]) == 'a' && lower(s[2]) == 'n';
}

std::optional<float> Infinity(std::string_view s) {
    float sign = 1.0f;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        if (s.front() == '-') sign = -1.0f;
        s.remove_prefix(1);
    }
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "inf" && lower != "infinity") return std::nullopt;
    return sign * std::numeric_limits<float>::infinity();
}

// "E6194B", "42d4f480": a hex colour without its '#'.
bool LooksLikeHex(std::string_view s) {
    if (s.size() != 6 && s.size() != 8 && s.size() != 12 && s.size() != 16) return false;
    for (char c : s)
        if (hexcolor::Digit(c) < 0) return false;
    return true;
}

void AppendHex(std::string &s, unsigned v, int digits) {
    for (int d = digits - 1; d >= 0; --d) s += kHex[(v >> (4 * d)) & 0xF];
}

}  // namespace

std::optional<Color> ParseColor(std::string_view text, std::string *why) {
    text = TrimBlanks(text);
    if (text.empty()) return Fail(why, "no colour given");
    if (text.front() == '#') {
        const hexcolor::Read hex = hexcolor::ReadDigits(text.substr(1), true);
        if (hex.refusal == hexcolor::Refusal::kLength)
            return Fail(why, "a hex colour has 6 or 8 digits (8-bit) or 12 or 16 (16-bit), not " +
                                 std::to_string(hex.digits));
        if (hex.refusal == hexcolor::Refusal::kDigit)
            return Fail(why, "'" + std::string(1, hex.bad) + "' is not a hex digit");
        const auto &[r, g, b, a] = hex.rgba;
        if (!hex.deep) return Color{Level8(a), Level8(r), Level8(g), Level8(b)};
        auto host = [](unsigned v) { return Level16(File16ToHost(static_cast<std::uint16_t>(v))); };
        return Color{host(a), host(r), host(g), host(b)};
    }
    std::vector<float> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto v = ParseFinite<float>(part);
        // NaN is a value the float rule gives a meaning: a NaN key channel
        // matches every pixel value there, as a NaN pixel channel matches
        // every key. colors and probe print it for NaN pixels.
        if (!v && IsNan(TrimBlanks(part))) v = std::numeric_limits<float>::quiet_NaN();
        // Infinities too, which colors and probe print for such pixels: an
        // infinite key channel keeps the same infinity (and NaN) only.
        if (!v) v = Infinity(TrimBlanks(part));
        if (!v) {
            const std::string_view p = TrimBlanks(part);
            std::string m = "'" + std::string(p) + "' is not a number";
            if (LooksLikeHex(p)) m += " (for hex levels write #" + std::string(p) + ")";
            return Fail(why, m);
        }
        parts.push_back(*v);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4)
        return Fail(why, std::to_string(parts.size()) + " number" + (parts.size() == 1 ? "" : "s") +
                             " where 3 or 4 are needed");
    return Color{parts.size() == 4 ? parts[3] : 1.0f, parts[0], parts[1], parts[2]};
}

std::string FormatFloat(float f) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    (void)ec;
    return std::string(buf.data(), end);
}

namespace {

// "r,g,b,a", each the shortest decimal that reads back to the same float.
std::string FloatForm(const Color &c) {
    return FormatFloat(c.red) + "," + FormatFloat(c.green) + "," + FormatFloat(c.blue) + "," +
           FormatFloat(c.alpha);
}

}  // namespace

std::string FormatColor(const Color &c) {
    const std::array<float, 4> rgba{c.red, c.green, c.blue, c.alpha};
    std::array<int, 4> levels{};
    bool exact = true;
    for (std::size_t i = 0; i < 4 && exact; ++i) {
        float v = rgba[i];
        // Signbit rules out -0.0, which would read back as +0.0.
        if (!(v >= 0.0f && v <= 1.0f) || std::signbit(v)) {
            exact = false;
            break;
        }
        int level = static_cast<int>(std::lround(v * 255.0f));
        exact = Level8(level) == v;
        levels[i] = level;
    }
    if (exact) {
        std::string s = "#";
        for (int l : levels) AppendHex(s, static_cast<unsigned>(l), 2);
        return s;
    }
    return FloatForm(c);
}

std::string FormatPixel(const PF_Pixel8 &p) {
    std::string s = "#";
    for (unsigned v : {p.red, p.green, p.blue, p.alpha}) AppendHex(s, v, 2);
    return s;
}

std::string FormatPixel(const PF_Pixel16 &p) {
    for (unsigned v : {p.red, p.green, p.blue, p.alpha})
        if (v > PF_MAX_CHAN16) return FormatColor(KeyFor(p));
    std::string s = "#";
    for (unsigned v : {p.red, p.green, p.blue, p.alpha})
        AppendHex(s, HostToFile16(static_cast<std::uint16_t>(v)), 4);
    return s;
}

// Always the float form at 32 bits, where every value is a float and a key
// keeps more than one colour: "0,0,0,0", not "#00000000".
std::string FormatPixel(const PF_PixelFloat &p) { return FloatForm(KeyFor(p)); }

std::string FormatStored16(const PF_Pixel16 &stored) {
    std::string s = "#";
    for (unsigned v : {stored.red, stored.green, stored.blue, stored.alpha}) AppendHex(s, v, 4);
    return s;
}

Color KeyFor(const PF_Pixel8 &p) {
    return Color{Level8(p.alpha), Level8(p.red), Level8(p.green), Level8(p.blue)};
}

Color KeyFor(const PF_Pixel16 &p) {
    return Color{Level16(p.alpha), Level16(p.red), Level16(p.green), Level16(p.blue)};
}

Color KeyFor(const PF_PixelFloat &p) { return Color{p.alpha, p.red, p.green, p.blue}; }

std::optional<std::string> EightBitLookalike(const Color &c) {
    auto level = [](float v) { return v >= 0.0f && v <= 255.0f && std::trunc(v) == v; };
    if (!level(c.red) || !level(c.green) || !level(c.blue)) return std::nullopt;
    if (c.red <= 1.0f && c.green <= 1.0f && c.blue <= 1.0f) return std::nullopt;
    std::string s = "#";
    for (float v : {c.red, c.green, c.blue}) AppendHex(s, static_cast<unsigned>(v), 2);
    // The alpha was typed too: as a level when it is one above 1, else as the
    // float it is, on the 8-bit scale.
    if (c.alpha != 1.0f) {
        if (level(c.alpha) && c.alpha > 1.0f) {
            AppendHex(s, static_cast<unsigned>(c.alpha), 2);
        } else if (c.alpha >= 0.0f && c.alpha < 1.0f) {
            AppendHex(s, static_cast<unsigned>(std::lround(c.alpha * 255.0f)), 2);
        }
    }
    return s;
}

}  // namespace cli
