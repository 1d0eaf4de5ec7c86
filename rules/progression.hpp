// The money rules of the strategy, shared by the live session, the simulator
// and the exact analysis. Every amount is a double held rounded with round2,
// every operation rounded the way the interpreter rounds it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "rules/round2.hpp"

namespace zellmar {

// Stake of one spin over the six corners at `level`.
inline double stake_for(long long level, double base_unit) {
    return round2(static_cast<double>(level * 6) * base_unit);
}

// A stake below one cent never moves the balance, so a session would not end.
inline bool stake_too_small(double stake) { return !(stake >= 0.01); }

inline double corner_stake(double bet_amount) { return round2(bet_amount / 6.0); }
inline double debit(double balance, double bet_amount) { return round2(balance - bet_amount); }
// The winning corner returns its stake and eight times it; the other five are lost.
inline double pay_win(double balance, double bet_amount) { return round2(balance + 9.0 * corner_stake(bet_amount)); }

// The next stake can be lost without the loss passing max_loss. Evaluated in
// this order: (initial_balance - max_loss) + bet_amount.
inline bool can_stake(double balance, double initial_balance, double max_loss, double bet_amount) {
    return balance >= (initial_balance - max_loss) + bet_amount;
}
inline bool below_goal(double balance, double initial_balance, double goal) { return balance < initial_balance + goal; }
inline bool is_new_high(double balance, double last_balance) { return balance >= round2(last_balance); }

// One simulated session's state, after its preparation.
struct Session {
    double base_unit;
    double initial_balance;
    double goal;
    double max_loss;
    double balance;
    double last_balance;
    long long level = 1;
    double bet_amount;

    Session(double base_unit_, double initial_balance_, double goal_, double max_loss_)
        : base_unit(base_unit_),
          initial_balance(round2(initial_balance_)),
          goal(round2(goal_)),
          max_loss(round2(max_loss_)),
          balance(initial_balance),
          last_balance(initial_balance),
          bet_amount(stake_for(1, base_unit_)) {}

    bool playing() const {
        return can_stake(balance, initial_balance, max_loss, bet_amount) && below_goal(balance, initial_balance, goal);
    }
    void stake() { balance = debit(balance, bet_amount); }
    // A covered number: pay, then a new high resets the level, anything else raises it.
    void win() {
        balance = pay_win(balance, bet_amount);
        if (is_new_high(balance, last_balance)) {
            last_balance = round2(balance);
            level = 1;
            bet_amount = stake_for(1, base_unit);
        } else {
            ++level;
            bet_amount = stake_for(level, base_unit);
        }
    }
    bool goal_reached() const { return balance >= initial_balance + goal; }
};

// The first level whose stake per corner is above `corner_limit`, as the live
// session tests it (round2(bet / 6) <= limit, in doubles); the largest value
// when there is none (an infinite limit). The stake per corner never falls as
// the level rises, so every level from there on is above the limit too.
inline long long first_level_above(double base_unit, double corner_limit) {
    constexpr long long none = std::numeric_limits<long long>::max();
    const auto above = [&](long long level) { return !(corner_stake(stake_for(level, base_unit)) <= corner_limit); };
    // Beyond this level a stake is beyond any a session can lay.
    long long low = 1, high = 1'000'000'000'000'000LL;
    if (!above(high)) return none;
    while (low < high) {
        const long long mid = low + (high - low) / 2;
        if (above(mid))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// Plays one session; `spin()` draws a number and tells whether it is covered.
// At a table with a corner limit the session also stops on reaching
// `cut_level`, the first level whose stake per corner is above it.
template <class Spin>
bool simulate(Session s, Spin&& spin, long long cut_level = std::numeric_limits<long long>::max()) {
    while (s.playing() && s.level < cut_level) {
        s.stake();
        if (spin()) s.win();
    }
    return s.goal_reached();
}

// ---- The same session in whole cents ---------------------------------------
//
// Every amount of a session is a double of the form fl(c / 100) for an integer
// c, and while magnitudes stay far below 2^50 cents each rounded operation is
// exactly the integer operation on c. The comparisons are not: their
// right-hand sides are unrounded sums such as (initial - max_loss) + stake, so
// each becomes the smallest integer c whose double passes it.

inline long long to_cents(double amount) { return std::llround(amount * 100.0); }
inline double from_cents(long long c) { return static_cast<double>(c) / 100.0; }

// Smallest c with from_cents(c) >= t; "never" for nan or beyond the range.
inline long long cents_at_least(double t) {
    constexpr long long never = std::numeric_limits<long long>::max();
    if (!(t <= 1e15)) return never;
    if (t < -1e15) return std::numeric_limits<long long>::min();
    long long c = static_cast<long long>(std::ceil(t * 100.0)) - 2;
    while (!(from_cents(c) >= t)) ++c;
    return c;
}

class CentsLadder {
public:
    struct Rung {
        long long stake;   // cents staked at this level
        long long payout;  // cents returned by a covered number
        long long floor;   // least balance that may stake this level
    };

    // Whether a session with these (prepared) amounts stays in the exact range.
    static bool fits(const Session& s) {
        const double lim = 1e12;
        return std::fabs(s.initial_balance) < lim && std::fabs(s.goal) < lim && std::fabs(s.max_loss) < lim &&
               std::isfinite(s.base_unit) && s.bet_amount < lim;
    }

    explicit CentsLadder(const Session& s)
        : s_(s), start_(to_cents(s.initial_balance)), goal_(goal_for(s.initial_balance, s.goal)) {
        rungs_.reserve(64);
        rungs_.push_back({});  // level 0 is unused
    }

    long long start() const { return start_; }
    // Play while balance < goal_cents().
    long long goal_cents() const { return goal_; }

    const Rung& rung(long long level) {
        if (level < static_cast<long long>(rungs_.size())) return rungs_[static_cast<size_t>(level)];
        if (level > max_cached) {
            spare_ = make(level);
            return spare_;
        }
        while (static_cast<long long>(rungs_.size()) <= level)
            rungs_.push_back(make(static_cast<long long>(rungs_.size())));
        return rungs_[static_cast<size_t>(level)];
    }

    // The rung of `level`, computed without growing the cache.
    Rung uncached(long long level) const { return make(level); }

private:
    static constexpr long long max_cached = 1 << 16;

    Rung make(long long level) const {
        const double bet = stake_for(level, s_.base_unit);
        // A stake this large cannot be laid by a balance below the goal.
        if (!(bet < 1e13)) return {0, 0, std::numeric_limits<long long>::max()};
        return {to_cents(bet), 9 * to_cents(corner_stake(bet)), floor_for(s_.initial_balance, s_.max_loss, bet)};
    }

public:
    // The least balance that may stake `bet`, as the simulator's test finds it in doubles.
    static long long floor_for(double initial_balance, double max_loss, double bet) {
        return cents_at_least((initial_balance - max_loss) + bet);
    }
    // The least balance at which the session is won.
    static long long goal_for(double initial_balance, double goal) { return cents_at_least(initial_balance + goal); }

private:
    Session s_;
    long long start_;
    long long goal_;
    std::vector<Rung> rungs_;
    Rung spare_{};
};

// One session in whole cents: the same decisions as simulate() on the
// Session the ladder was made from. `spin()` draws and tells covered or not.
// A session already under way continues from its balance, last high and level.
template <class Spin>
long long final_in_cents(CentsLadder& ladder, Spin&& spin, long long balance, long long last_balance, long long level,
                         long long cut_level = std::numeric_limits<long long>::max()) {
    const long long goal = ladder.goal_cents();
    for (;;) {
        const CentsLadder::Rung& rung = ladder.rung(level);
        if (balance < rung.floor || balance >= goal || level >= cut_level) break;
        balance -= rung.stake;
        if (spin()) {
            balance += rung.payout;
            if (balance >= last_balance) {
                last_balance = balance;
                level = 1;
            } else {
                ++level;
            }
        }
    }
    return balance;
}

// Whether the session from that state reaches the goal.
template <class Spin>
bool simulate_in_cents(CentsLadder& ladder, Spin&& spin, long long balance, long long last_balance, long long level,
                       long long cut_level = std::numeric_limits<long long>::max()) {
    return final_in_cents(ladder, spin, balance, last_balance, level, cut_level) >= ladder.goal_cents();
}

template <class Spin>
bool simulate_in_cents(CentsLadder& ladder, Spin&& spin) {
    return simulate_in_cents(ladder, spin, ladder.start(), ladder.start(), 1);
}

// Sessions of one parameter set by the simulator's loop, one draw per spin:
// in whole cents where the amounts fit that range, in doubles otherwise. The
// two make the same decisions; the choice between them is made here only.
class OneDrawLoop {
public:
    // `cut_level`: the first level a table's corner limit forbids (first_level_above()).
    explicit OneDrawLoop(const Session& session, long long cut_level = std::numeric_limits<long long>::max())
        : session_(session), cut_level_(cut_level) {
        if (CentsLadder::fits(session)) ladder_.emplace(session);
    }

    // One fresh session; `spin()` draws and tells covered or not.
    template <class Spin>
    bool play(Spin&& spin) {
        if (!ladder_) return simulate(session_, spin, cut_level_);
        return simulate_in_cents(*ladder_, spin, ladder_->start(), ladder_->start(), 1, cut_level_);
    }

private:
    Session session_;
    long long cut_level_;
    std::optional<CentsLadder> ladder_;
};

}  // namespace zellmar
