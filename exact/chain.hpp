// The exact law of one simulated session: the finite Markov chain over
// (balance, last high, level), played in whole cents through CentsLadder so
// that every stop decision is the simulator's own. Plain C++, no Python.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "exact/kernels.hpp"
#include "rules/progression.hpp"

namespace zellmar::exact {

// The parameters are outside what the chain can hold (too many levels or
// balances); the caller should estimate instead.
struct TooLarge : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Every level that some balance below the goal could stake, with the cent
// amounts of CentsLadder. Every balance a session visits is start + k * step.
struct Ladder {
    long long start = 0;
    long long goal = 0;  // play while balance < goal
    long long step = 1;
    std::vector<CentsLadder::Rung> rungs;  // rungs[level] for 1 <= level <= top(); rungs[0] unused
    // The table's corner limit: the first level whose stake per corner is
    // above it, where a live session stops at "Table Limit" (never: no such
    // level within reach), and that level's floor in cents.
    long long cut_level = never_level;
    long long cut_floor = 0;
    double base_unit = 0;
    double corner_limit = HUGE_VAL;
    std::shared_ptr<const CentsLadder> cents;  // any level's rung, for a session taken up beyond the rungs

    static constexpr long long never_level = std::numeric_limits<long long>::max();
    long long top() const { return static_cast<long long>(rungs.size()) - 1; }
    // The rung of any level, also one beyond the ladder.
    CentsLadder::Rung rung_at(long long level) const;
    // Whether the stake per corner at `level` is above the corner limit.
    bool limited(long long level) const;
};

// The session must fit CentsLadder and stake at least a cent; throws
// TooLarge beyond `max_levels` levels or when its balances would not fit the
// chain's buffers. At a table with a corner limit (+inf: none) the rungs end
// below the first level whose stake per corner passes it.
Ladder ladder_for(const Session& session, double corner_limit = HUGE_VAL, long long max_levels = 1'000'000);

// Where a session stands when the chain takes it up, in cents: about to stake
// at `level` with `balance`, `last_balance` being its last recorded high.
// A session at its start is (start, 1, start).
struct Start {
    long long balance = 0;
    long long level = 1;
    long long last_balance = 0;

    static Start fresh(const Ladder& ladder) { return {ladder.start, 1, ladder.start}; }
};

struct Outcome {
    double p_goal = 0;
    // Stops at the corner limit, and the part of them at the initial balance
    // (which the final balance alone would count as a tie).
    double p_table_limit = 0;
    double table_limit_at_start = 0;
    double truncated_mass = 0;  // pruned mass, its fate unknown
    double expected_spins = 0;
    double expected_staked = 0;  // cents
    double expected_profit = 0;  // cents, final balance less the balance it started from
    // Series played: the session at a high (its start or a new one) and level
    // 1, about to stake; a live session scans the table before each.
    double expected_series = 0;
    // (final balance in cents, probability), ascending.
    std::vector<std::pair<long long, double>> final_balance;
    // max_level[k]: probability that the highest level staked is k (0: no spin).
    std::vector<double> max_level;
    long long series = 0;  // distinct highs played from
    long long states = 0;  // (high, balance, level) states carried through
};

struct Options {
    // A state whose mass per unit of its series' entering mass is below this
    // is dropped. Relative to its own series, so that each series' sweep
    // depends on no other and the sweeps may run in any order.
    double prune = 1e-15;
    int threads = 1;
    Kernel kernel = best_kernel();
    // A chain stays on the thread that took it up until it has carried this
    // many states: starting threads costs about a millisecond.
    long long serial_states = 1'000'000;
    // Test hooks, may throw: before each thread starts, and on a started thread before each task it takes.
    std::function<void()> before_start, before_task;
};

// Told now and then, on the calling thread only, the share of the work done
// (0..1); it may throw to stop the solve, and every thread stops with it.
using Watch = std::function<void(double)>;

struct Problem {
    Ladder ladder;
    Start start;
};

struct Solved {
    std::vector<Outcome> outcomes;  // one per problem, in their order
    long long peak_bytes = 0;       // the most the solve's own buffers held at once
};

// What a chain will take, known from its ladder before any sweep; both are
// upper bounds. A series from a high h holds at each level L at most the
// balances of one class from the level's floor up to h, so the states are at
// most the sum over highs and levels of (h - floor(L)) / (stride * step) + 1.
// The bytes are the chain's buffers, `workers` sweepers and the series results
// that many workers may hold at once, each at its largest.
struct Forecast {
    double states = 0;
    double bytes = 0;
};
Forecast forecast(const Ladder& ladder, const Start& start, int workers);

// The share of a chain's work done once its series below a high are combined,
// by the forecast's bound on each series' states: the highs above the start
// carry more of them where the loss limit is near.
class WorkShare {
public:
    WorkShare(const Ladder& ladder, const Start& start);
    double operator()(long long high_cents) const;

private:
    long long first_ = 0, span_ = 0;
    std::vector<double> done_;  // the bound summed over the highs below each of its samples, rising to 1
};

// The same stop rules with the level-1 stake on every spin: no progression.
// NaN when the linear system would be too large.
double flat_goal_probability(const Ladder& ladder);

}  // namespace zellmar::exact
