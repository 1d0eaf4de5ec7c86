#include "exact/chain.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "exact/index.hpp"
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

namespace zellmar::exact {
namespace {

// Cents between two balances of one class at a level.
long long class_step(const Ladder& ladder) {
    long long stride = 0;
    for (long long level = 1; level <= ladder.top(); ++level)
        stride = std::gcd(stride, ladder.rungs[static_cast<size_t>(level)].stake);
    return std::max(1LL, stride / ladder.step) * ladder.step;
}

// The highs a chain plays from: the last high (or the goal, if lower) up to the goal.
long long first_high(const Ladder& ladder, const Start& start) {
    return std::min(std::max(start.last_balance, start.balance), ladder.goal);
}

// The bound on one series' states at high h (cents), from `level` up.
double series_states(const Ladder& ladder, long long level, long long class_cents, double h) {
    double n = 0;
    for (long long l = std::max(1LL, level); l <= ladder.top(); ++l) {
        const double floor = static_cast<double>(ladder.rungs[static_cast<size_t>(l)].floor);
        if (floor >= h) break;  // floors rise with the level
        n += (h - floor) / static_cast<double>(class_cents) + 1;
    }
    return n;
}

}  // namespace

Forecast forecast(const Ladder& ladder, const Start& start, int workers) {
    Forecast f;
    // Decided where it stands: nothing to sweep.
    if (ladder.top() < 1 || start.balance >= ladder.goal || start.level > ladder.top()) return f;
    const long long q = class_step(ladder), step = ladder.step;
    const long long a = first_high(ladder, start);
    const long long highs = std::max(1LL, ceil_div(ladder.goal - a, step));
    const auto dq = static_cast<double>(q), ds = static_cast<double>(step);
    // Per level: the highs a + k * step above its floor, k < highs, each (h - floor) / q + 1.
    for (long long level = 1; level <= ladder.top(); ++level) {
        const long long floor = ladder.rungs[static_cast<size_t>(level)].floor;
        const long long k0 = floor < a ? 0 : (floor - a) / step + 1;
        const double n = static_cast<double>(highs - k0);
        if (n <= 0) break;
        const double first = static_cast<double>(a + k0 * step - floor) / dq + 1;
        f.states += n * first + ds / dq * n * (n - 1) / 2;
    }

    const Geometry g(ladder, start);
    const long long reached = levels_reached(ladder, start);
    const long long gain = std::min(g.max_gain, g.levels[static_cast<size_t>(reached)].gain);
    const double levels = static_cast<double>(reached + 2), ring = static_cast<double>(gain + 1);
    const auto entries = static_cast<double>(g.entries), slots = static_cast<double>(g.slots);
    constexpr double d = sizeof(double), ll = sizeof(long long), vec = sizeof(std::vector<double>);
    // The chain: final balances by index, a row of the ring of highs per level (a whole number of classes when
    // grouped), the reach, a level's exits and zeros, the per-level sums.
    const bool grouped = g.grouped();
    const double wide = grouped ? static_cast<double>(ceil_div(gain + 1, g.stride) * g.stride) : ring;
    const double chain = entries * d + levels * (wide * d + vec) + wide * (3 * d + 1) + 4 * levels * d;
    // A sweeper: two levels by slot, the ends by index and their marks, the ends by level, the reach.
    const double marks = (entries + 1) / 64 + 1;
    const double sweeper = 2 * slots * d + (entries + 1) * d + marks * (1 + ll) + levels * d + ring;
    // A chain below the states a solve keeps on its calling thread is swept there, one series at a time.
    const bool alone = workers <= 1 || f.states < static_cast<double>(Options{}.serial_states);
    // A series result, its vectors grown by doubling: exits of up to a win's reach at each level, packed to
    // a level's own places where grouped.
    double exits = 0;
    for (long long level = 1; level <= reached; ++level)
        exits += static_cast<double>(std::max(0LL, g.levels[static_cast<size_t>(level)].gain) + 1);
    if (grouped) exits = exits / static_cast<double>(g.stride) + levels;
    const double result =
        2 * (exits * d + levels * (d + sizeof(SeriesResult::Exits) + d) + entries * 2 * ll + ring * ll);
    const double w = alone ? 1 : workers;
    f.bytes = chain + w * sweeper + (alone ? 1 : 2 * w + 2) * result;
    return f;
}

WorkShare::WorkShare(const Ladder& ladder, const Start& start) {
    first_ = first_high(ladder, start);
    span_ = ladder.goal - first_;
    if (span_ <= 0 || ladder.top() < 1) return;
    // Samples of the series' bound across the highs; the share between two is by trapezoids.
    constexpr int samples = 64;
    const long long q = class_step(ladder);
    std::vector<double> per(samples + 1);
    for (int i = 0; i <= samples; ++i) {
        const double h = static_cast<double>(first_) + static_cast<double>(span_) * i / samples;
        per[static_cast<size_t>(i)] = series_states(ladder, 1, q, h);
    }
    done_.assign(samples + 1, 0.0);
    for (size_t i = 1; i < done_.size(); ++i) done_[i] = done_[i - 1] + (per[i - 1] + per[i]) / 2;
    const double total = done_.back();
    if (!(total > 0)) {
        done_.clear();
        return;
    }
    for (double& x : done_) x /= total;
}

double WorkShare::operator()(long long high_cents) const {
    if (span_ <= 0) return 1.0;
    const double x = std::clamp(static_cast<double>(high_cents - first_) / static_cast<double>(span_), 0.0, 1.0);
    if (done_.empty()) return x;
    const double at = x * static_cast<double>(done_.size() - 1);
    const auto i = std::min(static_cast<size_t>(at), done_.size() - 2);
    const double t = at - static_cast<double>(i);
    return done_[i] + (done_[i + 1] - done_[i]) * t;
}

}  // namespace zellmar::exact
