#include "exact/combine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zellmar::exact {
ChainState::ChainState(const Problem& problem, const Options& options)
    : ladder_(problem.ladder),
      start_(problem.start),
      kernel_(options.kernel),
      g_(problem.ladder, problem.start),
      work_(problem.ladder, problem.start) {
    const Start& s = start_;
    // Decided by where it stands: the goal is met, or this level cannot be staked.
    if (s.balance >= ladder_.goal || s.level > ladder_.top() ||
        s.balance < ladder_.rungs[static_cast<size_t>(s.level)].floor)
        return;
    const long long at = g_.index_at_least(s.balance);  // the lattice holds the balance
    if (s.balance == s.last_balance && s.level == 1) {
        first_ = SeriesStart{at, at, 1, true};
    } else {
        // A win at or above the last high (or the goal, if that is lower) leaves.
        const long long high = std::min(g_.index_at_least(s.last_balance), g_.goal_index);
        first_ = SeriesStart{high, at, s.level, false};
    }
    first_high_ = first_->high;
    classes_ = g_.grouped() ? g_.stride : 1;
    // The ring as wide as the forecast takes it: widening it moves every row, and the rows of a chain
    // spread over threads come from memory the process is faulting in beside them (a widening took 2 ms).
    const long long reached = levels_reached(ladder_, start_);
    resize_ring(std::min(g_.max_gain + 1, std::max(64LL, g_.levels[static_cast<size_t>(reached)].gain + 1)));
    touched_.assign(static_cast<size_t>(width_), 0);
    reach_.assign(static_cast<size_t>(width_), 0.0);
    final_.assign(static_cast<size_t>(g_.entries), 0.0);
}

void ChainState::resize_ring(long long width) {
    per_class_ = ceil_div(width, classes_);
    width_ = per_class_ * classes_;
}

double* ChainState::row(long long level) {
    const auto k = static_cast<size_t>(level);
    if (rows_.size() <= k) rows_.resize(k + 1);
    if (rows_[k].empty()) {
        rows_[k].assign(static_cast<size_t>(width_), 0.0);
        ++rows_held_;
    }
    return rows_[k].data();
}

namespace {
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
}  // namespace

std::optional<SeriesStart> ChainState::combine(const SeriesResult& swept) {
    const SeriesStart& at = swept.at;
    // What enters the series, by the highest level staked before: the first
    // one is entered once, before any stake.
    in_.clear();
    if (!entered_) {
        in_.push_back(1.0);
        entered_ = true;
    } else {
        const auto slot = static_cast<size_t>(at.high % width_);
        const auto place = static_cast<size_t>(grouped(at.high % width_));
        in_.assign(rows_.size(), 0.0);
        for (size_t k = 0; k < rows_.size(); ++k) {
            if (rows_[k].empty()) continue;
            in_[k] = rows_[k][place];
            rows_[k][place] = 0;
        }
        touched_[slot] = 0;
        while (!in_.empty() && in_.back() == 0) in_.pop_back();
    }
    const long long after = at.returns ? at.high + 1 : at.high;
    double total = 0;
    for (double m : in_) total += m;
    if (!(total > 0)) return next_from(after);

    // Visits by the highest level staked before each, counting the returns to the
    // same high (per visit, by the highest level of that visit):
    //   v[K] = (in[K] + back[K] * sum(v[<K])) / (1 - sum(back[<=K])).
    const std::vector<double>& back = swept.back;
    const size_t end = std::max(in_.size(), back.size());
    visits_.assign(end, 0.0);
    below_.assign(end, 0.0);
    double back_upto = 0, all = 0;
    for (size_t k = 0; k < end; ++k) {
        const double back_here = k < back.size() ? back[k] : 0.0;
        back_upto += back_here;
        const double in_here = k < in_.size() ? in_[k] : 0.0;
        below_[k] = all;
        // Most levels get nothing: their visits are +0 without the division, as long as it would give +0.
        if (in_here == 0 && back_here == 0 && std::isfinite(all) && 1.0 - back_upto > 0) continue;
        visits_[k] = (in_here + back_here * all) / (1.0 - back_upto);
        all += visits_[k];
    }
    all_ = all;
    if (at.returns) {
        ++series_;
        series_visits_ += all;
    }
    spins_ += all * swept.spins;
    staked_ += all * swept.staked;
    pruned_ += all * swept.pruned;
    limited_ += all * swept.limited;
    limited_at_start_ += all * swept.limited_at_start;
    states_ += swept.states;
    merge_levels(swept.ended);
    for (const auto& [i, m] : swept.finals) final_[static_cast<size_t>(i)] += all * m;
    merge_exits(swept, at.high);
    return next_from(after);
}

// max_level[K] += P(max(M, l) == K) for M ~ visits and l ~ ended: the highest
// level after the series, for the sessions that end in it.
void ChainState::merge_levels(const std::vector<double>& ended) {
    const size_t end = std::max(visits_.size(), ended.size());
    if (max_level_.size() < end) max_level_.resize(end, 0.0);
    double e_upto = 0;
    for (size_t k = 0; k < end; ++k) {
        const double e = k < ended.size() ? ended[k] : 0.0;
        e_upto += e;
        const double v = k < visits_.size() ? visits_[k] : 0.0;
        const double v_below = k < visits_.size() ? below_[k] : all_;
        max_level_[k] += v * e_upto + e * v_below;
    }
}

// Room for exits up to `distance` above `high`: the ring of pending highs
// grows (they all lie within its width above the series being merged).
void ChainState::widen(long long high, long long distance) {
    if (distance < width_) return;
    const long long width = width_, per_class = per_class_;
    resize_ring(std::min(std::max(2 * width, distance + 1), g_.max_gain + 1));
    auto was = [&](long long h) {
        return static_cast<size_t>(h % width % classes_ * per_class + h % width / classes_);
    };
    auto now = [&](long long h) { return static_cast<size_t>(grouped(h % width_)); };
    // Where each pending high moves, worked out once for every row.
    std::vector<std::pair<size_t, size_t>> moves;
    moves.reserve(static_cast<size_t>(width));
    for (long long h = high; h < high + width; ++h) moves.emplace_back(now(h), was(h));
    for (auto& row : rows_) {
        if (row.empty()) continue;
        std::vector<double> moved(static_cast<size_t>(width_), 0.0);
        for (const auto& [to, from] : moves) moved[to] = row[from];
        row.swap(moved);
    }
    std::vector<char> moved(static_cast<size_t>(width_), 0);
    for (long long h = high; h < high + width; ++h)
        moved[static_cast<size_t>(h % width_)] = touched_[static_cast<size_t>(h % width)];
    touched_.swap(moved);
    reach_.assign(static_cast<size_t>(width_), 0.0);
}

// The same merge into every higher series the exits reach, level by level so
// that each step runs over consecutive highs of one class: reach_ sums the
// exits at each distance up to the current level. A class that no exit has
// reached yet holds +0 in reach_ and in the exits: its places would get
// p + v * 0 (no row holds -0), so it is skipped while v and below are finite.
void ChainState::merge_exits(const SeriesResult& swept, long long high) {
    const auto& levels = swept.exit_levels;
    if (levels.empty()) return;
    long long farthest = 0;
    for (const auto& e : levels) {
        // Grouped, a level's exits come packed; ungrouped, every place.
        if (e.packed != (classes_ > 1) && e.spacing > 1) throw std::logic_error("exits packed unlike the combine");
        farthest = std::max(farthest, e.end() - 1);
    }
    widen(high, farthest);
    mark_live();
    if (classes_ > 1) zeros_.resize(static_cast<size_t>(per_class_), 0.0);
    const long long known = static_cast<long long>(visits_.size());
    const long long last = std::max(known - 1, levels.back().level);
    long long from = never, to = 0;
    size_t next = 0;
    double* reach = reach_.data();
    // Where distance c of each class c of reach_ sits in the rows: the row's class, and the place in it.
    row_class_.resize(static_cast<size_t>(classes_));
    row_first_.resize(static_cast<size_t>(classes_));
    for (long long c = 0; c < classes_; ++c) {
        const long long place = (high + c) % width_;
        row_class_[static_cast<size_t>(c)] = place % classes_ * per_class_;
        row_first_[static_cast<size_t>(c)] = place / classes_;
    }
    // A distance as whole classes and the rest, so that a class's first index at or above it needs no division.
    struct Cut {
        long long whole, rest;
    };
    auto cut = [&](long long d) { return Cut{d / classes_, d % classes_}; };
    // Runs f(place in the row, place in reach_, count) over the distances of class c in [a, b), split where the
    // ring of highs wraps.
    auto over = [&](long long c, Cut a, Cut b, auto&& f) {
        long long k = a.whole + (c < a.rest ? 1 : 0);
        const long long end = b.whole + (c < b.rest ? 1 : 0);
        const long long in_row = row_class_[static_cast<size_t>(c)], first = row_first_[static_cast<size_t>(c)];
        while (k < end) {
            long long at = first + k;
            if (at >= per_class_) at -= per_class_;
            const long long n = std::min(end - k, per_class_ - at);
            f(in_row + at, c * per_class_ + k, n);
            k += n;
        }
    };
    for (long long level = levels.front().level; level <= last; ++level) {
        const double v = level < known ? visits_[static_cast<size_t>(level)] : 0.0;
        const double v_below = level < known ? below_[static_cast<size_t>(level)] : all_;
        const bool exits = next < levels.size() && levels[next].level == level;
        if (!exits && v == 0) continue;
        double* p = row(level);
        auto scaled = [&](long long i, long long r, long long n) { add_scaled(kernel_, p + i, reach + r, n, v); };
        if (!exits) {
            const Cut a = cut(from), b = cut(to);
            for (long long c : live_) over(c, a, b, scaled);
            continue;
        }
        const auto& e = levels[next++];
        from = std::min(from, e.first);
        to = std::max(to, e.end());
        // Ungrouped, x is every place from e.first on; grouped, the level's own places, whose first sits at `own`
        // in reach_ (the level's other classes get 0).
        const double* x = swept.exits.data() + e.offset;
        const long long mine = e.first % classes_;
        const long long own = classes_ == 1 ? e.first : mine * per_class_ + e.first / classes_;
        if (classes_ > 1) mark_live_class(x, e);
        const Cut a = cut(from), f = cut(e.first), l = cut(e.end()), b = cut(to);
        for (long long c : live_) {
            // No exit of this level lies in another class: there the merge adds v * reach + 0 * below, which is
            // v * reach while below is finite.
            if (c != mine && finite_) {
                if (v != 0) over(c, a, b, scaled);
                continue;
            }
            if (v != 0) over(c, a, f, scaled);
            over(c, f, l, [&](long long i, long long r, long long n) {
                const double* xr = c == mine ? x + (r - own) : zeros_.data();
                add_merged(kernel_, p + i, reach + r, xr, n, v, v_below);
            });
            if (v != 0) over(c, l, b, scaled);
        }
    }
    const Cut a = cut(from), b = cut(to);
    for (long long c : live_)
        over(c, a, b, [&](long long, long long r, long long n) { std::fill(reach + r, reach + r + n, 0.0); });
    for (long long k : swept.reaches) touched_[static_cast<size_t>((high + k) % width_)] = 1;
}

// Every class is live when ungrouped, or when a factor is not finite (v * 0 would not be 0).
void ChainState::mark_live() {
    bool finite = std::isfinite(all_);
    for (size_t k = 0; k < visits_.size(); ++k)
        finite = finite && std::isfinite(visits_[k]) && std::isfinite(below_[k]);
    finite_ = finite;
    const bool all = !finite || classes_ == 1;
    is_live_.assign(static_cast<size_t>(classes_), all ? 1 : 0);
    live_.clear();
    if (all)
        for (long long c = 0; c < classes_; ++c) live_.push_back(c);
}

// A level's class is live once any of its exits holds anything.
void ChainState::mark_live_class(const double* x, const SeriesResult::Exits& e) {
    for (long long i = 0; i < e.count; ++i) {
        if (bits(x[i]) == 0) continue;
        char& live = is_live_[static_cast<size_t>(e.first % classes_)];
        if (!live) live_.push_back(e.first % classes_);
        live = 1;
        return;
    }
}

std::optional<SeriesStart> ChainState::next_from(long long high) const {
    const long long end = std::min(g_.goal_index, high + width_);
    for (long long h = high; h < end; ++h)
        if (touched_[static_cast<size_t>(h % width_)]) return SeriesStart{h, h, 1, true};
    return std::nullopt;
}

std::vector<long long> ChainState::pending(long long from) const {
    std::vector<long long> highs;
    const long long end = std::min(g_.goal_index, from + width_);
    for (long long h = from; h < end; ++h)
        if (touched_[static_cast<size_t>(h % width_)]) highs.push_back(h);
    return highs;
}

double ChainState::share(long long high) const { return work_(g_.balance(high)); }

long long ChainState::bytes() const {
    long long n = capacity_bytes(rows_) + capacity_bytes(touched_) + capacity_bytes(reach_) + capacity_bytes(zeros_) +
                  capacity_bytes(live_) + capacity_bytes(is_live_) + capacity_bytes(row_class_) +
                  capacity_bytes(row_first_) + capacity_bytes(in_) + capacity_bytes(visits_) + capacity_bytes(below_) +
                  capacity_bytes(final_) + capacity_bytes(max_level_);
    // Every row held is one ring wide: counted so, not row by row, as this runs after every series.
    n += rows_held_ * width_ * static_cast<long long>(sizeof(double));
    return n;
}

Outcome ChainState::outcome() const {
    Outcome out;
    const long long balance = start_.balance;
    if (!first_) {
        // No spin: decided by where the session stands.
        out.final_balance = {{balance, 1.0}};
        out.max_level = {1.0};
        out.p_goal = balance >= ladder_.goal ? 1.0 : 0.0;
        // The live session's outcomes in their order: won, lost, table limit, tied.
        const bool lost = balance < ladder_.rung_at(start_.level).floor && balance != ladder_.start;
        if (balance < ladder_.goal && !lost && ladder_.limited(start_.level)) {
            out.p_table_limit = 1.0;
            out.table_limit_at_start = balance == ladder_.start ? 1.0 : 0.0;
        }
        return out;
    }
    out.p_table_limit = limited_;
    out.table_limit_at_start = limited_at_start_;
    out.truncated_mass = pruned_;
    out.expected_spins = spins_;
    out.expected_staked = staked_;
    out.expected_series = series_visits_;
    out.max_level = max_level_;
    out.series = series_;
    out.states = states_;
    double profit = 0, goal = 0;
    for (size_t i = 0; i < final_.size(); ++i) {
        if (final_[i] == 0) continue;
        const long long b = g_.balance(static_cast<long long>(i));
        out.final_balance.emplace_back(b, final_[i]);
        profit += final_[i] * static_cast<double>(b - balance);
        if (b >= ladder_.goal) goal += final_[i];
    }
    out.p_goal = goal;
    out.expected_profit = profit;
    return out;
}

}  // namespace zellmar::exact
