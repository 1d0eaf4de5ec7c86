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
    ended_here_[slot & 3] += mass;
}

bool Sweeper::sweep(const Geometry& g, const SeriesStart& at, double prune, Kernel kernel, SeriesResult& out,
                    const std::function<bool()>& go_on) {
    fit(g);
    out.clear();
    out.at = at;
    top_ended_ = 0;
    const long long r = g.stride;
    const long long leave_at = std::min(at.high, g.goal_index);
    double* cur = cur_.data();
    double* next = next_.data();
    double* finals = final_local_.data();
    long long cls = floor_mod(at.index, r);
    long long lo = (at.index - cls) / r, hi = lo;
    cur[lo] = 1.0;
    double spins = 0, staked = 0, pruned = 0, limited = 0, limited_at_start = 0;
    long long states = 0;

    for (long long level = at.level; lo <= hi; ++level) {
        if (go_on && !go_on()) {
            dirty_ = true;
            return false;
        }
        const Geometry::Level& lv = g.levels[static_cast<size_t>(level)];
        const long long next_floor = g.levels[static_cast<size_t>(level + 1)].floor_index;
        const long long down = lv.down / r, gain = lv.gain;
        const long long next_cls = floor_mod(cls + gain, r);
        const long long shift = (cls + gain - next_cls) / r;  // a win, in slots of the next level
        // Slot s is index r * s + cls. Thresholds on the slot, so that no
        // division is left on the way of a win.
        const long long leave_from = ceil_div(leave_at - cls - gain, r);
        const long long goal_from = ceil_div(g.goal_index - cls - gain, r);
        const long long climb_from = next_floor >= never ? never : ceil_div(next_floor - cls - gain, r);
        const long long stay_from = ceil_div(lv.floor_index - cls, r) + down;
        const long long to_high = cls + gain - at.high;  // a win from slot s lands r * s + to_high above the high
        // The slot whose win lands on the high itself: a return, not an exit.
        const long long return_slot = at.returns && (r * leave_from + to_high == 0) ? leave_from : -never;

        // The wins that leave the series, by distance above the high.
        SeriesResult::Exits* run = nullptr;
        const long long exit_top = std::min(hi, goal_from - 1);
        if (exit_top >= leave_from) {
            const long long first = std::max(r * leave_from + to_high, at.returns ? 1LL : 0LL);
            const long long last = r * exit_top + to_high;
            if (last >= first) {
                out.exit_levels.push_back({level, first, last - first + 1, out.exits.size()});
                out.exits.resize(out.exits.size() + static_cast<size_t>(last - first + 1), 0.0);
                run = &out.exit_levels.back();
            }
        }
        long long next_lo = never, next_hi = -1;
        double mass = 0;
        std::fill(std::begin(ended_here_), std::end(ended_here_), 0.0);

        // Any slot, as it comes.
        auto visit = [&](long long s) {
            const double m = cur[s];
            cur[s] = 0;
            if (!(m >= prune)) {
                pruned += m;
                return;
            }
            ++states;
            mass += m;
            // A loss keeps the level; below the floor of this level the session stops.
            const double lost = m * p_loss;
            if (s >= stay_from) {
                cur[s - down] += lost;
                lo = std::min(lo, s - down);
            } else {
                end(r * s + cls - lv.down, s, lost);
            }
            // A win below the high raises the level, if the next one may be staked.
            const double won = m * p_win;
            if (s >= goal_from) {
                end(r * s + cls + gain, s, won);
            } else if (s >= leave_from) {
                const long long k = r * s + to_high;
                if (s == return_slot) {
                    if (out.back.size() <= static_cast<size_t>(level))
                        out.back.resize(static_cast<size_t>(level) + 1, 0.0);
                    out.back[static_cast<size_t>(level)] = won;
                } else {
                    out.exits[run->offset + static_cast<size_t>(k - run->first)] = won;
                }
            } else if (s >= climb_from) {
                next[s + shift] = won;
                next_lo = std::min(next_lo, s + shift);
                next_hi = std::max(next_hi, s + shift);
            } else {
                const long long i = r * s + cls + gain;
                end(i, s, won);
                if (g.table_limit_at(level, i)) {
                    limited += won;
                    if (i == g.start_index) limited_at_start += won;
                }
            }
        };

        // Downwards, run by run: within a run every slot's loss and win go the
        // same way, and the regular runs go to a kernel.
        long long s = hi;
        while (s >= lo) {
            long long bottom = lo;
            for (long long t : {goal_from, leave_from, stay_from, climb_from, return_slot, return_slot + 1})
                if (t <= s) bottom = std::max(bottom, t);
            const bool stays = s >= stay_from, climbs = s >= climb_from, leaves = s >= leave_from;
            std::optional<Win> win;
            if (leaves && s < goal_from && s != return_slot && stays) win = Win::leave;
            if (!leaves && climbs) win = Win::climb;
            if (!win) {
                for (; s >= bottom; --s) visit(s);
                continue;
            }
            Span span{cur, s, bottom, prune};
            span.stride = r;
            if (stays) {
                span.down = down;
            } else {
                span.ends = finals + (r * s + cls - lv.down);
                mark(r * bottom + cls - lv.down, r * s + cls - lv.down + r);
            }
            if (*win == Win::climb) {
                span.next = next;
                span.shift = shift;
            } else {
                span.exits = out.exits.data() + run->offset + (r * s + to_high - run->first);
            }
            SpanSums sums;
            std::copy(std::begin(ended_here_), std::end(ended_here_), sums.ended);
            s = sweep_span(kernel, stays ? Loss::stay : Loss::end, *win, span, lo, sums);
            std::copy(std::begin(sums.ended), std::end(sums.ended), ended_here_);
            mass += sums.mass;
            pruned += sums.pruned;
            states += sums.states;
            if (*win == Win::climb && sums.states > 0) {
                next_lo = std::min(next_lo, sums.lowest + shift);
                next_hi = std::max(next_hi, sums.highest + shift);
            }
        }

        if (run) trim(out);
        const double ended = (ended_here_[0] + ended_here_[1]) + (ended_here_[2] + ended_here_[3]);
        if (ended > 0) {
            end_by_level_[static_cast<size_t>(level)] = ended;
            top_ended_ = level;
        }
        spins += mass;
        staked += mass * static_cast<double>(lv.stake);
        std::swap(cur, next);
        lo = next_lo;
        hi = next_hi;
        cls = next_cls;
    }
    // Both level arrays are all zero again.
    out.spins = spins;
    out.staked = staked;
    out.pruned = pruned;
    out.limited = limited;
    out.limited_at_start = limited_at_start;
    out.states = states;
    finish(out);
    return true;
}

// The level's exits without the places no mass reached at either end (a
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
    const auto skipped = first - begin;
    std::copy(first, last, begin);
    run.first += skipped;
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
        for (long long j = 0; j < e.count; ++j)
            if (out.exits[e.offset + static_cast<size_t>(j)] != 0) reach_[static_cast<size_t>(e.first + j)] = 1;
        widest = std::max(widest, e.first + e.count - 1);
    }
    for (long long k = 0; k <= widest; ++k) {
        if (!reach_[static_cast<size_t>(k)]) continue;
        out.reaches.push_back(k);
        reach_[static_cast<size_t>(k)] = 0;
    }
}

}  // namespace zellmar::exact
