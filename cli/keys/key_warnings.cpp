/*
 * Writes the messages about a run's key colours. KeyValueWarnings works from the parameter values
 * and needs no rendered pixels. For the rest, frames report their counts to a KeyTally, whose
 * mutex lets them do so from several threads; KeptNothing and Spills cover just the frames added
 * so far, so they are meant to be read once all are in. Spills feed FloatRuleWarnings, and
 * KeptNothingMessage explains one silent key from the colours of a frame.
 */
#include "keys/key_warnings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace cli {
namespace {

// Three names come out as "a, b and c", two as "a and b", and an empty list as an empty string.
std::string JoinRefs(const std::vector<std::string> &refs) {
    std::string s;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i > 0) s += i + 1 == refs.size() ? " and " : ", ";
        s += refs[i];
    }
    return s;
}

std::string Count(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "#FF0000FF (12 pixels), #00FF00FF (1 pixel)" for entries with a pixel and
// a count, in their order.
template <class Entry>
std::string PixelList(const std::vector<Entry> &entries) {
    std::string list;
    for (const auto &e : entries)
        list += (list.empty() ? "" : ", ") + FormatPixel(e.pixel) + " (" +
                Count(e.count, "pixel", "pixels") + ")";
    return list;
}

// Every colour value a setting holds, keyframes included.
std::vector<Color> ColorsOf(const ParamSetting &s) {
    // Keyframes holding another type of value are passed over.
    std::vector<Color> out;
    for (const auto &k : s.keys)
        if (const Color *c = std::get_if<Color>(&k.value)) out.push_back(*c);
    return out;
}

// NaN fails both comparisons and therefore counts as outside the range.
bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

std::vector<std::string> KeyValueWarnings(const KeySlots &slots, const ParamList &params,
                                          const ResolvedProject &project,
                                          const pfhost::Project &host_project,
                                          const std::vector<double> &times,
                                          const std::set<pfhost::Depth> &depths) {
    std::vector<std::string> out;
    int enabled = 0;
    // The highest count over all frame times, so a slot that is enabled in just one frame is
    // treated as enabled below.
    for (double t : times) enabled = std::max(enabled, EnabledCount(slots, host_project, t));
    const auto ref = [&](std::size_t k) { return params.CanonicalRef(*slots.colors[k]); };
    const auto is_set = [&](std::size_t k) {
        return project.settings.count(slots.colors[k]->index) > 0;
    };

    // Slot indexes in ascending order, which is also the order in which the messages name them.
    std::vector<std::size_t> set;
    for (std::size_t k = 0; k < slots.colors.size(); ++k)
        if (is_set(k)) set.push_back(k);
    const std::string black = FormatColor(Color{});

    // Just the first slot is named, however many are enabled. ref(0) needs at least one colour
    // slot, which FindKeySlots guarantees.
    if (set.empty() && enabled > 0) {
        out.push_back("no key colour given, so " + ref(0) + " keys its default, opaque black (" +
                      black +
                      "); give the colours to keep with --key COLOR (pfhost colors INPUT lists "
                      "the colours present)");
    }

    std::vector<std::string> beyond;
    // Indexes start at 0, so with 2 enabled the slot at index 2, the third, is the first one
    // beyond.
    for (std::size_t k : set)
        if (static_cast<int>(k) >= enabled) beyond.push_back(ref(k));
    if (!beyond.empty()) {
        const std::string count =
            enabled == 0
                ? "no colour is enabled"
                : "only " + Count(static_cast<std::uint64_t>(enabled), "colour is", "colours are") +
                      " enabled";
        out.push_back(JoinRefs(beyond) + (beyond.size() == 1 ? " is" : " are") + " set but " +
                      count + "; raise Enabled Color Num or use --key");
    }

    // With nothing set, the first message above has already told of the default black, so this one
    // would repeat it.
    if (!set.empty()) {
        std::vector<std::string> unset;
        for (std::size_t k = 0; k < static_cast<std::size_t>(enabled); ++k)
            if (!is_set(k)) unset.push_back(ref(k));
        if (!unset.empty())
            out.push_back(JoinRefs(unset) + (unset.size() == 1 ? " is" : " are") +
                          " enabled but not set, so " +
                          (unset.size() == 1 ? "it keys" : "they key") +
                          " the default opaque black (" + black + "); set " +
                          (unset.size() == 1 ? "it" : "them") + " or lower Enabled Color Num");
    }

    // Slots reported here are left out of the range check below, so that one mistake does not give
    // two messages. Slots beyond the enabled count are checked here as well, unlike there.
    std::set<std::size_t> lookalikes;
    for (std::size_t k : set) {
        for (const Color &c : ColorsOf(project.settings.at(slots.colors[k]->index))) {
            if (auto hex = EightBitLookalike(c)) {
                out.push_back(ref(k) + "=" + FormatColor(c) +
                              " is read as floats, where 1.0 is the top level; for 8-bit levels "
                              "write " +
                              *hex);
                lookalikes.insert(k);
                // One message per slot is enough, even if several keyframes look like 8-bit
                // levels.
                break;
            }
        }
    }

    for (std::size_t k : set) {
        if (static_cast<int>(k) >= enabled || lookalikes.count(k)) continue;
        for (const Color &c : ColorsOf(project.settings.at(slots.colors[k]->index))) {
            const float v[4] = {c.red, c.green, c.blue, c.alpha};
            const char *names[4] = {"red", "green", "blue", "alpha"};
            std::string outside;
            for (int i = 0; i < 4; ++i)
                if (!InUnitRange(v[i]))
                    outside += (outside.empty() ? "" : ", ") + std::string(names[i]) + " " +
                               FormatFloat(v[i]);
            // This keyframe is in range, so the next one is tried; the break at the end of the
            // loop body stops at the first that is not.
            if (outside.empty()) continue;
            std::string wraps;
            // Shows the level the key really selects at each integer depth. At 8 bits a red of
            // -1.0 gives -254.5, truncated to -254, whose low 8 bits are level 2.
            for (pfhost::Depth depth : depths) {
                std::string level;
                if (depth == pfhost::Depth::k8)
                    level = FormatPixel(PF_Pixel8{KeyLevel8(c.alpha), KeyLevel8(c.red),
                                                  KeyLevel8(c.green), KeyLevel8(c.blue)});
                else if (depth == pfhost::Depth::k16)
                    level = FormatPixel(PF_Pixel16{KeyLevel16(c.alpha), KeyLevel16(c.red),
                                                   KeyLevel16(c.green), KeyLevel16(c.blue)});
                else
                    continue;
                wraps += (wraps.empty() ? "" : "; ") + std::string("at ") +
                         std::to_string(static_cast<int>(depth)) + " bits it keys " + level;
            }
            // Empty when the run renders at neither 8 nor 16 bits; float keys do not wrap, so
            // nothing is said.
            if (!wraps.empty())
                out.push_back(ref(k) + " has " + outside +
                              ", outside 0..1, and integer levels wrap around: " + wraps);
            break;
        }
    }
    return out;
}

void KeyTally::Add(std::size_t job, const std::vector<std::uint64_t> &per_key,
                   const std::vector<FloatKeyDetail> *detail) {
    // Held for the whole update, so that a reader never sees a frame's kept count without its
    // first job and spill.
    std::lock_guard<std::mutex> lock(mutex_);
    // per_key covers the enabled slots and may be shorter than the tally. Slots past its end keep
    // SIZE_MAX as their first job, which is how KeptNothing knows they were not enabled.
    for (std::size_t k = 0; k < per_key.size() && k < kept_.size(); ++k) {
        kept_[k] += per_key[k];
        first_job_[k] = std::min(first_job_[k], job);
        // The kept count and first job are already recorded by now, so a frame without float
        // detail still counts.
        if (!detail || k >= detail->size()) continue;
        const FloatKeyDetail &d = (*detail)[k];
        Spill &s = spill_[k];
        s.inexact += d.inexact;
        s.nan += d.nan;
        // Frames end in any order; the earliest job's colours are named.
        if (!d.nearest.empty() && job < s.job) {
            // If jobs 5, 2 and 7 arrive in that order, all with colours to name, job 5 is stored,
            // job 2 replaces it and job 7 changes nothing. The result is the same for any order of
            // threads.
            s.job = job;
            s.nearest = d.nearest;
        }
    }
}

std::vector<KeyTally::Spill> KeyTally::Spills() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Spill> out;
    for (std::size_t k = 0; k < spill_.size(); ++k) {
        if (spill_[k].inexact == 0 && spill_[k].nan == 0) continue;
        // slot and kept are filled in on the copy alone; in the stored entries they stay 0.
        Spill s = spill_[k];
        s.slot = k;
        s.kept = kept_[k];
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> FloatRuleWarnings(const std::vector<KeyTally::Spill> &spills,
                                           const std::function<std::string(std::size_t)> &ref,
                                           const std::function<Color(const KeyTally::Spill &)> &key,
                                           const std::function<std::string(std::size_t)> &where) {
    std::vector<std::string> out;
    const std::string tolerance = kFloatKeyToleranceText;
    for (const auto &s : spills) {
        // Such a spill is here for its NaN count, which the second loop reports.
        if (s.inexact == 0) continue;
        std::string m = ref(s.slot) + " (" + FormatColor(key(s)) + ") kept " +
                        Count(s.kept, "pixel", "pixels") + ", " + std::to_string(s.inexact) +
                        " of them not equal to it: a float key keeps every colour within " +
                        tolerance + " of it on every channel";
        // job is still SIZE_MAX when no frame supplied nearest colours, so where() may be called
        // only inside this test.
        if (!s.nearest.empty())
            m += "; in " + where(s.job) + " it also kept " + PixelList(s.nearest);
        m += "; if those are other objects, their colours are too close to key apart (pfhost "
             "colors marks the colours one key keeps together)";
        out.push_back(m);
    }
    // The NaN counts of all keys are gathered into a single message, as in "3 by Color[1], 8 by
    // Color[2]".
    std::string nan_keys;
    for (const auto &s : spills)
        if (s.nan > 0)
            nan_keys +=
                (nan_keys.empty() ? "" : ", ") + std::to_string(s.nan) + " by " + ref(s.slot);
    if (!nan_keys.empty())
        out.push_back("pixels with a NaN channel were kept (" + nan_keys +
                      "): a NaN channel matches every key on that channel (a pixel that is NaN on "
                      "every channel is kept by any key), and its NaNs come back as they were; "
                      "remove the NaNs from the pass to clear such pixels");
    return out;
}

std::vector<std::string> CloseKeyWarnings(const std::vector<std::string> &refs,
                                          const std::vector<Color> &keys) {
    std::vector<std::string> out;
    std::size_t more = 0;  // pairs past the ones named
    constexpr std::size_t kNamed = 5;
    // The float rule of Keeps applied to two keys, so a NaN channel in either one is close to
    // anything on that channel.
    const auto close = [](const Color &a, const Color &b) {
        return FloatChannelKeys(a.alpha, b.alpha) && FloatChannelKeys(a.red, b.red) &&
               FloatChannelKeys(a.green, b.green) && FloatChannelKeys(a.blue, b.blue);
    };
    // Starting j after i visits each pair once and never compares a key with itself. Four equal
    // keys make 6 pairs: five are named and the sixth is counted in more.
    for (std::size_t i = 0; i < keys.size() && i < refs.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size() && j < refs.size(); ++j)
            if (!close(keys[i], keys[j]))
                continue;
            else if (out.size() == kNamed)
                ++more;
            else
                out.push_back(refs[i] + " (" + FormatColor(keys[i]) + ") and " + refs[j] + " (" +
                              FormatColor(keys[j]) + ") are within " + kFloatKeyToleranceText +
                              " of each other on every channel, so in float they keep the same "
                              "pixels where they overlap (such a pixel counts for both in "
                              "kept_per_key)");
    // more grows only once kNamed messages exist, so out has a last element to extend.
    if (more > 0) out.back() += " (and " + Count(more, "more such pair", "more such pairs") + ")";
    return out;
}

std::vector<KeyTally::Silent> KeyTally::KeptNothing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Silent> out;
    // A slot that no frame enabled has also kept 0 pixels; the first-job test leaves it out, since
    // its silence says nothing about its colour.
    for (std::size_t k = 0; k < kept_.size(); ++k)
        if (first_job_[k] != SIZE_MAX && kept_[k] == 0) out.push_back({k, first_job_[k]});
    return out;
}

// Gives one of three explanations, tried in order: colours near the key, then the key's colour at
// another alpha, then nothing similar in the frame. Naming a near colour comes first, so the alpha
// search runs only when NearestPresent returns nothing.
template <class P>
std::string KeptNothingMessage(const std::string &ref, const Color &key,
                               const ColorTable<P> &present, const std::string &where) {
    std::string head = ref + " (" + FormatColor(key) + ") kept no pixel";
    const auto near = NearestPresent(present, key, 3);
    if (near.empty()) {
        // Alpha is part of the key: the colour may be present at another one.
        std::vector<ColorCount<P>> other_alpha;
        for (const auto &e : present.MostFrequent()) {
            // The copy gets the alpha this key demands at the pixel's depth, so Keeps then judges
            // red, green and blue alone. With a key alpha of 1.0, an 8-bit pixel of alpha 128 is
            // tested as 255 and passes if its colour matches.
            P p = e.pixel;
            if constexpr (std::is_same_v<P, PF_PixelFloat>)
                p.alpha = key.alpha;
            else if constexpr (std::is_same_v<P, PF_Pixel8>)
                p.alpha = KeyLevel8(key.alpha);
            else
                p.alpha = KeyLevel16(key.alpha);
            // The untouched entry is stored, so the message shows the alpha that is really
            // present. The entries come most frequent first, so the three kept are the commonest
            // matches.
            if (Keeps(key, p) && other_alpha.size() < 3) other_alpha.push_back(e);
        }
        if (!other_alpha.empty()) {
            return head + "; in " + where +
                   " its colour has another alpha: " + PixelList(other_alpha) +
                   "; alpha is part of the key";
        }
        // The window is put in the unit of the depth: a channel difference in float, levels at 8
        // and 16 bits.
        std::string window;
        if constexpr (std::is_same_v<P, PF_PixelFloat>)
            window =
                FormatFloat(static_cast<float>(NearWindow(pfhost::Depth::k32))) + " per channel";
        else
            window = FormatFloat(static_cast<float>(NearWindow(
                         std::is_same_v<P, PF_Pixel8> ? pfhost::Depth::k8 : pfhost::Depth::k16))) +
                     " levels";
        return head + ", and no colour within " + window + " of it is in " + where +
               "; pfhost colors " + where + " lists the colours present";
    }
    return head + "; the nearest colours in " + where + " are " + PixelList(near) +
           "; pass the one you meant with --key";
}

// The header only declares the template, so other source files can link to just the pixel types
// instantiated here; a new depth needs its own line.
template std::string KeptNothingMessage(const std::string &, const Color &,
                                        const ColorTable<PF_Pixel8> &, const std::string &);
template std::string KeptNothingMessage(const std::string &, const Color &,
                                        const ColorTable<PF_Pixel16> &, const std::string &);
template std::string KeptNothingMessage(const std::string &, const Color &,
                                        const ColorTable<PF_PixelFloat> &, const std::string &);

}  // namespace cli
