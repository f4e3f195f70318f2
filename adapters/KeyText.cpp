/*
 * Turns one string of key colours into float ARGB pixels. SplitKeys first cuts the text into
 * views; ParseKeyText then hands each view to ParseHex when it starts with '#' and to ParseNumbers
 * otherwise. Both readers scale integer levels to floats and put alpha first. The first key that
 * cannot be read ends the parse, so the caller gets the complete list or none, with the reason in
 * *why.
 */
#include "KeyText.h"

#include <charconv>
#include <cmath>

#include "FileLevels16.h"
#include "HexColor.h"
#include "SolvaneParams.h"

namespace adapters {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

float Level8(unsigned v) { return static_cast<float>(v) / 255.0f; }
// Goes through the host level first, as Keyer::Rgba16 does with its pixels, so that a key and a
// file pixel of the same 16-bit value land on the same level.
float Level16(unsigned file) {
    return static_cast<float>(levels16::File16ToHost(static_cast<A_u_short>(file))) / 32768.0f;
}

// The colours of the text, not yet read: split at blanks and at '+', except a
// '+' inside a number ("1e+2", ",+0.5"), which only the float form has.
std::vector<std::string_view> SplitKeys(std::string_view text) {
    // The parts are views into text and hold only as long as its characters do.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    const auto flush = [&](std::size_t end) {
        // Separators in a row or at either end add no empty part; ParseKeyText relies on this when
        // it calls front().
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            flush(i);
        } else if (c == '+') {
            // In a hex key an 'e' is a digit, not an exponent, so "#0000fe+#ff0000" still splits
            // at its '+'.
            const bool numeric = text[start] != '#';
            const char before = i > start ? text[i - 1] : '\0';
            // In "1,0,0+1e+2,0,0" the first '+' follows a '0' and splits, while the second follows
            // an 'e' and stays. A '+' that begins a part is taken as the sign of its first number.
            const bool in_number =
                numeric && (i == start || before == ',' || before == 'e' || before == 'E');
            if (!in_number) flush(i);
        }
    }
    flush(text.size());
    return out;
}

std::optional<PF_PixelFloat> Fail(std::string *why, std::string what) {
    *why = std::move(what);
    return std::nullopt;
}

std::optional<PF_PixelFloat> ParseHex(std::string_view t, KeyForms forms, std::string *why) {
    const hexcolor::Read hex = hexcolor::ReadDigits(t.substr(1), forms == KeyForms::kAll);
    if (hex.refusal == hexcolor::Refusal::kLength) {
        return Fail(why,
                    "'" + std::string(t) + "' has " + std::to_string(hex.digits) + " hex digits");
    }
    if (hex.refusal == hexcolor::Refusal::kDigit) {
        return Fail(
            why, "'" + std::string(t) + "': '" + std::string(1, hex.bad) + "' is not a hex digit");
    }
    const auto &[r, g, b, a] = hex.rgba;
    if (hex.deep) return PF_PixelFloat{Level16(a), Level16(r), Level16(g), Level16(b)};
    return PF_PixelFloat{Level8(a), Level8(r), Level8(g), Level8(b)};
}

std::optional<PF_PixelFloat> ParseNumbers(std::string_view t, KeyForms forms, std::string *why) {
    float v[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = t.find(',', start);
        std::string_view part = t.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Must come before v[count] is written, as v has four places. "1,2,3,4," also ends here,
        // because its last comma opens a fifth, empty part.
        if (count == 4) return Fail(why, "'" + std::string(t) + "' has more than 4 numbers");
        // std::from_chars accepts no leading '+', so it is dropped here.
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        const char *end = part.data() + part.size();
        // An empty number, as in "1,,3" or after a trailing comma, is refused rather than read as
        // 0.
        bool ok = !part.empty();
        if (ok && forms == KeyForms::k8Bit) {
            unsigned level = 0;
            const auto r = std::from_chars(part.data(), end, level);
            // The number has to use up the whole part, so "12x" and "1.5" fail, as does 256.
            ok = r.ec == std::errc() && r.ptr == end && level <= 255;
            v[count] = Level8(level);
        } else if (ok) {
            float f = 0;
            const auto r = std::from_chars(part.data(), end, f);
            // from_chars also reads "inf" and "nan", which isfinite refuses. There is no range
            // limit: -1 and 2.5 are kept as they are.
            ok = r.ec == std::errc() && r.ptr == end && std::isfinite(f);
            v[count] = f;
        }
        if (!ok) {
            return Fail(
                why, "'" + std::string(t) + "': '" + std::string(part) + "' is not " +
                         (forms == KeyForms::k8Bit ? "a whole number 0..255" : "a finite number"));
        }
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count < 3)
        return Fail(why, "'" + std::string(t) + "' has " + std::to_string(count) + " number" +
                             (count == 1 ? "" : "s") + ", not 3 or 4");
    // With k8Bit, "255,0,0" has no fourth number and becomes alpha 1, red 1, green 0, blue 0.
    const float opaque = 1.0f;
    return PF_PixelFloat{count == 4 ? v[3] : opaque, v[0], v[1], v[2]};
}

}  // namespace

const char *KeyFormsText(KeyForms forms) {
    return forms == KeyForms::k8Bit
               ? "#RRGGBB, #RRGGBBAA or r,g,b,a (whole numbers 0..255), separated by '+' or "
                 "spaces"
               : "#RRGGBB, #RRGGBBAA, #RRRRGGGGBBBB, #RRRRGGGGBBBBAAAA or r,g,b,a (floats), "
                 "separated by '+' or spaces";
}

std::optional<std::vector<PF_PixelFloat>> ParseKeyText(std::string_view text, KeyForms forms,
                                                       std::string *why) {
    const std::vector<std::string_view> parts = SplitKeys(text);
    // Counted before a single key is read, so a list that is too long gets this message even if it
    // also holds a bad colour.
    if (parts.size() > MAX_COLOR_NUM) {
        *why = std::to_string(parts.size()) + " keys; at most " + std::to_string(MAX_COLOR_NUM);
        return std::nullopt;
    }
    std::vector<PF_PixelFloat> keys;
    keys.reserve(parts.size());
    for (std::string_view t : parts) {
        std::string what;
        const std::optional<PF_PixelFloat> key =
            t.front() == '#' ? ParseHex(t, forms, &what) : ParseNumbers(t, forms, &what);
        if (!key) {
            *why = what + "; a key is " + KeyFormsText(forms);
            return std::nullopt;
        }
        keys.push_back(*key);
    }
    return keys;
}

}  // namespace adapters
