/*
 * Drops duplicate keys, tries multipliers on a scratch occupancy map until one needs no probing,
 * then fills the table with the best. Lookups combine table, multiplier and maxProbe, so the three
 * must change together.
 */
#include "PackedKeySet.h"

#include "PF_Host.h"

namespace {

// Candidate multipliers for the hash: odd numbers from a fixed splitmix64
// sequence, so that every render of the same keys builds the same table.
std::uint64_t Multiplier(int attempt) {
    std::uint64_t z = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(attempt + 2);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1u;
}

}  // namespace

template <typename T, typename Packed>
void PackedKeySet<T, Packed>::Build(const Packed *keys, int count, int multiplierAttempts) {
    Packed unique[MAX_COLOR_NUM];
    int n = 0;
    for (int i = 0; i < count && i < MAX_COLOR_NUM; ++i) {
        bool seen = false;
        // A repeated key would take a second slot, so no multiplier could reach probe 0.
        for (int j = 0; j < n && !seen; ++j) {
            seen = unique[j] == keys[i];
        }
        if (!seen) {
            unique[n++] = keys[i];
        }
    }
    distinct = n;
    maxProbe = 0;
    multiplier = Multiplier(0);
    // The table keeps its old contents here; Contains() answers false through distinct == 0.
    if (n == 0) {
        return;
    }

    // Above any real probe length (at most 99), so the first attempt is always accepted.
    int bestProbe = MAX_COLOR_NUM;
    std::uint64_t bestMul = multiplier;
    for (int attempt = 0; attempt < multiplierAttempts && bestProbe > 0; ++attempt) {
        const std::uint64_t mul = Multiplier(attempt);
        bool used[kSlots] = {};
        int probe = 0;
        for (int i = 0; i < n; ++i) {
            int slot = Home(unique[i], mul);
            // Needs no bounds check: home 2047 plus 99 occupied slots gives 2146, below kSlots =
            // 2148.
            while (used[slot]) {
                ++slot;
            }
            used[slot] = true;
            probe = slot - Home(unique[i], mul) > probe ? slot - Home(unique[i], mul) : probe;
        }
        if (probe < bestProbe) {
            bestProbe = probe;
            bestMul = mul;
        }
    }

    multiplier = bestMul;
    maxProbe = bestProbe;
    bool used[kSlots] = {};
    for (Packed &slot : table) {
        slot = unique[0];
    }
    // Same insertion order as in the trial, so maxProbe holds for this layout.
    for (int i = 0; i < n; ++i) {
        int slot = Home(unique[i], multiplier);
        while (used[slot]) {
            ++slot;
        }
        used[slot] = true;
        table[slot] = unique[i];
    }
}

template struct PackedKeySet<PF_Pixel, std::uint32_t>;
template struct PackedKeySet<PF_Pixel16, std::uint64_t>;
