#include "exact/chain.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "exact/series.hpp"

namespace zellmar::exact {
namespace {

// Buffers beyond this many entries are refused rather than allocated.
constexpr long long max_entries = 50'000'000;

}  // namespace

// Beyond this level a stake is beyond any amount the chain holds (and level * 6 stays in range).
constexpr long long far_level = 1'000'000'000'000'000LL;

CentsLadder::Rung Ladder::rung_at(long long level) const {
    if (level <= top()) return rungs[static_cast<size_t>(level)];
    if (level > far_level || !cents) return {0, 0, std::numeric_limits<long long>::max()};
    return cents->uncached(level);
}

bool Ladder::limited(long long level) const {
    if (corner_limit == HUGE_VAL) return false;
    if (level >= cut_level) return true;
    if (level > far_level) return corner_limit < HUGE_VAL;
    // The live session's own test: round2(bet / 6) <= limit, both doubles.
    return !(corner_stake(stake_for(level, base_unit)) <= corner_limit);
}

Ladder ladder_for(const Session& session, double corner_limit, long long max_levels) {
    if (stake_too_small(session.bet_amount)) throw std::invalid_argument("the stake per spin is below 0.01");
    if (!CentsLadder::fits(session)) throw std::invalid_argument("amounts too large for whole-cent play");
    auto shared = std::make_shared<CentsLadder>(session);
    CentsLadder& cents = *shared;
    Ladder ladder;
    ladder.start = cents.start();
    ladder.goal = cents.goal_cents();
    ladder.base_unit = session.base_unit;
    ladder.corner_limit = corner_limit;
    ladder.rungs.push_back({});
    long long step = 0;
    for (long long level = 1;; ++level) {
        const CentsLadder::Rung r = cents.rung(level);
        // The stake per corner never falls as the level rises: from the first
        // level above the limit on, the live session stops at the table limit.
        const bool over = !(corner_stake(stake_for(level, session.base_unit)) <= corner_limit);
        if (over) {
            ladder.cut_level = level;
            ladder.cut_floor = r.floor;
        }
        // The floor only rises with the level: from here on nothing below the goal stakes.
        if (over || r.floor >= ladder.goal) break;
        if (level > max_levels) throw TooLarge("too many levels for the exact chain");
        ladder.rungs.push_back(r);
        step = std::gcd(step, std::gcd(r.stake, r.payout));
    }
    ladder.cents = std::move(shared);
    ladder.step = step > 0 ? step : 1;
    // Every balance from below the lowest floor to above the goal has a place.
    long long lowest = ladder.start, max_gain = 0;
    for (long long level = 1; level <= ladder.top(); ++level) {
        const auto& r = ladder.rungs[static_cast<size_t>(level)];
        lowest = std::min(lowest, r.floor - r.stake);
        max_gain = std::max(max_gain, r.payout - r.stake);
    }
    if ((ladder.goal + max_gain - lowest) / ladder.step + 2 > max_entries)
        throw TooLarge("too many balances for the exact chain");
    return ladder;
}

double flat_goal_probability(const Ladder& ladder) {
    if (ladder.start >= ladder.goal) return 1.0;
    if (ladder.top() < 1 || ladder.start < ladder.rungs[1].floor) return 0.0;
    const auto& r = ladder.rungs[1];
    const long long gain = r.payout - r.stake;
    // A win that does not raise the balance cannot reach the goal.
    if (gain <= 0) return 0.0;
    const long long step = std::gcd(r.stake, r.payout);
    long long low = align_down(r.floor, ladder.start, step);
    if (low < r.floor) low += step;
    // x[i] = P(goal | balance low + i * step) for balances in [floor, goal):
    //   x[i] = q x[i - down] + p x[i + up], x = 0 below, 1 at and above the goal.
    const long long n = (ladder.goal - 1 - low) / step + 1;
    const long long down = r.stake / step, up = gain / step;
    const long long width = down + up + 1;
    if (n * width > 20'000'000) return std::nan("");
    // Banded Gaussian elimination; I - Q is an M-matrix, so no pivoting is needed.
    std::vector<double> a(static_cast<size_t>(n * width), 0.0), rhs(static_cast<size_t>(n), 0.0);
    auto at = [&](long long row, long long col) -> double& {
        return a[static_cast<size_t>(row * width + (col - row + down))];
    };
    for (long long i = 0; i < n; ++i) {
        at(i, i) = 1.0;
        if (i - down >= 0) at(i, i - down) = -p_loss;
        if (i + up < n)
            at(i, i + up) = -p_win;
        else
            rhs[static_cast<size_t>(i)] = p_win;
    }
    for (long long k = 0; k < n; ++k) {
        const double pivot = at(k, k);
        for (long long i = k + 1; i <= std::min(k + down, n - 1); ++i) {
            const double f = at(i, k) / pivot;
            if (f == 0) continue;
            at(i, k) = 0;
            for (long long j = k + 1; j <= std::min(k + up, n - 1); ++j) at(i, j) -= f * at(k, j);
            rhs[static_cast<size_t>(i)] -= f * rhs[static_cast<size_t>(k)];
        }
    }
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    for (long long k = n - 1; k >= 0; --k) {
        double s = rhs[static_cast<size_t>(k)];
        for (long long j = k + 1; j <= std::min(k + up, n - 1); ++j) s -= at(k, j) * x[static_cast<size_t>(j)];
        x[static_cast<size_t>(k)] = s / at(k, k);
    }
    return x[static_cast<size_t>((ladder.start - low) / step)];
}

}  // namespace zellmar::exact
