// One series of the chain: the session from a high at level 1 (or from where
// it stands) until it ends or a win takes it to a high again. The level never
// falls within a series and a loss only lowers the balance, so levels are
// passed in rising order and balances in falling order, each state once. A
// series is swept per unit of its entering mass, from its high alone: it
// depends on no other series.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "exact/chain.hpp"
#include "exact/index.hpp"

namespace zellmar::exact {

// The balances a chain visits, as indices: balance = base + index * step.
struct Geometry {
    Geometry(const Ladder& ladder, const Start& start);

    struct Level {
        long long stake;        // cents
        long long down;         // a loss, in indices
        long long gain;         // a win, payout less stake, in indices (may be 0 or below)
        long long floor_index;  // the first index that may stake this level
    };

    long long base = 0, step = 1, entries = 0;
    // Every balance a level holds within a series lies in one class modulo
    // `stride` indices (a loss moves by a multiple of it), so the sweep keeps
    // one slot per balance of that class: slot s is index stride * s + class.
    long long stride = 1;
    long long slots = 0;
    // Where a level's balances lie 2 to 64 indices apart, a series' exits are
    // kept packed (its own places only, so the sweep writes and the combine
    // reads no place between) and the combine groups its rows by class modulo
    // the stride; a wider stride leaves too few places to a class of a ring.
    bool grouped() const { return stride >= 2 && stride <= 64; }
    long long goal_index = 0;   // the first index at or above the goal
    long long max_gain = 0;     // no win lands farther above its high
    std::vector<Level> levels;  // [level] for 1 <= level <= top, then one that no balance may stake
    // A win at `before_cut` that cannot climb raises the level to the corner
    // limit's: the live session stops at "Table Limit" there when the balance
    // is at least `cut_index` or is the initial balance's `start_index`, and
    // at "Lost" otherwise (never, -1: no such place).
    long long before_cut = never;
    long long cut_index = never;
    long long start_index = -1;
    bool table_limit_at(long long level, long long index) const {
        return level == before_cut && (index >= cut_index || index == start_index);
    }

    long long balance(long long index) const { return base + index * step; }
    long long index_at_least(long long balance) const { return balance <= base ? 0 : ceil_div(balance - base, step); }
};

// The levels a series reaches before its mass is pruned, as the forecast
// takes them (ladder.top() at most; the ladder has a rung).
long long levels_reached(const Ladder& ladder, const Start& start);

// Where a series enters: at `index` and `level`; a win at or above `high`
// leaves it. A series at a high (level 1, index == high) takes back the wins
// that land on the high exactly; the first series of a session taken up where
// it stands does not (such a win starts the series of that high).
struct SeriesStart {
    long long high = 0;
    long long index = 0;
    long long level = 1;
    bool returns = true;
};

// A series' sweep, per unit of its entering mass.
struct SeriesResult {
    SeriesStart at;
    double spins = 0, staked = 0, pruned = 0;
    double limited = 0, limited_at_start = 0;  // ends at the corner limit, and those at the initial balance
    long long states = 0;
    std::vector<double> back;  // wins landing on the high, by level (series with returns)
    // Wins that leave for a higher high, level by level: at `level`, exits[offset + j]
    // for j < count holds the mass landing first + j * apart() above the high
    // (in indices). A level's balances lie `spacing` indices apart; packed, a
    // level holds only its own places (apart() == spacing), else every place
    // between, those between holding 0. The first and last entries hold mass.
    struct Exits {
        long long level, first, count;
        size_t offset;
        long long spacing = 1;
        bool packed = false;
        long long apart() const { return packed ? spacing : 1; }
        // Entries from one own place to the next.
        long long own_step() const { return packed ? 1 : spacing; }
        // One past the farthest distance.
        long long end() const { return first + (count - 1) * apart() + 1; }
    };
    std::vector<Exits> exit_levels;  // rising level
    std::vector<double> exits;
    std::vector<double> ended;                         // session ends by level
    std::vector<std::pair<long long, double>> finals;  // session ends by index, each index once
    std::vector<long long> reaches;                    // distances that some exit has, rising

    void clear();
    long long bytes() const;
};

}  // namespace zellmar::exact
