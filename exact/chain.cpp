#include "exact/chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace zellmar::exact {
namespace {

constexpr long long never = std::numeric_limits<long long>::max();

// Buffers beyond this many entries are refused rather than allocated.
constexpr long long max_entries = 50'000'000;

// The largest anchor + k * step that is <= x (step > 0).
long long align_down(long long x, long long anchor, long long step) {
    long long k = (x - anchor) / step;
    if ((x - anchor) % step != 0 && x < anchor) --k;
    return anchor + k * step;
}

// A mass that reached a place at a given level.
struct Entry {
    long long level;
    double mass;
};

// out[K] += probability that max(M, l) == K, where M ~ v (dense, by level)
// and l ~ e (sparse, rising levels): the highest level after one more piece.
void merge_max(const std::vector<double>& v, const std::vector<Entry>& e, std::vector<double>& out) {
    const size_t end = std::max(v.size(), e.empty() ? 0 : static_cast<size_t>(e.back().level) + 1);
    if (out.size() < end) out.resize(end, 0.0);
    double e_upto = 0, v_below = 0;
    size_t k = 0;
    for (size_t level = 0; level < end; ++level) {
        double e_here = 0;
        if (k < e.size() && static_cast<size_t>(e[k].level) == level) e_here = e[k++].mass;
        e_upto += e_here;
        const double v_here = level < v.size() ? v[level] : 0.0;
        out[level] += v_here * e_upto + e_here * v_below;
        v_below += v_here;
    }
}

// Visits to one series by the highest level staked before each visit, given
// the first entries `in` and the returns to the same high `back` (a win that
// lands exactly on it) per visit, by the highest level of that visit:
//   v[K] = (in[K] + back[K] * sum(v[<K])) / (1 - sum(back[<=K])).
std::vector<double> visits(const std::vector<double>& in, const std::vector<Entry>& back) {
    const size_t end = std::max(in.size(), back.empty() ? 0 : static_cast<size_t>(back.back().level) + 1);
    std::vector<double> v(end, 0.0);
    double back_upto = 0, v_below = 0;
    size_t k = 0;
    for (size_t level = 0; level < end; ++level) {
        double back_here = 0;
        if (k < back.size() && static_cast<size_t>(back[k].level) == level) back_here = back[k++].mass;
        back_upto += back_here;
        const double in_here = level < in.size() ? in[level] : 0.0;
        v[level] = (in_here + back_here * v_below) / (1.0 - back_upto);
        v_below += v[level];
    }
    return v;
}

class Pass {
public:
    Pass(const Ladder& ladder, double prune, const std::function<void(double)>& progress)
        : l_(ladder), prune_(prune), progress_(progress) {
        step_ = l_.step;
        long long lowest = l_.start, max_gain = 0;
        for (long long level = 1; level <= l_.top(); ++level) {
            const auto& r = l_.rungs[static_cast<size_t>(level)];
            lowest = std::min(lowest, r.floor - r.stake);
            max_gain = std::max(max_gain, r.payout - r.stake);
        }
        base_ = align_down(lowest, l_.start, step_);
        const long long highest = l_.goal + max_gain;  // above any final balance
        const long long entries = (highest - base_) / step_ + 1;
        if (entries > max_entries || max_gain / step_ + 1 > max_entries)
            throw TooLarge("too many balances for the exact chain");
        cur_.assign(static_cast<size_t>(entries), 0.0);
        next_.assign(static_cast<size_t>(entries), 0.0);
        final_local_.assign(static_cast<size_t>(entries), 0.0);
        exits_.resize(static_cast<size_t>(max_gain / step_ + 1));
        end_by_level_.assign(static_cast<size_t>(l_.top() + 1), 0.0);
    }

    Outcome run() {
        Outcome out;
        const long long start = l_.start;
        if (start >= l_.goal || l_.top() < 1 || start < l_.rungs[1].floor) {
            // No spin: decided by the start alone.
            out.final_balance = {{start, 1.0}};
            out.max_level = {1.0};
            out.p_goal = start >= l_.goal ? 1.0 : 0.0;
            return out;
        }
        final_.assign(cur_.size(), 0.0);
        pending_[start] = {1.0};
        while (!pending_.empty()) {
            auto first = pending_.begin();
            const long long high = first->first;
            std::vector<double> inflow = std::move(first->second);
            pending_.erase(first);
            play_series(high, inflow);
            if (progress_)
                progress_(static_cast<double>(high - start) / static_cast<double>(l_.goal - start));
        }
        out.truncated_mass = pruned_;
        out.expected_spins = spins_;
        out.expected_staked = staked_;
        out.expected_series = visits_;
        out.max_level = std::move(max_level_);
        out.series = series_;
        out.states = states_;
        double profit = 0, goal = 0;
        for (size_t i = 0; i < final_.size(); ++i) {
            if (final_[i] == 0) continue;
            const long long b = balance(static_cast<long long>(i));
            out.final_balance.emplace_back(b, final_[i]);
            profit += final_[i] * static_cast<double>(b - start);
            if (b >= l_.goal) goal += final_[i];
        }
        out.p_goal = goal;
        out.expected_profit = profit;
        return out;
    }

private:
    long long index(long long b) const { return (b - base_) / step_; }
    long long balance(long long i) const { return base_ + i * step_; }
    // First index whose balance is >= b.
    long long index_at_least(long long b) const {
        if (b <= base_) return 0;
        return (b - base_ + step_ - 1) / step_;
    }

    void end_session(long long b, long long level, double mass) {
        double& m = final_local_[static_cast<size_t>(index(b))];
        if (m == 0) ended_at_.push_back(index(b));
        m += mass;
        end_by_level_[static_cast<size_t>(level)] += mass;
        top_ended_ = std::max(top_ended_, level);
    }

    // A win that reached the high: the session goes on from a new series
    // (or the same one), unless the goal is met.
    void leave(long long high, long long b, long long level, double mass) {
        if (b >= l_.goal) {
            end_session(b, level, mass);
            return;
        }
        auto& list = exits_[static_cast<size_t>((b - high) / step_)];
        if (list.empty()) touched_.push_back((b - high) / step_);
        list.push_back({level, mass});
    }

    // One series: from (high, level 1) until the session ends or reaches a
    // high again. The level never falls within it and a loss only lowers the
    // balance, so levels are passed in rising order, balances in falling
    // order, each state once. Masses are per unit of the series' first entries.
    void play_series(long long high, const std::vector<double>& inflow) {
        double total = 0;
        for (double m : inflow) total += m;
        if (!(total > 0)) return;
        const double threshold = prune_ / total;
        double spins = 0, staked = 0, pruned = 0;
        top_ended_ = 0;

        long long hi = index(high), lo = hi;
        cur_[static_cast<size_t>(hi)] = 1.0;
        for (long long level = 1; lo <= hi; ++level) {
            const auto& r = l_.rungs[static_cast<size_t>(level)];
            const long long down = r.stake / step_;
            const long long floor_index = index_at_least(r.floor);
            const long long next_floor = level < l_.top() ? l_.rungs[static_cast<size_t>(level + 1)].floor : never;
            const double stake = static_cast<double>(r.stake);
            long long next_lo = never, next_hi = -1;
            for (long long i = hi; i >= lo; --i) {
                const double m = cur_[static_cast<size_t>(i)];
                if (m == 0) continue;
                cur_[static_cast<size_t>(i)] = 0;
                if (m < threshold) {
                    pruned += m;
                    continue;
                }
                ++states_;
                spins += m;
                staked += m * stake;
                const long long b = balance(i);
                // A loss keeps the level; below the floor of this level the session stops.
                const double lost = m * p_loss;
                if (i - down >= floor_index) {
                    cur_[static_cast<size_t>(i - down)] += lost;
                    lo = std::min(lo, i - down);
                } else {
                    end_session(b - r.stake, level, lost);
                }
                // A win below the high raises the level, if the next one may be staked.
                const double won = m * p_win;
                const long long after = b - r.stake + r.payout;
                if (after >= high) {
                    leave(high, after, level, won);
                } else if (after >= next_floor) {
                    const long long j = index(after);
                    next_[static_cast<size_t>(j)] += won;
                    next_lo = std::min(next_lo, j);
                    next_hi = std::max(next_hi, j);
                } else {
                    end_session(after, level, won);
                }
            }
            std::swap(cur_, next_);
            lo = next_lo;
            hi = next_hi;
        }

        const std::vector<double> v = visits(inflow, exits_[0]);
        double all = 0;
        for (double x : v) all += x;
        ++series_;
        visits_ += all;
        spins_ += all * spins;
        staked_ += all * staked;
        pruned_ += all * pruned;

        std::vector<Entry> ended;
        for (long long level = 0; level <= top_ended_; ++level) {
            double& m = end_by_level_[static_cast<size_t>(level)];
            if (m != 0) ended.push_back({level, m});
            m = 0;
        }
        merge_max(v, ended, max_level_);
        for (long long i : ended_at_) {
            double& m = final_local_[static_cast<size_t>(i)];
            final_[static_cast<size_t>(i)] += all * m;
            m = 0;
        }
        ended_at_.clear();

        exits_[0].clear();
        for (long long k : touched_) {
            if (k == 0) continue;
            merge_max(v, exits_[static_cast<size_t>(k)], pending_[high + k * step_]);
            exits_[static_cast<size_t>(k)].clear();
        }
        touched_.clear();
    }

    const Ladder& l_;
    double prune_;
    const std::function<void(double)>& progress_;
    long long step_ = 1;
    long long base_ = 0;

    std::vector<double> cur_, next_;      // one level of a series, by balance
    std::vector<double> final_local_;     // this series' session ends, by balance
    std::vector<long long> ended_at_;     // where final_local_ is not zero
    std::vector<double> final_;           // all session ends, by balance
    std::vector<std::vector<Entry>> exits_;  // this series' wins at or above the high, by distance
    std::vector<long long> touched_;
    std::vector<double> end_by_level_;
    long long top_ended_ = 0;

    std::map<long long, std::vector<double>> pending_;  // series still to play, by high
    std::vector<double> max_level_;
    double spins_ = 0, staked_ = 0, pruned_ = 0, visits_ = 0;
    long long series_ = 0, states_ = 0;
};

}  // namespace

Ladder ladder_for(const Session& session, long long max_levels) {
    if (stake_too_small(session.bet_amount)) throw std::invalid_argument("the stake per spin is below 0.01");
    if (!CentsLadder::fits(session)) throw std::invalid_argument("amounts too large for whole-cent play");
    CentsLadder cents(session);
    Ladder ladder;
    ladder.start = cents.start();
    ladder.goal = cents.goal_cents();
    ladder.rungs.push_back({});
    long long step = 0;
    for (long long level = 1;; ++level) {
        const CentsLadder::Rung r = cents.rung(level);
        // The floor only rises with the level: from here on nothing below the goal stakes.
        if (r.floor >= ladder.goal) break;
        if (level > max_levels) throw TooLarge("too many levels for the exact chain");
        ladder.rungs.push_back(r);
        step = std::gcd(step, std::gcd(r.stake, r.payout));
    }
    ladder.step = step > 0 ? step : 1;
    return ladder;
}

Outcome solve(const Ladder& ladder, double prune, const std::function<void(double)>& progress) {
    return Pass(ladder, prune, progress).run();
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
