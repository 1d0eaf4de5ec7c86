#include "exact/season.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "exact/chain.hpp"

namespace zellmar::exact::season {
namespace {

// Below this much work (bankrolls x profits) a session's convolution stays on one thread.
constexpr double threaded_work = 4e6;

// Mass over a range of indices [lo, lo + size), grown on demand.
struct Dense {
    long long lo = 0;
    std::vector<double> mass;

    long long hi() const { return lo + static_cast<long long>(mass.size()); }  // one past the last
    void cover(long long i) {
        if (mass.empty()) {
            lo = i;
            mass.assign(1, 0.0);
            return;
        }
        if (i < lo) {
            const long long grow = std::max(lo - i, static_cast<long long>(mass.size()));
            mass.insert(mass.begin(), static_cast<size_t>(grow), 0.0);
            lo -= grow;
        } else if (i >= hi()) {
            mass.resize(static_cast<size_t>(std::max(i - lo + 1, 2 * static_cast<long long>(mass.size()))), 0.0);
        }
    }
    void add(long long i, double m) {
        cover(i);
        mass[static_cast<size_t>(i - lo)] += m;
    }
};

// out[j] += q * in[j - d] for every profit (d, q), in the profits' order, for j in [from, to):
// each j sums in the same order whatever the split, so the walk is the same on any number of threads.
using Profits = std::vector<std::pair<long long, double>>;

void convolve_range(const std::vector<double>& in, long long in_lo, const Profits& profit, std::vector<double>& out,
                    long long out_lo, long long from, long long to) {
    const long long in_hi = in_lo + static_cast<long long>(in.size());
    for (const auto& [d, q] : profit) {
        const long long a = std::max(from, in_lo + d), b = std::min(to, in_hi + d);
        double* o = out.data() + (a - out_lo);
        const double* x = in.data() + (a - d - in_lo);
        for (long long j = 0; j < b - a; ++j) o[j] += q * x[j];
    }
}

void convolve(const std::vector<double>& in, long long in_lo, const Profits& profit, std::vector<double>& out,
              long long out_lo, int threads) {
    const long long n = static_cast<long long>(out.size());
    const double work = static_cast<double>(in.size()) * static_cast<double>(profit.size());
    const int parts = work < threaded_work ? 1 : std::max(1, std::min<int>(threads, static_cast<int>(n / 4096) + 1));
    if (parts == 1) {
        convolve_range(in, in_lo, profit, out, out_lo, out_lo, out_lo + n);
        return;
    }
    std::vector<std::thread> team;
    team.reserve(static_cast<size_t>(parts - 1));
    const auto part = [&](int k) {
        const long long from = out_lo + n * k / parts, to = out_lo + n * (k + 1) / parts;
        convolve_range(in, in_lo, profit, out, out_lo, from, to);
    };
    for (int k = 1; k < parts; ++k) team.emplace_back(part, k);
    part(0);
    for (auto& t : team) t.join();
}

}  // namespace

Shaper::Shaper(const Session& session) : session_(session) {
    ladder_for(session);  // refuses what the chain refuses: a stake below a cent, amounts beyond cents, too large
}

const Shaper::Level& Shaper::level(size_t k) {
    while (levels_.size() <= k) {
        const double bet = stake_for(static_cast<long long>(levels_.size()) + 1, session_.base_unit);
        levels_.push_back({bet, to_cents(bet), 9 * to_cents(corner_stake(bet))});
    }
    return levels_[k];
}

Shape Shaper::shape(long long start_cents) {
    const double initial = round2(from_cents(start_cents));
    const long long start = to_cents(initial);
    const long long goal = CentsLadder::goal_for(initial, session_.goal);
    // The levels some balance below the goal could stake, as ladder_for() keeps them.
    std::vector<long long> rungs;
    long long step = 0;
    for (size_t k = 0;; ++k) {
        const Level& l = level(k);
        // A stake this large cannot be laid by a balance below the goal.
        const long long floor = l.bet < 1e13 ? CentsLadder::floor_for(initial, session_.max_loss, l.bet)
                                             : std::numeric_limits<long long>::max();
        if (floor >= goal) break;
        rungs.insert(rungs.end(), {l.stake, l.payout, floor});
        step = std::gcd(step, std::gcd(l.stake, l.payout));
    }
    if (step == 0) step = 1;
    // A session visits start + k * step only, so a line between two such balances acts as the next one up.
    const auto on_lattice = [&](long long line) {
        const long long off = line - start;
        const long long k = off >= 0 ? (off + step - 1) / step : -((-off) / step);
        return k * step;
    };
    Shape shape{step, on_lattice(goal)};
    for (size_t r = 0; r < rungs.size(); r += 3)
        shape.insert(shape.end(), {rungs[r], rungs[r + 1], on_lattice(rungs[r + 2])});
    return shape;
}

Shape shape_of(const Session& session) { return Shaper(session).shape(to_cents(session.initial_balance)); }

Outcome walk(const Walk& w, const std::vector<Class>& classes, const Watch& watch) {
    Outcome out;
    const long long start = to_cents(w.session.initial_balance);
    long long g = 0;
    for (const Class& c : classes)
        for (const auto& [d, q] : c.profit) g = std::gcd(g, std::llabs(d));
    if (g == 0) g = 1;
    // Bankroll start + i * g; a class's profits in steps of g.
    std::vector<std::vector<std::pair<long long, double>>> steps(classes.size());
    long long dmin = 0, dmax = 0;
    for (size_t c = 0; c < classes.size(); ++c)
        for (const auto& [d, q] : classes[c].profit) {
            steps[c].push_back({d / g, q});
            dmin = std::min(dmin, d / g);
            dmax = std::max(dmax, d / g);
        }
    const auto cents = [&](long long i) { return start + i * g; };
    const size_t buckets = w.lows.size() + 1;
    const auto bucket_of = [&](long long c) {
        size_t k = 0;
        while (k < w.lows.size() && c <= w.lows[k]) ++k;
        return k;
    };

    // The class of each bankroll, found once: -1 not yet looked at.
    Shaper shaper(w.session);
    long long known_lo = 0;
    std::vector<int> class_at;
    const auto class_of = [&](long long i) -> int {
        if (class_at.empty()) {
            known_lo = i;
            class_at.assign(1, -1);
        } else if (i < known_lo) {
            const long long grow = std::max(known_lo - i, static_cast<long long>(class_at.size()));
            class_at.insert(class_at.begin(), static_cast<size_t>(grow), -1);
            known_lo -= grow;
        } else if (i >= known_lo + static_cast<long long>(class_at.size())) {
            const long long size = static_cast<long long>(class_at.size());
            class_at.resize(static_cast<size_t>(std::max(i - known_lo + 1, 2 * size)), -1);
        }
        int& at = class_at[static_cast<size_t>(i - known_lo)];
        if (at >= 0) return at;
        const Shape shape = shaper.shape(cents(i));
        for (size_t c = 0; c < classes.size(); ++c)
            if (classes[c].shape == shape) return at = static_cast<int>(c);
        return -1;
    };

    // The walk's state: the mass of each bankroll still playing, by the bucket of its lowest so far.
    long long lo = 0;
    std::vector<std::vector<double>> playing(buckets);
    playing[bucket_of(start)].assign(1, 1.0);
    long long width = 1;
    Dense ended;
    std::vector<double> low_mass(buckets, 0.0);
    out.class_played.assign(classes.size(), 0.0);
    out.widest = 1;

    const auto quantiles = [&]() {
        std::vector<long long> q;
        double cum = 0;
        size_t next = 0;
        const auto pass = [&](long long i, double m) {
            cum += m;
            while (next < w.levels.size() && cum >= w.levels[next]) {
                q.push_back(cents(i));
                ++next;
            }
        };
        for (long long i = ended.lo; i < ended.hi(); ++i) pass(i, ended.mass[static_cast<size_t>(i - ended.lo)]);
        for (long long j = 0; j < width; ++j) {
            double m = 0;
            for (const auto& b : playing) if (!b.empty()) m += b[static_cast<size_t>(j)];
            pass(lo + j, m);
        }
        // What the pruning dropped leaves the top levels at the highest bankroll held.
        while (q.size() < w.levels.size()) q.push_back(width > 0 ? cents(lo + width - 1) : cents(ended.hi() - 1));
        return q;
    };
    out.quantiles.push_back(quantiles());

    for (long long n = 0; n < w.sessions; ++n) {
        // Which class plays each bankroll; a bankroll of no class stops the walk.
        std::vector<int> cls(static_cast<size_t>(width));
        bool any_live = false;
        for (long long j = 0; j < width; ++j) {
            double m = 0;
            for (const auto& b : playing) if (!b.empty()) m += b[static_cast<size_t>(j)];
            if (m == 0) {
                cls[static_cast<size_t>(j)] = -2;
                continue;
            }
            any_live = true;
            const int c = class_of(lo + j);
            if (c < 0) {
                out.unknown.push_back(cents(lo + j));
                continue;
            }
            cls[static_cast<size_t>(j)] = c;
            out.class_played[static_cast<size_t>(c)] += m;
        }
        if (!out.unknown.empty()) return out;
        // One class for every bankroll held, as is usual: no bankroll need be masked.
        int sole = -1;
        for (int c : cls) {
            if (c == -2) continue;
            if (sole == -1) sole = c;
            else if (c != sole) { sole = -3; break; }
        }
        if (sole == -3) sole = -1;
        if (!any_live) {
            out.playing.resize(static_cast<size_t>(w.sessions), 0.0);
            out.ending.resize(static_cast<size_t>(w.sessions), 0.0);
            for (; n < w.sessions; ++n) out.quantiles.push_back(out.quantiles.back());
            break;
        }
        const long long out_lo = lo + dmin, out_width = width + dmax - dmin;
        std::vector<std::vector<double>> next(buckets);
        double played = 0, ends = 0;
        // Each bucket's step apart, the buckets side by side on the threads, then folded in in order.
        std::vector<size_t> live;
        for (size_t k = 0; k < buckets; ++k)
            if (!playing[k].empty()) live.push_back(k);
        std::vector<std::vector<double>> stepped(buckets);
        const int team = std::max(1, std::min<int>(w.threads, static_cast<int>(live.size())));
        const int inner = std::max(1, w.threads / team);
        const auto step_bucket = [&](size_t k) {
            std::vector<double>& into = stepped[k];
            into.assign(static_cast<size_t>(out_width), 0.0);
            if (sole >= 0) {
                convolve(playing[k], lo, steps[static_cast<size_t>(sole)], into, out_lo, inner);
                return;
            }
            for (size_t c = 0; c < classes.size(); ++c) {
                std::vector<double> in(playing[k]);
                bool any = false;
                for (long long j = 0; j < width; ++j) {
                    if (cls[static_cast<size_t>(j)] != static_cast<int>(c)) in[static_cast<size_t>(j)] = 0;
                    else any = any || in[static_cast<size_t>(j)] != 0;
                }
                if (any) convolve(in, lo, steps[c], into, out_lo, inner);
            }
        };
        const double work = static_cast<double>(width) * static_cast<double>(dmax - dmin + 1) *
                            static_cast<double>(live.size());
        if (team == 1 || work < threaded_work) {
            for (size_t k : live) step_bucket(k);
        } else {
            std::atomic<size_t> next_bucket{0};
            const auto worker = [&] {
                for (size_t t; (t = next_bucket++) < live.size();) step_bucket(live[t]);
            };
            std::vector<std::thread> threads;
            for (int t = 1; t < team; ++t) threads.emplace_back(worker);
            worker();
            for (auto& t : threads) t.join();
        }
        for (size_t k : live) {
            for (double m : playing[k]) played += m;
            for (long long j = 0; j < out_width; ++j) {
                const double m = stepped[k][static_cast<size_t>(j)];
                if (m == 0) continue;
                const long long c = cents(out_lo + j);
                const size_t nb = std::max(k, bucket_of(c));
                if (c < w.fund) {
                    ended.add(out_lo + j, m);
                    low_mass[nb] += m;
                    ends += m;
                } else if (m < w.prune) {
                    out.dropped += m;
                } else {
                    auto& b = next[nb];
                    if (b.empty()) b.assign(static_cast<size_t>(out_width), 0.0);
                    b[static_cast<size_t>(j)] += m;
                }
            }
        }
        out.playing.push_back(played);
        out.ending.push_back(ends);
        // Keep the range that holds mass.
        long long first = out_width, last = -1;
        for (const auto& b : next) {
            if (b.empty()) continue;
            for (long long j = 0; j < out_width; ++j)
                if (b[static_cast<size_t>(j)] != 0) { first = std::min(first, j); break; }
            for (long long j = out_width - 1; j >= 0; --j)
                if (b[static_cast<size_t>(j)] != 0) { last = std::max(last, j); break; }
        }
        width = last >= first ? last - first + 1 : 0;
        lo = out_lo + (width ? first : 0);
        for (auto& b : next) {
            if (b.empty()) continue;
            if (width == 0) { b.clear(); continue; }
            b = std::vector<double>(b.begin() + first, b.begin() + first + width);
        }
        playing = std::move(next);
        out.widest = std::max(out.widest, width);
        out.quantiles.push_back(quantiles());
        if (watch) watch(static_cast<double>(n + 1) / static_cast<double>(w.sessions));
    }

    Dense finals = ended;
    for (size_t k = 0; k < buckets; ++k) {
        if (playing[k].empty()) continue;
        for (long long j = 0; j < width; ++j) {
            const double m = playing[k][static_cast<size_t>(j)];
            if (m == 0) continue;
            finals.add(lo + j, m);
            low_mass[k] += m;
        }
    }
    for (long long i = finals.lo; i < finals.hi(); ++i) {
        const double m = finals.mass[static_cast<size_t>(i - finals.lo)];
        if (m != 0) out.final_law.push_back({cents(i), m});
    }
    // P(lowest <= lows[t]): the mass whose lowest passed threshold t or a lower one.
    out.lowest.assign(w.lows.size(), 0.0);
    double tail = 0;
    for (size_t k = buckets; k-- > 1;) {
        tail += low_mass[k];
        out.lowest[k - 1] = tail;
    }
    return out;
}

}  // namespace zellmar::exact::season
