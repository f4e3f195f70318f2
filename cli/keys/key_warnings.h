// What a run's key colours probably get wrong, told once per run: before it,
// from the parameter values; after it, keys that kept no pixel, with the
// present colours nearest to them.
#ifndef PFHOST_CLI_KEY_WARNINGS_H
#define PFHOST_CLI_KEY_WARNINGS_H

#include "effect/project.h"
#include "keys/color_count.h"
#include "keys/key_slots.h"

#include <pfhost/project.h>

#include <cstdint>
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
                                          const Project &project,
                                          const pfhost::Project &host_project,
                                          const std::vector<double> &times,
                                          const std::set<int> &depths);

// Per-slot kept counts summed over a run's frames, from any thread.
class KeyTally {
public:
    explicit KeyTally(std::size_t slots) : kept_(slots, 0), first_job_(slots, SIZE_MAX) {}

    // The counts of one frame's enabled slots, Color[1] first.
    void Add(std::size_t job, const std::vector<std::uint64_t> &per_key);

    struct Silent {
        std::size_t slot;  // 0 for Color[1]
        std::size_t job;   // the first job in which it was enabled
    };
    // Slots enabled in some frame that kept no pixel in any.
    std::vector<Silent> KeptNothing() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> kept_;
    std::vector<std::size_t> first_job_;
};

// "Color[2] (#42D4F480) kept no pixel; nearest present in shot.png: ..." for
// a key at a depth, with the colours of the frame it was looked for in.
template <class P>
std::string KeptNothingMessage(const std::string &ref, const Color &key,
                               const ColorTable<P> &present, const std::string &where);

}  // namespace cli

#endif
