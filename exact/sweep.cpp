#include "exact/sweep.hpp"

#include <algorithm>
#include <optional>

namespace zellmar::exact {

long long Sweeper::bytes() const {
    return capacity_bytes(cur_) + capacity_bytes(next_) + capacity_bytes(final_local_) + capacity_bytes(marked_) +
           capacity_bytes(blocks_) + capacity_bytes(end_by_level_) + capacity_bytes(reach_);
}

void Sweeper::fit(const Geometry& g) {
    const auto slots = static_cast<size_t>(g.slots), entries = static_cast<size_t>(g.entries);
    // Wiped at full size, not just for this geometry, because the mass left behind may come from a
    // larger chain.
    if (dirty_) {
        cur_.assign(cur_.size(), 0.0);
        next_.assign(next_.size(), 0.0);
        final_local_.assign(final_local_.size(), 0.0);
        end_by_level_.assign(end_by_level_.size(), 0.0);
        reach_.assign(reach_.size(), 0);
        marked_.assign(marked_.size(), 0);
        blocks_.clear();
        dirty_ = false;
    }
    // Grown only: what is there is all zero.
    if (cur_.size() < slots) {
        cur_.resize(slots, 0.0);
        next_.resize(slots, 0.0);
    }
    // One place more than the ends need: a vector step spreading over every other place reaches it.
    if (final_local_.size() < entries + 1) {
        final_local_.resize(entries + 1, 0.0);
        marked_.resize(((entries + 1) >> 6) + 1, 0);
    }
    if (end_by_level_.size() < g.levels.size()) end_by_level_.resize(g.levels.size(), 0.0);
    if (reach_.size() < static_cast<size_t>(g.max_gain + 1)) reach_.resize(static_cast<size_t>(g.max_gain + 1), 0);
}

// Takes both ends inclusive and lists a block once however often it is marked; 60 to 130 marks
// blocks 0, 1 and 2.
void Sweeper::mark(long long from, long long to) {
    for (long long b = from >> 6; b <= to >> 6; ++b) {
        char& m = marked_[static_cast<size_t>(b)];
        if (m) continue;
        m = 1;
        blocks_.push_back(b);
    }
}

void Sweeper::end(long long index, long long slot, double mass) {
    final_local_[static_cast<size_t>(index)] += mass;
    mark(index, index);
    // The partial sum is chosen by slot, not by index, to match the four sums that sweep hands to
    // the kernel and takes back.
    ended_here_[slot & 3] += mass;
}

// One sweep's place and sums: the two levels' slots, the slots of the current
// level that may hold mass, and what its slots add up as they come.
struct Sweeper::Pass {
    const Geometry& g;
    const SeriesStart& at;
    double prune;
    Kernel kernel;
    SeriesResult& out;
    double* cur;
    double* next;
    long long lo = 0, hi = 0;                 // the current level's slots that may hold mass
    long long next_lo = never, next_hi = -1;  // the next level's
    double mass = 0;                          // carried on at the current level
    double spins = 0, staked = 0, pruned = 0, limited = 0, limited_at_start = 0;
    long long states = 0;
};

// Where the slots of one level send their loss and their win. Slot s is index
// r * s + cls. Thresholds on the slot, so that no division is left on the way
// of a win.
struct Sweeper::Plan {
    long long level;
    const Geometry::Level* lv;
    long long r, cls, down, gain;
    long long next_cls, shift;  // a win, in slots of the next level
    long long leave_from, goal_from, climb_from, stay_from;
    long long to_high;                   // a win from slot s lands r * s + to_high above the high
    long long return_slot;               // the slot whose win lands on the high itself: a return, not an exit
    SeriesResult::Exits* run = nullptr;  // the level's wins that leave the series, if any may
    long long exit_slot = 0;             // the slot of the run's first entry
    long long per_slot = 1;              // the run's entries from one slot to the next
    // Where slot s's exit goes in the series' exits.
    size_t exit_at(long long s) const { return run->offset + static_cast<size_t>((s - exit_slot) * per_slot); }
};

bool Sweeper::sweep(const Geometry& g, const SeriesStart& at, double prune, Kernel kernel, SeriesResult& out,
                    const std::function<bool()>& go_on) {
    fit(g);
    out.clear();
    out.at = at;
    top_ended_ = 0;
    long long cls = floor_mod(at.index, g.stride);
    Pass pass{g, at, prune, kernel, out, cur_.data(), next_.data()};
    pass.lo = pass.hi = (at.index - cls) / g.stride;
    pass.cur[pass.lo] = 1.0;
    // Asked at the first level, then once some thousands of slots are swept: a level may hold a few slots
    // only, and asking reads the clock on the calling thread.
    constexpr long long ask_every = 4096;
    long long unasked = ask_every;
    for (long long level = at.level; pass.lo <= pass.hi; ++level) {
        if (go_on && unasked >= ask_every) {
            unasked = 0;
            if (!go_on()) {
                dirty_ = true;
                return false;
            }
        }
        unasked += pass.hi - pass.lo + 1;
        Plan p = plan(pass, level, cls);
        open_exits(pass, p);
        sweep_level(pass, p);
        close_level(pass, p);
        cls = p.next_cls;
    }
    // Both level arrays are all zero again.
    out.spins = pass.spins;
    out.staked = pass.staked;
    out.pruned = pass.pruned;
    out.limited = pass.limited;
    out.limited_at_start = pass.limited_at_start;
    out.states = pass.states;
    finish(out);
    return true;
}

Sweeper::Plan Sweeper::plan(const Pass& pass, long long level, long long cls) const {
    const Geometry& g = pass.g;
    Plan p;
    p.level = level;
    p.lv = &g.levels[static_cast<size_t>(level)];
    p.r = g.stride;
    p.cls = cls;
    const long long r = p.r, next_floor = g.levels[static_cast<size_t>(level + 1)].floor_index;
    p.down = p.lv->down / r;
    p.gain = p.lv->gain;
    p.next_cls = floor_mod(cls + p.gain, r);
    p.shift = (cls + p.gain - p.next_cls) / r;
    const long long leave_at = std::min(pass.at.high, g.goal_index);
    p.leave_from = ceil_div(leave_at - cls - p.gain, r);
    p.goal_from = ceil_div(g.goal_index - cls - p.gain, r);
    p.climb_from = next_floor >= never ? never : ceil_div(next_floor - cls - p.gain, r);
    p.stay_from = ceil_div(p.lv->floor_index - cls, r) + p.down;
    p.to_high = cls + p.gain - pass.at.high;
    p.return_slot = pass.at.returns && (r * p.leave_from + p.to_high == 0) ? p.leave_from : -never;
    return p;
}

// The places of the level's wins that leave the series, by distance above the
// high, from the lowest slot that leaves to the highest below the goal.
void Sweeper::open_exits(Pass& pass, Plan& p) const {
    SeriesResult& out = pass.out;
    const long long exit_top = std::min(pass.hi, p.goal_from - 1);
    // A series at its high takes back a win that lands on it: the exits start one place above.
    const long long bottom = std::max(p.leave_from, ceil_div((pass.at.returns ? 1 : 0) - p.to_high, p.r));
    if (exit_top < bottom) return;
    const bool packed = pass.g.grouped();
    p.exit_slot = bottom;
    p.per_slot = packed ? 1 : p.r;
    const long long count = (exit_top - bottom) * p.per_slot + 1;
    out.exit_levels.push_back({p.level, p.r * bottom + p.to_high, count, out.exits.size(), p.r, packed});
    out.exits.resize(out.exits.size() + static_cast<size_t>(count), 0.0);
    p.run = &out.exit_levels.back();
}

// Downwards, run by run: within a run every slot's loss and win go the same
// way, and the regular runs go to a kernel.
void Sweeper::sweep_level(Pass& pass, const Plan& p) {
    pass.next_lo = never;
    pass.next_hi = -1;
    pass.mass = 0;
    std::fill(std::begin(ended_here_), std::end(ended_here_), 0.0);
    long long s = pass.hi;
    while (s >= pass.lo) {
        long long bottom = pass.lo;
        for (long long t : {p.goal_from, p.leave_from, p.stay_from, p.climb_from, p.return_slot, p.return_slot + 1})
            if (t <= s) bottom = std::max(bottom, t);
        const bool stays = s >= p.stay_from, climbs = s >= p.climb_from, leaves = s >= p.leave_from;
        std::optional<Win> win;
        if (leaves && s < p.goal_from && s != p.return_slot && stays) win = Win::leave;
        if (!leaves && climbs) win = Win::climb;
        if (win) {
            s = sweep_run(pass, p, *win, s, bottom);
            continue;
        }
        for (; s >= bottom; --s) visit(pass, p, s);
    }
}

// Slots top down to bottom, all of whose wins go the way `win` says, in a kernel.
long long Sweeper::sweep_run(Pass& pass, const Plan& p, Win win, long long top, long long bottom) {
    const long long r = p.r, s = top;
    const bool stays = s >= p.stay_from;
    Span span{pass.cur, s, bottom, pass.prune};
    span.stride = r;
    if (stays) {
        span.down = p.down;
    } else {
        span.ends = final_local_.data() + (r * s + p.cls - p.lv->down);
        mark(r * bottom + p.cls - p.lv->down, r * s + p.cls - p.lv->down + r);
    }
    if (win == Win::climb) {
        span.next = pass.next;
        span.shift = p.shift;
    } else {
        span.exits = pass.out.exits.data() + p.exit_at(s);
        span.exit_stride = p.per_slot;
    }
    SpanSums sums;
    // Four copies by name: GCC made std::copy of them a call to memcpy, a tenth of a short run's time.
    for (int i = 0; i < 4; ++i) sums.ended[i] = ended_here_[i];
    const long long after = sweep_span(pass.kernel, stays ? Loss::stay : Loss::end, win, span, pass.lo, sums);
    for (int i = 0; i < 4; ++i) ended_here_[i] = sums.ended[i];
    pass.mass += sums.mass;
    pass.pruned += sums.pruned;
    pass.states += sums.states;
    if (win == Win::climb && sums.states > 0) {
        pass.next_lo = std::min(pass.next_lo, sums.lowest + p.shift);
        pass.next_hi = std::max(pass.next_hi, sums.highest + p.shift);
    }
    return after;
}

// The slot rule, for a slot of any kind as it comes. A loss keeps the level;
// below the floor of this level the session stops. A win below the high
// raises the level, if the next one may be staked.
void Sweeper::visit(Pass& pass, const Plan& p, long long s) {
    const double m = pass.cur[s];
    pass.cur[s] = 0;
    if (!(m >= pass.prune)) {
        pass.pruned += m;
        return;
    }
    ++pass.states;
    pass.mass += m;
    const long long r = p.r;
    const double lost = m * p_loss;
    if (s >= p.stay_from) {
        pass.cur[s - p.down] += lost;
        pass.lo = std::min(pass.lo, s - p.down);
    } else {
        end(r * s + p.cls - p.lv->down, s, lost);
    }
    const double won = m * p_win;
    if (s >= p.goal_from) {
        end(r * s + p.cls + p.gain, s, won);
    } else if (s >= p.leave_from) {
        SeriesResult& out = pass.out;
        if (s == p.return_slot) {
            if (out.back.size() <= static_cast<size_t>(p.level)) out.back.resize(static_cast<size_t>(p.level) + 1, 0.0);
            out.back[static_cast<size_t>(p.level)] = won;
        } else {
            out.exits[p.exit_at(s)] = won;
        }
    } else if (s >= p.climb_from) {
        pass.next[s + p.shift] = won;
        pass.next_lo = std::min(pass.next_lo, s + p.shift);
        pass.next_hi = std::max(pass.next_hi, s + p.shift);
    } else {
        const long long i = r * s + p.cls + p.gain;
        end(i, s, won);
        if (pass.g.table_limit_at(p.level, i)) {
            pass.limited += won;
            if (i == pass.g.start_index) pass.limited_at_start += won;
        }
    }
}

// The level's sums, and the next level becomes the current one.
void Sweeper::close_level(Pass& pass, const Plan& p) {
    if (p.run) trim(pass.out);
    const double ended = (ended_here_[0] + ended_here_[1]) + (ended_here_[2] + ended_here_[3]);
    if (ended > 0) {
        end_by_level_[static_cast<size_t>(p.level)] = ended;
        top_ended_ = p.level;
    }
    pass.spins += pass.mass;
    pass.staked += pass.mass * static_cast<double>(p.lv->stake);
    std::swap(pass.cur, pass.next);
    pass.lo = pass.next_lo;
    pass.hi = pass.next_hi;
}

// The level's exits without the entries no mass reached at either end (a
// level may hold mass at a few of its balances only); none at all, no run.
void Sweeper::trim(SeriesResult& out) {
    SeriesResult::Exits& run = out.exit_levels.back();
    const auto begin = out.exits.begin() + static_cast<std::ptrdiff_t>(run.offset);
    const auto first = std::find_if(begin, out.exits.end(), [](double x) { return x != 0; });
    if (first == out.exits.end()) {
        out.exits.resize(run.offset);
        out.exit_levels.pop_back();
        return;
    }
    auto last = out.exits.end();
    while (*(last - 1) == 0) --last;
    // The entries before the first that holds mass stay where they are, unused:
    // moving the rest down costs more than the room.
    const auto skipped = first - begin;
    run.offset += static_cast<size_t>(skipped);
    run.first += skipped * run.apart();
    run.count = last - first;
    out.exits.resize(run.offset + static_cast<size_t>(run.count));
}

void Sweeper::finish(SeriesResult& out) {
    out.ended.assign(end_by_level_.begin(), end_by_level_.begin() + top_ended_ + 1);
    std::fill(end_by_level_.begin(), end_by_level_.begin() + top_ended_ + 1, 0.0);
    for (long long b : blocks_) {
        marked_[static_cast<size_t>(b)] = 0;
        const long long end = std::min((b + 1) << 6, static_cast<long long>(final_local_.size()));
        for (long long i = b << 6; i < end; ++i) {
            double& m = final_local_[static_cast<size_t>(i)];
            if (m == 0) continue;
            out.finals.emplace_back(i, m);
            m = 0;
        }
    }
    blocks_.clear();
    long long widest = -1;
    for (const auto& e : out.exit_levels) {
        const long long step = e.own_step(), apart = e.apart();
        for (long long j = 0; j < e.count; j += step)
            if (out.exits[e.offset + static_cast<size_t>(j)] != 0) reach_[static_cast<size_t>(e.first + j * apart)] = 1;
        widest = std::max(widest, e.end() - 1);
    }
    for (long long k = 0; k <= widest; ++k) {
        if (!reach_[static_cast<size_t>(k)]) continue;
        out.reaches.push_back(k);
        reach_[static_cast<size_t>(k)] = 0;
    }
}

}  // namespace zellmar::exact
