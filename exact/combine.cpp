#include "exact/combine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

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
    width_ = std::min(g_.max_gain + 1, 64LL);
    touched_.assign(static_cast<size_t>(width_), 0);
    reach_.assign(static_cast<size_t>(width_), 0.0);
    final_.assign(static_cast<size_t>(g_.entries), 0.0);
}

double* ChainState::row(long long level) {
    const auto k = static_cast<size_t>(level);
    if (rows_.size() <= k) rows_.resize(k + 1);
    if (rows_[k].empty()) rows_[k].assign(static_cast<size_t>(width_), 0.0);
    return rows_[k].data();
}

namespace {
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
// The bits of eight doubles or-ed together: 0 when all are +0.
std::uint64_t bits_of(const double* x) {
    std::uint64_t b[8];
    std::memcpy(b, x, sizeof b);
    return (b[0] | b[1]) | (b[2] | b[3]) | (b[4] | b[5]) | (b[6] | b[7]);
}
}  // namespace

void SparseExits::make(const SeriesResult& swept) {
    at_.clear();
    mass_.clear();
    ends_.clear();
    used_ = false;
    // Worth it only when it reads much less than every place.
    const size_t most = swept.exits.size() / 4;
    const double* x = swept.exits.data();
    for (const auto& e : swept.exit_levels) {
        const size_t end = e.offset + static_cast<size_t>(e.count);
        for (size_t j = e.offset; j < end; ++j) {
            // Eight places at a time while they all hold 0 (a -0 is kept as it is).
            while (j + 8 <= end && bits_of(x + j) == 0) j += 8;
            if (j == end) break;
            if (bits(x[j]) == 0) continue;
            if (at_.size() == most) return;
            at_.push_back(static_cast<unsigned>(j));
            mass_.push_back(x[j]);
        }
        ends_.push_back(at_.size());
    }
    used_ = swept.exits.size() <= std::numeric_limits<unsigned>::max();
}

long long SparseExits::bytes() const { return capacity_bytes(at_) + capacity_bytes(mass_) + capacity_bytes(ends_); }

std::optional<SeriesStart> ChainState::combine(const SeriesResult& swept, const SparseExits* sparse) {
    const SeriesStart& at = swept.at;
    // What enters the series, by the highest level staked before: the first
    // one is entered once, before any stake.
    in_.clear();
    if (!entered_) {
        in_.push_back(1.0);
        entered_ = true;
    } else {
        const auto slot = static_cast<size_t>(at.high % width_);
        in_.assign(rows_.size(), 0.0);
        for (size_t k = 0; k < rows_.size(); ++k) {
            if (rows_[k].empty()) continue;
            in_[k] = rows_[k][slot];
            rows_[k][slot] = 0;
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
    merge_exits(swept, sparse && sparse->used() ? sparse : nullptr, at.high);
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
    const long long wider = std::min(std::max(2 * width_, distance + 1), g_.max_gain + 1);
    auto move = [&](auto& ring, auto zero) {
        std::remove_reference_t<decltype(ring)> moved(static_cast<size_t>(wider), zero);
        for (long long h = high; h < high + width_; ++h)
            moved[static_cast<size_t>(h % wider)] = ring[static_cast<size_t>(h % width_)];
        ring.swap(moved);
    };
    for (auto& row : rows_)
        if (!row.empty()) move(row, 0.0);
    move(touched_, char{0});
    reach_.assign(static_cast<size_t>(wider), 0.0);
    width_ = wider;
}

// The same merge into every higher series the exits reach, level by level so
// that each step runs over consecutive highs: reach_[d] sums the exits at
// distance d up to the current level.
void ChainState::merge_exits(const SeriesResult& swept, const SparseExits* sparse, long long high) {
    const auto& levels = swept.exit_levels;
    if (levels.empty()) return;
    long long farthest = 0;
    for (const auto& e : levels) farthest = std::max(farthest, e.first + e.count - 1);
    widen(high, farthest);
    const long long known = static_cast<long long>(visits_.size());
    const long long last = std::max(known - 1, levels.back().level);
    long long from = never, to = 0;
    size_t next = 0;
    double* reach = reach_.data();
    // Runs f(place in the row, distance, count) over distances [a, b), split where the ring of highs wraps.
    auto over = [&](long long a, long long b, auto&& f) {
        while (a < b) {
            const long long place = (high + a) % width_;
            const long long n = std::min(b - a, width_ - place);
            f(place, a, n);
            a += n;
        }
    };
    for (long long level = levels.front().level; level <= last; ++level) {
        const double v = level < known ? visits_[static_cast<size_t>(level)] : 0.0;
        const double v_below = level < known ? below_[static_cast<size_t>(level)] : all_;
        if (next < levels.size() && levels[next].level == level) {
            const auto& e = levels[next++];
            from = std::min(from, e.first);
            to = std::max(to, e.first + e.count);
            double* p = row(level);
            const double* x = exits_of(swept, sparse, next - 1);
            auto scaled = [&](long long place, long long d, long long n) {
                add_scaled(kernel_, p + place, reach + d, n, v);
            };
            if (v != 0) over(from, e.first, scaled);
            over(e.first, e.first + e.count, [&](long long place, long long d, long long n) {
                add_merged(kernel_, p + place, reach + d, x + (d - e.first), n, v, v_below);
            });
            if (v != 0) over(e.first + e.count, to, scaled);
        } else if (v != 0) {
            double* p = row(level);
            over(from, to,
                 [&](long long place, long long d, long long n) { add_scaled(kernel_, p + place, reach + d, n, v); });
        }
    }
    std::fill(reach + from, reach + to, 0.0);
    if (sparse) exits_of(swept, sparse, levels.size());
    for (long long k : swept.reaches) touched_[static_cast<size_t>((high + k) % width_)] = 1;
}

// The exits of the k-th exit level, where the sparse ones are laid out with 0
// between them (those of the level before taken out again); k past the last
// level only takes the last out.
const double* ChainState::exits_of(const SeriesResult& swept, const SparseExits* sparse, size_t k) {
    const auto& levels = swept.exit_levels;
    if (!sparse) return swept.exits.data() + levels[k].offset;
    if (k > 0) {
        const size_t offset = levels[k - 1].offset;
        for (size_t i = k > 1 ? sparse->ends_[k - 2] : 0; i < sparse->ends_[k - 1]; ++i)
            spread_[sparse->at_[i] - offset] = 0;
    }
    if (k == levels.size()) return nullptr;
    const auto& e = levels[k];
    if (spread_.size() < static_cast<size_t>(e.count)) spread_.resize(static_cast<size_t>(e.count), 0.0);
    for (size_t i = k > 0 ? sparse->ends_[k - 1] : 0; i < sparse->ends_[k]; ++i)
        spread_[sparse->at_[i] - e.offset] = sparse->mass_[i];
    return spread_.data();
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
    long long n = capacity_bytes(rows_) + capacity_bytes(touched_) + capacity_bytes(reach_) + capacity_bytes(spread_) +
                  capacity_bytes(in_) + capacity_bytes(visits_) + capacity_bytes(below_) + capacity_bytes(final_) +
                  capacity_bytes(max_level_);
    for (const auto& r : rows_) n += capacity_bytes(r);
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
