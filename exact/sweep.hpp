// One series swept level by level, per unit of its entering mass: at each
// level a plan says where each slot's loss and win go, and the level's slots
// are visited downwards, run by run, the regular runs in a kernel.
#pragma once

#include <functional>
#include <vector>

#include "exact/kernels.hpp"
#include "exact/series.hpp"

namespace zellmar::exact {

// The buffers one thread sweeps with, kept between series (all zero between
// sweeps); sized for the largest chain it has swept.
class Sweeper {
public:
    // False when `go_on` (asked before the first level, then every few
    // thousand slots) said to stop; the result is then incomplete. `go_on`
    // may also throw.
    bool sweep(const Geometry& geometry, const SeriesStart& at, double prune, Kernel kernel, SeriesResult& out,
               const std::function<bool()>& go_on = {});
    long long bytes() const;

private:
    struct Pass;  // one sweep's place and sums
    struct Plan;  // one level's thresholds on the slot

    void fit(const Geometry& geometry);
    Plan plan(const Pass& pass, long long level, long long cls) const;
    void open_exits(Pass& pass, Plan& plan) const;
    void sweep_level(Pass& pass, const Plan& plan);
    long long sweep_run(Pass& pass, const Plan& plan, Win win, long long top, long long bottom);
    void visit(Pass& pass, const Plan& plan, long long slot);
    void close_level(Pass& pass, const Plan& plan);
    void end(long long index, long long slot, double mass);
    void mark(long long from, long long to);
    void trim(SeriesResult& out);
    void finish(SeriesResult& out);

    std::vector<double> cur_, next_;   // one level, by slot
    std::vector<double> final_local_;  // session ends, by index
    // Blocks of 64 places of final_local_ that may not be zero.
    std::vector<char> marked_;
    std::vector<long long> blocks_;
    std::vector<double> end_by_level_;
    std::vector<char> reach_;              // distances with an exit
    double ended_here_[4] = {0, 0, 0, 0};  // the current level's ends by slot % 4, added as they come
    long long top_ended_ = 0;
    bool dirty_ = false;  // a stopped sweep left mass behind
};

}  // namespace zellmar::exact
