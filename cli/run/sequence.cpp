/*
 * Turns a path with one frame number field into a prefix, a suffix and a padding rule, and goes
 * both ways between frame numbers and file names. Parse builds the pattern, Format writes a name
 * from it, and FramesOnDisk reads numbers back out of a folder, using Format to confirm each
 * candidate. ParseFrameRange stands apart and reads a plain FIRST-LAST range. Malformed input is
 * reported by throwing UsageError.
 */
#include "run/sequence.h"

#include "errors.h"
#include "run/frame_set.h"

#include <algorithm>
#include <filesystem>

#include <charconv>

namespace cli {
namespace fs = std::filesystem;
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Scans the path once, remembering the last field found and counting them all, so the error for
// several fields can give their number. The text around the field is unescaped only after the
// scan, because whether "%%" is an escape depends on the whole path.
std::optional<FramePattern> FramePattern::Parse(const std::string &path) {
    // First find every field; "%%" stands for '%' only in a path that has a
    // printf field, so that plain names containing '%' stay as they are.
    struct Field {
        std::size_t pos, len;
        int width;
        bool zero;
    };
    std::optional<Field> field;
    int fields = 0;
    bool has_percent_field = false;
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] == '#') {
            std::size_t j = i;
            while (j < path.size() && path[j] == '#') ++j;
            ++fields;
            // A run of '#' is one field, zero padded to its length: "shot.####.png" gives position
            // 5, length 4, width 4.
            field = Field{i, j - i, static_cast<int>(j - i), true};
            i = j;
        } else if (path[i] == '%') {
            if (i + 1 < path.size() && path[i + 1] == '%') {
                // Both characters are stepped over, so that the second '%' cannot open a field:
                // "%%04d" is literal text.
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            bool zero = j < path.size() && path[j] == '0';
            while (j < path.size() && IsDigit(path[j])) ++j;
            if (j < path.size() && path[j] == 'd') {
                int width = 0;
                // For "%d" there are no digits to read; from_chars fails and leaves width at 0,
                // which means no padding.
                std::from_chars(path.data() + i + 1 + (zero ? 1 : 0), path.data() + j, width);
                if (width > 18) throw UsageError("frame field in '" + path + "' is too wide");
                ++fields;
                has_percent_field = true;
                field = Field{i, j + 1 - i, width, zero};
                i = j + 1;
            } else {
                // A '%' that opens no field is an ordinary character.
                ++i;
            }
        } else {
            ++i;
        }
    }
    if (fields == 0) return std::nullopt;
    if (fields > 1)
        throw UsageError("'" + path + "' has " + std::to_string(fields) +
                         " frame number fields; use exactly one (#### or %04d)");
    auto unescape = [&](std::string s) {
        if (!has_percent_field) return s;
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            // The second '%' of a pair is dropped: "100%%_%04d" has the prefix "100%_".
            if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
        }
        return out;
    };
    FramePattern p;
    p.prefix_ = unescape(path.substr(0, field->pos));
    p.suffix_ = unescape(path.substr(field->pos + field->len));
    p.width_ = field->width;
    p.zero_pad_ = field->zero;
    return p;
}

std::string FramePattern::Format(long long frame) const {
    std::string digits = std::to_string(frame);
    if (static_cast<int>(digits.size()) < width_) {
        // Zeros go after the sign, spaces before it.
        const std::size_t at = zero_pad_ && frame < 0 ? 1 : 0;
        // Frame -7 at width 5 becomes "-0007" with zeros and "   -7" with spaces. Numbers longer
        // than the width are written in full.
        digits.insert(at, static_cast<std::size_t>(width_) - digits.size(), zero_pad_ ? '0' : ' ');
    }
    return prefix_ + digits + suffix_;
}

// Lists the folder, cuts the prefix and suffix off each name and parses what is between. A folder
// that cannot be opened gives an empty list, not an error.
std::vector<long long> FramePattern::FramesOnDisk() const {
    const fs::path prefix(prefix_);
    if (suffix_.find('/') != std::string::npos)
        throw UsageError("the frame number of " + Text() +
                         " is in a folder name; give the frames with --frames");
    const std::string head = prefix.filename().string();
    fs::path dir = prefix.parent_path();
    // With a trailing slash the file name starts with the number, so head is empty and the whole
    // prefix is the folder.
    if (!prefix_.empty() && prefix_.back() == '/') dir = prefix_;
    std::vector<long long> frames;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first: it leaves at least one character for the number and keeps
        // the subtraction in the last comparison from wrapping.
        if (name.size() <= head.size() + suffix_.size() ||
            name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0)
            continue;
        std::string_view digits(name);
        digits = digits.substr(head.size(), name.size() - head.size() - suffix_.size());
        while (!zero_pad_ && !digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        long long f = 0;
        auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
        if (err != std::errc() || p != digits.data() + digits.size() || f > kMaxFrameNumber ||
            f < -kMaxFrameNumber)
            continue;
        // Only the name the pattern gives for that frame: "shot.01.png" is
        // not frame 1 of "shot.####.png".
        if (fs::path(Format(f)).filename().string() != name) continue;
        if (!it->is_regular_file(ec)) continue;
        frames.push_back(f);
        if (static_cast<long long>(frames.size()) > kMaxFrameCount)
            throw UsageError("more than " + std::to_string(kMaxFrameCount) + " frames of " +
                             Text() + " on disk, the most one run takes; give --frames");
    }
    // Directory iteration has no defined order.
    std::sort(frames.begin(), frames.end());
    return frames;
}

FrameRange ParseFrameRange(const std::string &text) {
    auto bad = [&]() {
        return UsageError("--frames takes FIRST-LAST (e.g. 1-48) with FIRST <= LAST, not '" + text +
                          "'");
    };
    auto parse = [&](const std::string &s) {
        long long v = 0;
        // from_chars would accept a minus sign, so "1--5" is turned down by this digit test.
        if (s.empty() || !IsDigit(s.front())) throw bad();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size() || v > 999999999) throw bad();
        return v;
    };
    FrameRange r;
    // The split is at the first dash; in "1-4-8" the second part is "4-8", which fails because
    // text remains after the number.
    auto dash = text.find('-');
    if (dash == std::string::npos) {
        r.first = r.last = parse(text);
    } else {
        r.first = parse(text.substr(0, dash));
        r.last = parse(text.substr(dash + 1));
    }
    if (r.first > r.last) throw bad();
    return r;
}

std::string FramePattern::Text() const {
    // At least one '#' is shown, so a pattern made from "%d" still has a visible field.
    return prefix_ + std::string(static_cast<std::size_t>(std::max(width_, 1)), '#') + suffix_;
}

}  // namespace cli
