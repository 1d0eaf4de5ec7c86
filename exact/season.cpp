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

namespace {

// The walk's lattice, bankroll start + i * g, and each class's profits in steps of g.
struct Lattice {
    long long g = 0;
    std::vector<Profits> steps;  // per class
    long long dmin = 0, dmax = 0;
};

Lattice lattice_of(const std::vector<Class>& classes) {
    Lattice l;
    for (const Class& c : classes)
        for (const auto& [d, q] : c.profit) l.g = std::gcd(l.g, std::llabs(d));
    if (l.g == 0) l.g = 1;
    l.steps.resize(classes.size());
    for (size_t c = 0; c < classes.size(); ++c)
        for (const auto& [d, q] : classes[c].profit) {
            l.steps[c].push_back({d / l.g, q});
            l.dmin = std::min(l.dmin, d / l.g);
            l.dmax = std::max(l.dmax, d / l.g);
        }
    return l;
}

// The class of each bankroll of the lattice, found once by the shape of its own ladder.
class ClassMap {
public:
    ClassMap(const Session& session, const std::vector<Class>& classes) : shaper_(session), classes_(classes) {}
    // The class of lattice place i, a bankroll of `cents`; -1: none.
    int of(long long i, long long cents);

private:
    Shaper shaper_;
    const std::vector<Class>& classes_;
    long long lo_ = 0;
    std::vector<int> at_;  // by place from lo_; -1 not yet looked at
};

int ClassMap::of(long long i, long long cents) {
    if (at_.empty()) {
        lo_ = i;
        at_.assign(1, -1);
    } else if (i < lo_) {
        const long long grow = std::max(lo_ - i, static_cast<long long>(at_.size()));
        at_.insert(at_.begin(), static_cast<size_t>(grow), -1);
        lo_ -= grow;
    } else if (i >= lo_ + static_cast<long long>(at_.size())) {
        const long long size = static_cast<long long>(at_.size());
        at_.resize(static_cast<size_t>(std::max(i - lo_ + 1, 2 * size)), -1);
    }
    int& at = at_[static_cast<size_t>(i - lo_)];
    if (at >= 0) return at;
    const Shape shape = shaper_.shape(cents);
    for (size_t c = 0; c < classes_.size(); ++c)
        if (classes_[c].shape == shape) return at = static_cast<int>(c);
    return -1;
}

using Buckets = std::vector<std::vector<double>>;

// The walk session after session. Its state: the mass of each bankroll still
// playing, by the bucket of its lowest so far, over places [lo_, lo_ + width_).
class Walker {
public:
    Walker(const Walk& w, const std::vector<Class>& classes);
    Outcome run(const Watch& watch);

private:
    long long cents(long long i) const { return start_ + i * lat_.g; }
    size_t bucket_of(long long c) const;
    double held(long long j) const;  // the mass at place lo_ + j, all buckets
    std::vector<long long> quantiles() const;
    bool classify(std::vector<int>& cls);
    void play(const std::vector<int>& cls);
    Buckets step(const std::vector<int>& cls, const std::vector<size_t>& live, long long out_lo,
                 long long out_width) const;
    Buckets fold(const Buckets& stepped, const std::vector<size_t>& live, long long out_lo, long long out_width);
    void keep_held(Buckets& next, long long out_lo, long long out_width);
    void finish();

    const Walk& w_;
    const std::vector<Class>& classes_;
    const long long start_;
    const Lattice lat_;
    const size_t buckets_;
    ClassMap map_;
    Outcome out_;
    long long lo_ = 0, width_ = 1;
    Buckets playing_;
    Dense ended_;
    std::vector<double> low_mass_;
};

Walker::Walker(const Walk& w, const std::vector<Class>& classes)
    : w_(w),
      classes_(classes),
      start_(to_cents(w.session.initial_balance)),
      lat_(lattice_of(classes)),
      buckets_(w.lows.size() + 1),
      map_(w.session, classes),
      playing_(buckets_),
      low_mass_(buckets_, 0.0) {
    playing_[bucket_of(start_)].assign(1, 1.0);
    out_.class_played.assign(classes.size(), 0.0);
    out_.widest = 1;
}

size_t Walker::bucket_of(long long c) const {
    size_t k = 0;
    while (k < w_.lows.size() && c <= w_.lows[k]) ++k;
    return k;
}

double Walker::held(long long j) const {
    double m = 0;
    for (const auto& b : playing_)
        if (!b.empty()) m += b[static_cast<size_t>(j)];
    return m;
}

std::vector<long long> Walker::quantiles() const {
    std::vector<long long> q;
    double cum = 0;
    size_t next = 0;
    const auto pass = [&](long long i, double m) {
        cum += m;
        while (next < w_.levels.size() && cum >= w_.levels[next]) {
            q.push_back(cents(i));
            ++next;
        }
    };
    for (long long i = ended_.lo; i < ended_.hi(); ++i) pass(i, ended_.mass[static_cast<size_t>(i - ended_.lo)]);
    for (long long j = 0; j < width_; ++j) pass(lo_ + j, held(j));
    // What the pruning dropped leaves the top levels at the highest bankroll held.
    while (q.size() < w_.levels.size()) q.push_back(width_ > 0 ? cents(lo_ + width_ - 1) : cents(ended_.hi() - 1));
    return q;
}

Outcome Walker::run(const Watch& watch) {
    out_.quantiles.push_back(quantiles());
    for (long long n = 0; n < w_.sessions; ++n) {
        std::vector<int> cls(static_cast<size_t>(width_));
        const bool any_live = classify(cls);
        if (!out_.unknown.empty()) return std::move(out_);
        if (!any_live) {
            out_.playing.resize(static_cast<size_t>(w_.sessions), 0.0);
            out_.ending.resize(static_cast<size_t>(w_.sessions), 0.0);
            for (; n < w_.sessions; ++n) out_.quantiles.push_back(out_.quantiles.back());
            break;
        }
        play(cls);
        out_.quantiles.push_back(quantiles());
        if (watch) watch(static_cast<double>(n + 1) / static_cast<double>(w_.sessions));
    }
    finish();
    return std::move(out_);
}

// Which class plays each bankroll held (-2: none held there); a bankroll of no
// class is told in out_.unknown and stops the walk. False when none is held.
bool Walker::classify(std::vector<int>& cls) {
    bool any_live = false;
    for (long long j = 0; j < width_; ++j) {
        const double m = held(j);
        if (m == 0) {
            cls[static_cast<size_t>(j)] = -2;
            continue;
        }
        any_live = true;
        const int c = map_.of(lo_ + j, cents(lo_ + j));
        if (c < 0) {
            out_.unknown.push_back(cents(lo_ + j));
            continue;
        }
        cls[static_cast<size_t>(j)] = c;
        out_.class_played[static_cast<size_t>(c)] += m;
    }
    return any_live;
}

// One session: each bucket stepped by the profit laws, then folded into the next state.
void Walker::play(const std::vector<int>& cls) {
    const long long out_lo = lo_ + lat_.dmin, out_width = width_ + lat_.dmax - lat_.dmin;
    std::vector<size_t> live;
    for (size_t k = 0; k < buckets_; ++k)
        if (!playing_[k].empty()) live.push_back(k);
    const Buckets stepped = step(cls, live, out_lo, out_width);
    Buckets next = fold(stepped, live, out_lo, out_width);
    keep_held(next, out_lo, out_width);
    out_.widest = std::max(out_.widest, width_);
}

// One class for every bankroll held, as is usual: no bankroll need be masked; else -1.
int sole_class(const std::vector<int>& cls) {
    int sole = -1;
    for (int c : cls) {
        if (c == -2) continue;
        if (sole == -1)
            sole = c;
        else if (c != sole)
            return -1;
    }
    return sole;
}

// Each bucket's step apart, the buckets side by side on the threads.
Buckets Walker::step(const std::vector<int>& cls, const std::vector<size_t>& live, long long out_lo,
                     long long out_width) const {
    const int sole = sole_class(cls);
    Buckets stepped(buckets_);
    const int team = std::max(1, std::min<int>(w_.threads, static_cast<int>(live.size())));
    const int inner = std::max(1, w_.threads / team);
    const auto step_bucket = [&](size_t k) {
        std::vector<double>& into = stepped[k];
        into.assign(static_cast<size_t>(out_width), 0.0);
        if (sole >= 0) {
            convolve(playing_[k], lo_, lat_.steps[static_cast<size_t>(sole)], into, out_lo, inner);
            return;
        }
        for (size_t c = 0; c < classes_.size(); ++c) {
            std::vector<double> in(playing_[k]);
            bool any = false;
            for (long long j = 0; j < width_; ++j) {
                if (cls[static_cast<size_t>(j)] != static_cast<int>(c))
                    in[static_cast<size_t>(j)] = 0;
                else
                    any = any || in[static_cast<size_t>(j)] != 0;
            }
            if (any) convolve(in, lo_, lat_.steps[c], into, out_lo, inner);
        }
    };
    const double work =
        static_cast<double>(width_) * static_cast<double>(lat_.dmax - lat_.dmin + 1) * static_cast<double>(live.size());
    if (team == 1 || work < threaded_work) {
        for (size_t k : live) step_bucket(k);
        return stepped;
    }
    std::atomic<size_t> next_bucket{0};
    const auto worker = [&] {
        for (size_t t; (t = next_bucket++) < live.size();) step_bucket(live[t]);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < team; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    return stepped;
}

// The stepped buckets folded in in order: below the least bankroll that funds a
// session the season ends, below the prune the mass is dropped, else it plays
// on in the bucket of its lowest so far.
Buckets Walker::fold(const Buckets& stepped, const std::vector<size_t>& live, long long out_lo, long long out_width) {
    Buckets next(buckets_);
    double played = 0, ends = 0;
    for (size_t k : live) {
        for (double m : playing_[k]) played += m;
        for (long long j = 0; j < out_width; ++j) {
            const double m = stepped[k][static_cast<size_t>(j)];
            if (m == 0) continue;
            const long long c = cents(out_lo + j);
            const size_t nb = std::max(k, bucket_of(c));
            if (c < w_.fund) {
                ended_.add(out_lo + j, m);
                low_mass_[nb] += m;
                ends += m;
            } else if (m < w_.prune) {
                out_.dropped += m;
            } else {
                auto& b = next[nb];
                if (b.empty()) b.assign(static_cast<size_t>(out_width), 0.0);
                b[static_cast<size_t>(j)] += m;
            }
        }
    }
    out_.playing.push_back(played);
    out_.ending.push_back(ends);
    return next;
}

// The next state, on the range of places that holds mass.
void Walker::keep_held(Buckets& next, long long out_lo, long long out_width) {
    long long first = out_width, last = -1;
    for (const auto& b : next) {
        if (b.empty()) continue;
        for (long long j = 0; j < out_width; ++j)
            if (b[static_cast<size_t>(j)] != 0) {
                first = std::min(first, j);
                break;
            }
        for (long long j = out_width - 1; j >= 0; --j)
            if (b[static_cast<size_t>(j)] != 0) {
                last = std::max(last, j);
                break;
            }
    }
    width_ = last >= first ? last - first + 1 : 0;
    lo_ = out_lo + (width_ ? first : 0);
    for (auto& b : next) {
        if (b.empty()) continue;
        if (width_ == 0) {
            b.clear();
            continue;
        }
        b = std::vector<double>(b.begin() + first, b.begin() + first + width_);
    }
    playing_ = std::move(next);
}

// The final law, the ended and the still playing together, and the law of the lowest bankroll.
void Walker::finish() {
    Dense finals = ended_;
    for (size_t k = 0; k < buckets_; ++k) {
        if (playing_[k].empty()) continue;
        for (long long j = 0; j < width_; ++j) {
            const double m = playing_[k][static_cast<size_t>(j)];
            if (m == 0) continue;
            finals.add(lo_ + j, m);
            low_mass_[k] += m;
        }
    }
    for (long long i = finals.lo; i < finals.hi(); ++i) {
        const double m = finals.mass[static_cast<size_t>(i - finals.lo)];
        if (m != 0) out_.final_law.push_back({cents(i), m});
    }
    // P(lowest <= lows[t]): the mass whose lowest passed threshold t or a lower one.
    out_.lowest.assign(w_.lows.size(), 0.0);
    double tail = 0;
    for (size_t k = buckets_; k-- > 1;) {
        tail += low_mass_[k];
        out_.lowest[k - 1] = tail;
    }
}

}  // namespace

Outcome walk(const Walk& w, const std::vector<Class>& classes, const Watch& watch) {
    return Walker(w, classes).run(watch);
}

}  // namespace zellmar::exact::season
