// Simulated sessions over a SpinStream without a branch on the spins: a
// covered number makes a new high exactly when the balance reaches the last
// high, so one compare after the spin's select decides the level, and the
// moves (stake and net win) of the next two levels are kept at hand so no
// table load sits on the chain from one spin to the next. The same
// decisions, in whole cents, as simulate_in_cents() on the same session.
// Plain C++.
#pragma once

#include <optional>
#include <vector>

#include "rules/engine_spins.hpp"
#include "rules/progression.hpp"

namespace zellmar::engine {

// A session in progress, in whole cents.
struct Walk {
    long long balance;
    long long deficit;  // last high - balance, never negative
    long long level;
    long long last_balance() const { return balance + deficit; }
};

class SessionWalker {
public:
    // The walker for a prepared session, or nothing when its amounts or its
    // deepest level lie outside the loop's range (then today's loop plays it).
    static std::optional<SessionWalker> make(const Session& session);

    // Whether a fresh session places its first stake; if not, every session
    // ends at once with verdict fresh_verdict() and draws nothing.
    bool plays() const { return start_ >= floors_[1] && start_ < goal_; }
    bool fresh_verdict() const { return start_ >= goal_; }
    Walk fresh() const { return {start_, 0, 1}; }

    struct Played {
        long long spins = 0;
        int sessions = 0;  // finished
        int reached = 0;   // of them, with the goal reached
        bool underway = false;  // the last spin drawn left a session under way
    };

    // Continues `walk` and plays further fresh sessions, drawing from
    // `stream`, until `sessions` sessions finished or `budget` spins were
    // drawn; `walk` is left as the session in progress (fresh after the last
    // finished one). Only for sessions that play().
    Played play(SpinStream& stream, Walk& walk, int sessions, long long budget) const;

    CentsLadder& ladder() { return ladder_; }

private:
    static constexpr long long max_levels = 1 << 16;

    explicit SessionWalker(const Session& session);

    CentsLadder ladder_;
    long long start_, goal_;
    bool fits_ = true;
    // Per level, from 1 to the first whose floor no balance below the goal
    // reaches, and two more: the stake and the net win of a covered number
    // (payout - stake) as one word, 32 bits each, and the least balance that
    // may stake the level.
    std::vector<std::uint64_t> moves_;
    std::vector<long long> floors_;
};

}  // namespace zellmar::engine
