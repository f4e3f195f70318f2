/*
 * Turns the text of --frames into frame numbers, and frame numbers back into short text.
 * ParseFrameSet cuts the text at commas, has an ItemParser read each piece into an Item, and
 * expands the items once their total count is known to be within the limit. Malformed text, too
 * many frames and repeated frames end in a UsageError that quotes the text. The two formatters
 * shorten consecutive numbers to FIRST-LAST and stop after max_runs such runs.
 */
#include "run/frame_set.h"

#include "errors.h"

#include <algorithm>
#include <charconv>

namespace cli {
namespace {

struct Item {
    long long first, last, step;
    // Both ends are inclusive, but last is reached only if the step lands on it: 1-10x4 gives 9 /
    // 4 + 1 = 3 frames, namely 1, 5 and 9. Parse refuses a step below 1 and a first above last.
    long long count() const { return (last - first) / step + 1; }
};

class ItemParser {
public:
    ItemParser(std::string_view whole, std::string_view item) : whole_(whole), s_(item) {}

    Item Parse() {
        Item it{};
        it.first = Number(true);
        it.last = it.first;
        it.step = 1;
        // A minus directly after a number is the separator and one after that is a sign, so -10--1
        // reads as -10 to -1. A step is looked for only after a range; 5x2 leaves x2 unread and is
        // refused below.
        if (Eat('-')) {
            it.last = Number(true);
            if (Eat('x')) it.step = Number(false);
        }
        if (pos_ != s_.size()) throw Bad("expected a frame, FIRST-LAST or FIRST-LASTxSTEP");
        if (it.first > it.last) throw Bad("FIRST-LAST needs FIRST <= LAST");
        if (it.step < 1) throw Bad("the step must be 1 or more");
        return it;
    }

private:
    bool Eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    long long Number(bool may_be_negative) {
        const std::size_t start = pos_;
        bool negative = may_be_negative && Eat('-');
        const std::size_t digits = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == digits) throw Bad("expected a frame, FIRST-LAST or FIRST-LASTxSTEP");
        // More digits than the limit has cannot be within it (leading zeros
        // aside); stop before from_chars could overflow.
        std::string_view d = s_.substr(digits, pos_ - digits);
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        long long v = 0;
        if (d.size() > 9 || std::from_chars(d.data(), d.data() + d.size(), v).ec != std::errc() ||
            v > kMaxFrameNumber)
            throw Bad("frame numbers go from -" + std::to_string(kMaxFrameNumber) + " to " +
                      std::to_string(kMaxFrameNumber) + ", not " +
                      std::string(s_.substr(start, pos_ - start)));
        return negative ? -v : v;
    }

    UsageError Bad(const std::string &why) const {
        std::string msg = "--frames '" + std::string(whole_) + "'";
        // The item is a piece of the whole text, so equal lengths mean it is the only one and need
        // not be quoted twice.
        if (s_.size() != whole_.size()) msg += ", item '" + std::string(s_) + "'";
        return UsageError(msg + ": " + why + " (e.g. 1-100, 1-100x5, 1,5,10-20, -10--1)");
    }

    std::string_view whole_, s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<long long> ParseFrameSet(std::string_view text) {
    std::vector<Item> items;
    long long total = 0;
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // A trailing comma ends up here too: the next start then equals the text's length, and
        // substr gives an empty view.
        if (item.empty())
            throw UsageError("--frames '" + std::string(text) +
                             "': empty item (e.g. 1-100, 1-100x5, 1,5,10-20, -10--1)");
        items.push_back(ItemParser(text, item).Parse());
        // Each item holds at most 2 * kMaxFrameNumber + 1 frames, so the sum
        // cannot overflow before it passes the limit.
        total += items.back().count();
        if (total > kMaxFrameCount)
            throw UsageError("--frames '" + std::string(text) + "' holds more than " +
                             std::to_string(kMaxFrameCount) +
                             " frames, the most one run takes; split it into several runs "
                             "(scripts/slurm-render does)");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }

    std::vector<long long> frames;
    frames.reserve(static_cast<std::size_t>(total));
    for (const Item &it : items)
        for (long long f = it.first; f <= it.last; f += it.step) frames.push_back(f);

    // One item alone ascends by at least 1 and cannot repeat a frame. The sort works on a copy
    // because the result keeps the order typed: 5,1-3 gives 5, 1, 2, 3.
    if (items.size() > 1) {
        std::vector<long long> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        auto dup = std::adjacent_find(sorted.begin(), sorted.end());
        if (dup != sorted.end())
            throw UsageError("--frames '" + std::string(text) + "' gives frame " +
                             std::to_string(*dup) + " more than once");
    }
    return frames;
}

// Taken by value because the list is sorted and stripped of repeats in place. With max_runs 2, the
// frames 9, 5, 1, 2, 3 give "1-3, 5, ... (1 more frame)".
std::string FormatFrameList(std::vector<long long> frames, std::size_t max_runs) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::string out;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (runs == max_runs) {
            out += ", ... (" + std::to_string(frames.size() - i) + " more frame" +
                   (frames.size() - i > 1 ? "s" : "") + ")";
            break;
        }
        if (runs) out += ", ";
        out += std::to_string(frames[i]);
        if (j > i) out += "-" + std::to_string(frames[j]);
        ++runs;
        i = j + 1;
    }
    return out;
}

// Lists the numbers missing between neighbours, which must ascend without repeats for the final
// count to be right. The frames 1, 2, 5, 9 give "3-4, 6-8", or with max_runs 1 "3-4, ... (3 more
// frames)".
std::string FormatGaps(const std::vector<long long> &sorted, std::size_t max_runs) {
    std::string out;
    std::size_t runs = 0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const long long a = sorted[i - 1] + 1, b = sorted[i] - 1;
        if (a > b) continue;
        if (runs == max_runs) {
            long long rest = 0;
            for (std::size_t k = i; k < sorted.size(); ++k) rest += sorted[k] - sorted[k - 1] - 1;
            out += ", ... (" + std::to_string(rest) + " more frame" + (rest > 1 ? "s" : "") + ")";
            break;
        }
        if (runs) out += ", ";
        out += std::to_string(a);
        if (b > a) out += "-" + std::to_string(b);
        ++runs;
    }
    return out;
}

}  // namespace cli
