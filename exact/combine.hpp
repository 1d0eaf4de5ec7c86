// One chain's combine: the series' sweeps folded in, in rising order of their
// highs, into what enters each higher series and into the session's laws.
// Only one thread at a time combines a chain; the order and the arithmetic are
// the same whichever thread it is, so the figures are too.
#pragma once

#include <optional>
#include <vector>

#include "exact/series.hpp"

namespace zellmar::exact {

class ChainState {
public:
    ChainState(const Problem& problem, const Options& options);

    const Geometry& geometry() const { return g_; }
    // The series to sweep first; none when the state decides the session at once.
    const std::optional<SeriesStart>& first() const { return first_; }
    // Folds in the sweep of the series that combine() (or first()) named
    // last; returns the next one to sweep, none once the chain is done.
    std::optional<SeriesStart> combine(const SeriesResult& swept);
    // The highs that the series combined so far reach, at or above `from`.
    std::vector<long long> pending(long long from) const;

    long long states() const { return states_; }
    // The share of the chain's work done once the series below `high` are combined.
    double share(long long high) const;
    long long bytes() const;
    Outcome outcome() const;

private:
    double* row(long long level);
    // Where a place of the ring of highs (or a distance of reach_) sits: grouped
    // by class modulo classes_, so that one class's places lie together.
    long long grouped(long long place) const { return place % classes_ * per_class_ + place / classes_; }
    void resize_ring(long long width);
    void mark_live();
    void merge_levels(const std::vector<double>& ended);
    void widen(long long high, long long distance);
    void merge_exits(const SeriesResult& swept, long long high);
    void mark_live_class(const double* x, const SeriesResult::Exits& e);
    std::optional<SeriesStart> next_from(long long high) const;

    const Ladder& ladder_;
    Start start_;
    Kernel kernel_;
    Geometry g_;
    std::optional<SeriesStart> first_;
    long long first_high_ = 0;
    WorkShare work_;
    long long width_ = 1;  // highs ahead that may be pending: more than the farthest exit so far
    // A level's balances, and so its exits, lie in one class modulo the stride:
    // rows and reach are kept grouped by class (width_ a multiple of classes_),
    // and a class that no exit of the series has reached yet is skipped.
    long long classes_ = 1, per_class_ = 1;
    // rows_[level][grouped(high % width_)]: the mass entering that high's series by the
    // highest level staked before; touched_[high % width_] whether any exit reaches it.
    std::vector<std::vector<double>> rows_;
    long long rows_held_ = 0;  // rows_ that are not empty
    std::vector<char> touched_;
    std::vector<double> reach_;                     // grouped(distance), over one series' levels
    std::vector<double> zeros_;                     // the exits of a level's other classes
    std::vector<long long> live_;                   // the classes some exit of the series so far lies in
    std::vector<char> is_live_;                     // per class, whether it is in live_
    std::vector<long long> row_class_, row_first_;  // where each class of reach_ starts in the rows
    bool finite_ = true;                            // the series' visits are all finite
    bool entered_ = false;                          // the first series is combined
    std::vector<double> in_, visits_, below_;       // one series, by level
    double all_ = 0;                                // its visits
    std::vector<double> final_;                     // by index
    std::vector<double> max_level_;
    double spins_ = 0, staked_ = 0, pruned_ = 0, series_visits_ = 0, limited_ = 0, limited_at_start_ = 0;
    long long series_ = 0, states_ = 0;
};

}  // namespace zellmar::exact
