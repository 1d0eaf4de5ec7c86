/*
 * Maps a ladder in cents onto the index lattice a series is swept on, bounds the levels worth
 * sweeping, and resets and measures a sweep's result. The constructor scans the rungs first, since
 * base, entries and stride derive from their extremes. The base must be set before
 * index_at_least() is called, as that measures from it.
 */
#include "exact/series.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zellmar::exact {

Geometry::Geometry(const Ladder& ladder, const Start& start) : step(ladder.step) {
    long long lowest = start.balance, gain = 0, stride_cents = 0;
    for (long long level = 1; level <= ladder.top(); ++level) {
        const auto& r = ladder.rungs[static_cast<size_t>(level)];
        // A balance at the floor may still stake, so the lowest is one loss under it: floor 500,
        // stake 100 gives 400.
        lowest = std::min(lowest, r.floor - r.stake);
        gain = std::max(gain, r.payout - r.stake);
        stride_cents = std::gcd(stride_cents, r.stake);
    }
    base = align_down(lowest, start.balance, step);
    entries = (ladder.goal + gain - base) / step + 1;  // above any final balance
    max_gain = gain / step;
    // Without rungs the gcd stays 0; the maximum keeps the division for slots valid.
    stride = std::max(1LL, stride_cents / step);
    slots = (entries + stride - 1) / stride + 1;
    goal_index = index_at_least(ladder.goal);
    levels.resize(static_cast<size_t>(ladder.top() + 2));
    for (long long level = 1; level <= ladder.top(); ++level) {
        const auto& r = ladder.rungs[static_cast<size_t>(level)];
        levels[static_cast<size_t>(level)] = {r.stake, r.stake / step, (r.payout - r.stake) / step,
                                              index_at_least(r.floor)};
    }
    levels.back() = {0, 0, 0, never};
    if (ladder.cut_level == ladder.top() + 1) {
        before_cut = ladder.top();
        // With a cut floor at or above the goal, cut_index stays never and table_limit_at() can
        // match start_index alone.
        if (ladder.cut_floor < ladder.goal) cut_index = index_at_least(ladder.cut_floor);
    }
    if (ladder.start >= base && floor_mod(ladder.start - base, step) == 0) start_index = (ladder.start - base) / step;
}

long long levels_reached(const Ladder& ladder, const Start& start) {
    // Measured at 5 to 7 times the root of the balances from the first floor to the goal, in level-1 wins;
    // 10 times it is taken.
    const auto& first = ladder.rungs[1];
    const double wins =
        static_cast<double>(ladder.goal - first.floor) / static_cast<double>(std::max(1LL, first.payout - first.stake));
    // A goal 10000 above the first floor and a net win of 100 give root 10, so 100 levels past the
    // start.
    return std::min(ladder.top(), start.level + static_cast<long long>(10 * std::sqrt(wins)));
}

// Clearing the vectors keeps their capacity for reuse; `at` is left as it was.
void SeriesResult::clear() {
    spins = staked = pruned = limited = limited_at_start = 0;
    states = 0;
    back.clear();
    exit_levels.clear();
    exits.clear();
    ended.clear();
    finals.clear();
    reaches.clear();
}

long long SeriesResult::bytes() const {
    return capacity_bytes(back) + capacity_bytes(exit_levels) + capacity_bytes(exits) + capacity_bytes(ended) +
           capacity_bytes(finals) + capacity_bytes(reaches);
}

}  // namespace zellmar::exact
