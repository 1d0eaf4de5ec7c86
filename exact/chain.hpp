// The exact law of one simulated session: the finite Markov chain over
// (balance, last high, level), played in whole cents through CentsLadder so
// that every stop decision is the simulator's own. Plain C++, no Python.
#pragma once

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "rules/progression.hpp"

namespace zellmar::exact {

// 24 of the 37 numbers are covered.
inline constexpr double p_win = 24.0 / 37.0;
inline constexpr double p_loss = 13.0 / 37.0;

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

    long long top() const { return static_cast<long long>(rungs.size()) - 1; }
};

// The session must fit CentsLadder and stake at least a cent; throws
// TooLarge beyond `max_levels` levels.
Ladder ladder_for(const Session& session, long long max_levels = 1'000'000);

struct Outcome {
    double p_goal = 0;
    double truncated_mass = 0;  // pruned mass, its fate unknown
    double expected_spins = 0;
    double expected_staked = 0;  // cents
    double expected_profit = 0;  // cents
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

// Pass over the chain, series by series in rising order of the high. A state
// whose mass from one entry into its series is below `prune` is dropped, and
// its mass over all entries counted in truncated_mass. `progress` gets the
// share of the range from start to goal that is done; it may throw to stop.
Outcome solve(const Ladder& ladder, double prune = 1e-15,
              const std::function<void(double)>& progress = {});

// The same stop rules with the level-1 stake on every spin: no progression.
// NaN when the linear system would be too large.
double flat_goal_probability(const Ladder& ladder);

}  // namespace zellmar::exact
