// One chain's combine: the series' sweeps folded in, in rising order of their
// highs, into what enters each higher series and into the session's laws.
// Only one thread at a time combines a chain; the order and the arithmetic are
// the same whichever thread it is, so the figures are too.
#pragma once

#include <optional>
#include <vector>

#include "exact/series.hpp"

namespace zellmar::exact {

// A series' exits as the places that hold mass, made by the thread that swept
// it while they are in its cache: a combine on another core then reads these
// instead of every place (most hold 0 when a level's balances lie `stride`
// indices apart), and gives the same figures, the places between being 0.
class SparseExits {
public:
    // Kept only when few enough places hold mass; cleared otherwise.
    void make(const SeriesResult& swept);
    void clear() { used_ = false; }
    bool used() const { return used_; }
    long long bytes() const;

private:
    friend class ChainState;
    bool used_ = false;
    std::vector<unsigned> at_;  // places of SeriesResult::exits that hold mass, rising
    std::vector<double> mass_;  // what they hold
    std::vector<size_t> ends_;  // per exit level, the end of its places in at_
};

class ChainState {
public:
    ChainState(const Problem& problem, const Options& options);

    const Geometry& geometry() const { return g_; }
    // The series to sweep first; none when the state decides the session at once.
    const std::optional<SeriesStart>& first() const { return first_; }
    // Folds in the sweep of the series that combine() (or first()) named
    // last; returns the next one to sweep, none once the chain is done.
    // With `sparse` made from `swept`, its exits are read from there.
    std::optional<SeriesStart> combine(const SeriesResult& swept, const SparseExits* sparse = nullptr);
    // The highs that the series combined so far reach, at or above `from`.
    std::vector<long long> pending(long long from) const;

    long long states() const { return states_; }
    // The share of the chain's work done once the series below `high` are combined.
    double share(long long high) const;
    long long bytes() const;
    Outcome outcome() const;

private:
    double* row(long long level);
    void merge_levels(const std::vector<double>& ended);
    void widen(long long high, long long distance);
    void merge_exits(const SeriesResult& swept, const SparseExits* sparse, long long high);
    const double* exits_of(const SeriesResult& swept, const SparseExits* sparse, size_t k);
    std::optional<SeriesStart> next_from(long long high) const;

    const Ladder& ladder_;
    Start start_;
    Kernel kernel_;
    Geometry g_;
    std::optional<SeriesStart> first_;
    long long first_high_ = 0;
    WorkShare work_;
    long long width_ = 1;  // highs ahead that may be pending: more than the farthest exit so far
    // rows_[level][high % width_]: the mass entering that high's series by the
    // highest level staked before; touched_[high % width_] whether any exit reaches it.
    std::vector<std::vector<double>> rows_;
    std::vector<char> touched_;
    std::vector<double> reach_;                // per distance, over one series' levels
    std::vector<double> spread_;               // one level's sparse exits laid out, 0 elsewhere
    bool entered_ = false;                     // the first series is combined
    std::vector<double> in_, visits_, below_;  // one series, by level
    double all_ = 0;                           // its visits
    std::vector<double> final_;                // by index
    std::vector<double> max_level_;
    double spins_ = 0, staked_ = 0, pruned_ = 0, series_visits_ = 0, limited_ = 0, limited_at_start_ = 0;
    long long series_ = 0, states_ = 0;
};

}  // namespace zellmar::exact
