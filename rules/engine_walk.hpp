// Simulated sessions over a SpinStream without a branch on the spins: a
// covered number makes a new high exactly when the balance reaches the last
// high, so one compare after the spin's select decides the level, and the
// moves (stake and net win) of the next two levels are kept at hand so no
// table load sits on the chain from one spin to the next. The same
// decisions, in whole cents, as simulate_in_cents() on the same session.
// Plain C++.
#pragma once

#include <algorithm>
#include <climits>
#include <limits>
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
    // deepest level lie outside the loop's range (then the one-draw loop
    // plays it).
    // At a table with a corner limit, sessions also end on reaching
    // `cut_level`, the first level whose stake per corner is above it.
    static std::optional<SessionWalker> make(const Session& session,
                                             long long cut_level = std::numeric_limits<long long>::max());

    // Whether a fresh session places its first stake; if not, every session
    // ends at once with verdict fresh_verdict() and draws nothing.
    bool plays() const { return start_ >= floors_[1] && start_ < goal_; }
    bool fresh_verdict() const { return start_ >= goal_; }
    Walk fresh() const { return {start_, 0, 1}; }

    struct Played {
        long long spins = 0;
        int sessions = 0;       // finished
        int reached = 0;        // of them, with the goal reached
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

    SessionWalker(const Session& session, long long cut_level);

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

// What play_sessions() played.
struct Tally {
    long long reached = 0;  // sessions that reached the goal
    long long spins = 0;
};

// Plays `count` fresh sessions of `session` from `stream`: by the walker where
// the session lies in its range, otherwise by the one-draw loop over the same
// spins, so either way the stream ends where the interpreter's generator
// would. `check_point(spins)` runs after every `interval` spins (0: never),
// before the next spin is drawn; it may store the stream's state and load
// another.
// `cut_level` as for SessionWalker::make().
template <class CheckPoint>
Tally play_sessions(const Session& session, SpinStream& stream, long long count, long long interval,
                    CheckPoint&& check_point, long long cut_level = std::numeric_limits<long long>::max()) {
    Tally tally;
    auto due = [&] { return interval > 0 && tally.spins > 0 && tally.spins % interval == 0; };
    std::optional<SessionWalker> walker = SessionWalker::make(session, cut_level);
    if (!walker) {
        OneDrawLoop loop(session, cut_level);
        auto spin = [&] {
            if (due()) check_point(tally.spins);
            ++tally.spins;
            return stream.draw();
        };
        for (long long i = 0; i < count; ++i) tally.reached += loop.play(spin);
        return tally;
    }
    if (!walker->plays()) {
        if (walker->fresh_verdict()) tally.reached = count;
        return tally;
    }
    Walk walk = walker->fresh();
    for (long long done = 0; done < count;) {
        if (due()) check_point(tally.spins);
        const long long room = interval > 0 ? interval - tally.spins % interval : std::numeric_limits<long long>::max();
        const SessionWalker::Played p =
            walker->play(stream, walk, static_cast<int>(std::min<long long>(count - done, INT_MAX)), room);
        done += p.sessions;
        tally.reached += p.reached;
        tally.spins += p.spins;
    }
    return tally;
}

}  // namespace zellmar::engine
