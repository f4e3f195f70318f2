#include "run/run_keys.h"

#include "errors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace cli {
namespace {

// Keys that kept no pixel in the whole run, each with the colours nearest to
// it in the input of the first frame it was enabled in (`about`, one line a
// slot, made as that frame was rendered). Slots left at their default were
// named before, unless --strict. Returns how many keys kept nothing.
std::size_t ReportKeptNothing(const RenderOptions &options, const std::vector<std::string> &about,
                              const KeyTally &tally) {
    const auto silent = tally.KeptNothing();
    if (silent.empty()) return 0;
    if (!options.quiet || options.strict) {
        std::vector<KeyTally::Silent> order = silent;
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return a.job < b.job; });
        for (const auto &k : order)
            if (k.slot < about.size() && !about[k.slot].empty())
                std::fprintf(stderr, "pfhost: %s%s\n",
                             options.strict ? "" : "warning: ", about[k.slot].c_str());
    }
    return silent.size();
}

// What --strict fails a run for: keys that kept nothing, and what the float
// rule kept besides the keys' own colours.
void FailIfStrict(const RenderOptions &options, std::size_t kept_nothing,
                  std::size_t float_warnings) {
    if (!options.strict || (kept_nothing == 0 && float_warnings == 0)) return;
    std::string msg;
    if (kept_nothing > 0)
        msg = std::to_string(kept_nothing) + (kept_nothing == 1 ? " key" : " keys") +
              " kept no pixel";
    if (float_warnings > 0)
        msg += (msg.empty() ? "" : "; ") + std::to_string(float_warnings) +
               (float_warnings == 1 ? " warning" : " warnings") + " about what float keys kept";
    throw CliError(kExitKeptNothing, msg + " (--strict)");
}

// Float keys close enough to keep the same pixels, from the first frame
// rendered in float.
std::vector<std::string> CloseFloatKeys(const RunKeys &keys, const std::vector<Job> &jobs,
                                        const std::vector<std::size_t> &todo,
                                        const Session &session) {
    for (std::size_t i : todo) {
        if (jobs[i].depth != pfhost::Depth::k32) continue;
        std::vector<std::string> refs;
        for (std::size_t k = 0; k < keys.keys[i].size(); ++k)
            refs.push_back(session.params().CanonicalRef(*keys.slots->colors[k]));
        return CloseKeyWarnings(refs, keys.keys[i]);
    }
    return {};
}

}  // namespace

RunKeys PrepareRunKeys(const RenderOptions &options, const std::vector<Job> &jobs,
                       const std::vector<std::size_t> &todo, Session &session,
                       const ResolvedProject &project) {
    RunKeys keys;
    keys.slots = FindKeySlots(session.params());
    keys.keys.resize(jobs.size());
    keys.first_enabled.assign(keys.slot_count(), SIZE_MAX);
    if (!keys.slots) return keys;
    const KeySlots &slots = *keys.slots;
    std::vector<double> times;
    std::set<pfhost::Depth> depths;
    for (std::size_t i : todo) {
        const double t =
            static_cast<double>(session.Units(jobs[i].seconds)) / session.time_base().scale;
        times.push_back(t);
        depths.insert(jobs[i].depth);
        keys.keys[i] = EnabledKeys(slots, session.host().project(), t);
    }
    keys.warnings =
        KeyValueWarnings(slots, session.params(), project, session.host().project(), times, depths);
    keys.float_warnings = CloseFloatKeys(keys, jobs, todo, session);
    // The first frame each slot is enabled in: where a key that keeps nothing
    // in the whole run is told the colours nearest to it, if it is to be told
    // (set by the user, or --strict).
    if (!options.quiet || options.strict) {
        for (std::size_t i : todo)
            for (std::size_t k = 0; k < keys.keys[i].size() && k < keys.first_enabled.size(); ++k)
                if (keys.first_enabled[k] == SIZE_MAX &&
                    (options.strict || project.settings.count(slots.colors[k]->index)))
                    keys.first_enabled[k] = i;
    }
    return keys;
}

void ReportRunKeys(const RenderOptions &options, const RunKeys &keys, const KeyTally &tally,
                   const std::vector<std::string> &kept_nothing_about, const std::vector<Job> &jobs,
                   const std::vector<std::size_t> &todo, const Session &session) {
    if (!keys.slots) return;
    const KeySlots &slots = *keys.slots;
    std::vector<std::string> float_warnings = keys.float_warnings;
    for (const auto &m : FloatRuleWarnings(
             tally.Spills(),
             [&](std::size_t slot) { return session.params().CanonicalRef(*slots.colors[slot]); },
             [&](const KeyTally::Spill &spill) {
                 const auto &k = keys.keys[spill.job != SIZE_MAX ? spill.job : todo.front()];
                 return spill.slot < k.size() ? k[spill.slot] : Color{};
             },
             [&](std::size_t job) { return jobs[job].input.string(); }))
        float_warnings.push_back(m);
    if (!options.quiet || options.strict)
        for (const auto &m : float_warnings)
            std::fprintf(stderr, "pfhost: %s%s\n", options.strict ? "" : "warning: ", m.c_str());
    const std::size_t kept_nothing = ReportKeptNothing(options, kept_nothing_about, tally);
    FailIfStrict(options, kept_nothing, float_warnings.size());
}

}  // namespace cli
