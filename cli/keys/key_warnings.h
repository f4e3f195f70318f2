// What a run's key colours probably get wrong, told once per run: before it,
// from the parameter values; after it, keys that kept no pixel, with the
// present colours nearest to them, and float keys that kept more than their
// own colour.
#ifndef PFHOST_CLI_KEY_WARNINGS_H
#define PFHOST_CLI_KEY_WARNINGS_H

#include "effect/project.h"
#include "keys/color_count.h"
#include "keys/key_slots.h"

#include <pfhost/project.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cli {

// Warnings about the values, one message each (no "warning:" prefix):
//   no colour slot set, so the default opaque black is keyed;
//   slots set beyond the enabled count;
//   enabled slots left at the default black while other slots are set;
//   float colours that look like 8-bit levels ("230,25,75");
//   enabled keys outside 0..1 at 8 or 16 bits, with the level they wrap to.
// `times` are the run's frame times in seconds, `depths` its render depths.
std::vector<std::string> KeyValueWarnings(const KeySlots &slots, const ParamList &params,
                                          const ResolvedProject &project,
                                          const pfhost::Project &host_project,
                                          const std::vector<double> &times,
                                          const std::set<pfhost::Depth> &depths);

// Per-slot kept counts summed over a run's frames, from any thread.
class KeyTally {
public:
    explicit KeyTally(std::size_t slots)
        : kept_(slots, 0), first_job_(slots, SIZE_MAX), spill_(slots) {}

    // The counts of one frame's enabled slots, Color[1] first; at 32 bits
    // also what the float rule let each keep besides its own colour.
    void Add(std::size_t job, const std::vector<std::uint64_t> &per_key,
             const std::vector<FloatKeyDetail> *detail = nullptr);

    struct Silent {
        std::size_t slot;  // 0 for Color[1]
        std::size_t job;   // the first job in which it was enabled
    };
    // Slots enabled in some frame that kept no pixel in any.
    std::vector<Silent> KeptNothing() const;

    // A float key that kept pixels other than its own colour, over the run:
    // how many in all, how many of them with a NaN channel, and the nearest
    // others it kept in the earliest job it kept any in.
    struct Spill {
        std::size_t slot = 0;
        std::uint64_t kept = 0, inexact = 0, nan = 0;
        std::size_t job = SIZE_MAX;  // where `nearest` was seen
        std::vector<NearColor<PF_PixelFloat>> nearest;
    };
    std::vector<Spill> Spills() const;  // by slot

private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> kept_;
    std::vector<std::size_t> first_job_;
    std::vector<Spill> spill_;
};

// What the float rule did that an exact rule would not, one message each
// (no "warning:" prefix), from a run's spills; ref(slot) names a slot,
// key(spill) is its key, where(job) the input of a job.
std::vector<std::string> FloatRuleWarnings(const std::vector<KeyTally::Spill> &spills,
                                           const std::function<std::string(std::size_t)> &ref,
                                           const std::function<Color(const KeyTally::Spill &)> &key,
                                           const std::function<std::string(std::size_t)> &where);

// Enabled float keys within the tolerance of each other on every channel
// (they keep the same pixels where they overlap), for keys rendered at 32
// bits: one message per pair, refs[i] naming keys[i].
std::vector<std::string> CloseKeyWarnings(const std::vector<std::string> &refs,
                                          const std::vector<Color> &keys);

// "Color[2] (#42D4F480) kept no pixel; nearest present in shot.png: ..." for
// a key at a depth, with the colours of the frame it was looked for in.
template <class P>
std::string KeptNothingMessage(const std::string &ref, const Color &key,
                               const ColorTable<P> &present, const std::string &where);

}  // namespace cli

#endif
