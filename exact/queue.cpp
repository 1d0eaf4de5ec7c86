// The solve's one queue: every chain it was given, and the series of those
// that grew large, taken up by the calling thread and a pool of native ones.
//
// A chain starts on one thread, series after series (sweep, then combine). Once
// it has carried Options::serial_states states it is spread out: its series are
// swept on any thread, highest priority to the lowest high, and combined in
// rising order of the high by whichever thread finds the next one swept. A
// high is swept once some swept series reaches it, so sweeps run ahead of the
// combine; what they send is only used once the combine gets there.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "exact/combine.hpp"
#include "exact/pool.hpp"

namespace zellmar::exact {
namespace {

using Clock = std::chrono::steady_clock;
// How often the calling thread reports and lets Ctrl-C in.
constexpr auto watch_every = std::chrono::milliseconds(50);
constexpr auto idle_wait = std::chrono::milliseconds(10);

// What the solve's buffers hold, and the most they held at once.
class Memory {
public:
    void change(long long delta) {
        const long long now = live_.fetch_add(delta) + delta;
        long long peak = peak_.load();
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
    }
    long long peak() const { return peak_.load(); }

private:
    std::atomic<long long> live_{0}, peak_{0};
};

// Bytes of one buffer owner as last counted.
struct Counted {
    long long bytes = 0;
    template <class T>
    void count(const T& owner, Memory& memory) {
        const long long now = owner.bytes();
        memory.change(now - bytes);
        bytes = now;
    }
    void drop(Memory& memory) {
        memory.change(-bytes);
        bytes = 0;
    }
};

struct Owned {
    SeriesResult result;
    Counted counted;
};

enum class Mode { waiting, whole, spread, done };

struct Job {
    const Problem* problem = nullptr;
    std::unique_ptr<ChainState> chain;
    Counted counted;
    Outcome outcome;
    Mode mode = Mode::waiting;
    double weight = 0;
    std::atomic<double> share{0};
    // Spread out, under the queue's lock:
    long long reached_from = 0;
    std::vector<char> reached;                 // highs that a swept series reaches, from reached_from
    std::set<long long> sweepable;             // reached, not taken yet
    std::set<long long> running;               // being swept
    std::map<long long, Owned*> swept;         // waiting for the combine
    long long need = 0;                        // the high the combine takes next
    bool combining = false;
};

// A rough measure of a chain's size, only to take the large ones up first:
// the balances between the loss limit and the goal, cubed.
double weight_of(const Problem& p) {
    const Ladder& l = p.ladder;
    if (l.top() < 1) return 0;
    const double span = static_cast<double>(l.goal - l.rungs[1].floor + l.rungs[1].stake) / static_cast<double>(l.step);
    return span > 0 ? span * span * span : 0;
}

class Queue {
public:
    Queue(const std::vector<Problem>& problems, const Options& options, const Watch& watch)
        : options_(options), watch_(watch), limit_(2 * std::max(1, options.threads) + 2) {
        for (const Problem& p : problems) {
            auto job = std::make_unique<Job>();
            job->problem = &p;
            job->weight = weight_of(p);
            order_.push_back(job.get());
            jobs_.push_back(std::move(job));
        }
        std::stable_sort(order_.begin(), order_.end(), [](const Job* a, const Job* b) { return a->weight > b->weight; });
    }

    ~Queue() {
        {
            std::lock_guard<std::mutex> hold(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        pool_.reset();
    }

    Solved run() {
        if (options_.threads > 1 && jobs_.size() > 1) {
            std::lock_guard<std::mutex> hold(mu_);
            start_pool();
        }
        work(true);
        {
            std::lock_guard<std::mutex> hold(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        pool_.reset();
        if (error_) std::rethrow_exception(error_);
        Solved solved;
        for (auto& job : jobs_) solved.outcomes.push_back(std::move(job->outcome));
        solved.peak_bytes = memory_.peak();
        return solved;
    }

private:
    using Lock = std::unique_lock<std::mutex>;
    struct Task {
        enum Kind { none, sweep, combine, whole } kind = none;
        Job* job = nullptr;
        long long high = 0;
    };

    void start_pool() {
        if (!pool_) pool_.emplace(options_.threads - 1, [this] { worker(); });
    }

    void worker() {
        try {
            work(false);
        } catch (...) {
            std::lock_guard<std::mutex> hold(mu_);
            if (!error_) error_ = std::current_exception();
            stop_ = true;
            cv_.notify_all();
        }
    }

    void work(bool caller) {
        Sweeper sweeper;
        Owned own;  // the series of a chain this thread runs alone
        Counted counted;
        Lock lock(mu_);
        while (!stop_) {
            if (caller) {
                lock.unlock();
                check_in();
                lock.lock();
                if (stop_) break;
            }
            const Task task = pick();
            if (task.kind == Task::none) {
                if (all_done()) break;
                if (caller)
                    cv_.wait_for(lock, idle_wait);
                else
                    cv_.wait(lock);
                continue;
            }
            if (task.kind == Task::sweep) sweep(*task.job, task.high, sweeper, caller, lock);
            if (task.kind == Task::combine) combine(*task.job, lock);
            if (task.kind == Task::whole) whole(*task.job, sweeper, own, caller, lock);
            counted.count(sweeper, memory_);
        }
        lock.unlock();
        counted.drop(memory_);
        own.counted.drop(memory_);
    }

    // Under the lock: a combine that can go on first (it frees results), then
    // the lowest high of the largest spread chain, then a chain of its own.
    Task pick() {
        for (Job* j : order_)
            if (j->mode == Mode::spread && !j->combining && j->swept.count(j->need)) return {Task::combine, j, j->need};
        for (Job* j : order_) {
            if (j->mode != Mode::spread || j->sweepable.empty()) continue;
            const long long high = *j->sweepable.begin();
            // Past the limit only a high below all those held: without it the
            // combine could wait for a series that no thread may take.
            const bool lowest = (j->running.empty() || high < *j->running.begin()) &&
                                (j->swept.empty() || high < j->swept.begin()->first);
            if (in_flight_ < limit_ || lowest) return {Task::sweep, j, high};
        }
        for (Job* j : order_)
            if (j->mode == Mode::waiting) return {Task::whole, j};
        return {};
    }

    bool all_done() const {
        for (const auto& j : jobs_)
            if (j->mode != Mode::done) return false;
        return true;
    }

    bool go_on(bool caller) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (caller) check_in();
        return true;
    }

    // The calling thread only: reports, and lets Ctrl-C stop the solve (the watch throws).
    void check_in() {
        const auto now = Clock::now();
        if (watched_ && now - last_watch_ < watch_every) return;
        watched_ = true;
        last_watch_ = now;
        if (!watch_) return;
        double done = 0;
        for (const auto& j : jobs_) done += j->share.load(std::memory_order_relaxed);
        watch_(jobs_.empty() ? 1.0 : done / static_cast<double>(jobs_.size()));
    }

    Owned* acquire() {
        ++in_flight_;
        if (free_.empty()) {
            owned_.push_back(std::make_unique<Owned>());
            return owned_.back().get();
        }
        Owned* o = free_.back();
        free_.pop_back();
        return o;
    }

    void recycle(Owned* o) {
        --in_flight_;
        free_.push_back(o);
    }

    void sweep(Job& job, long long high, Sweeper& sweeper, bool caller, Lock& lock) {
        job.sweepable.erase(high);
        job.running.insert(high);
        Owned* o = acquire();
        const Geometry& geometry = job.chain->geometry();
        lock.unlock();
        const bool swept = sweeper.sweep(geometry, {high, high, 1, true}, options_.prune, options_.kernel, o->result,
                                         [&] { return go_on(caller); });
        o->counted.count(o->result, memory_);
        lock.lock();
        job.running.erase(high);
        if (!swept) {
            recycle(o);
            return;
        }
        publish(job, o);
        retire(job);
        cv_.notify_all();
    }

    // Under the lock: the highs the series reaches may now be swept; its
    // result waits for the combine unless the combine is past it.
    void publish(Job& job, Owned* o) {
        const SeriesResult& r = o->result;
        for (long long k : r.reaches) {
            const long long high = r.at.high + k;
            const auto i = static_cast<size_t>(high - job.reached_from);
            if (i >= job.reached.size() || job.reached[i]) continue;
            job.reached[i] = 1;
            if (job.mode == Mode::spread) job.sweepable.insert(high);
        }
        if (job.mode != Mode::spread || r.at.high < job.need)
            recycle(o);
        else
            job.swept[r.at.high] = o;
    }

    void combine(Job& job, Lock& lock) {
        job.combining = true;
        auto node = job.swept.extract(job.need);
        Owned* o = node.mapped();
        lock.unlock();
        const std::optional<SeriesStart> next = job.chain->combine(o->result);
        job.counted.count(*job.chain, memory_);
        lock.lock();
        recycle(o);
        job.combining = false;
        combined(job, next);
        cv_.notify_all();
    }

    // Under the lock, after a spread chain's combine.
    void combined(Job& job, const std::optional<SeriesStart>& next) {
        if (next) {
            job.need = next->high;
            job.share = job.chain->share(job.need);
            while (!job.swept.empty() && job.swept.begin()->first < job.need) {
                recycle(job.swept.begin()->second);
                job.swept.erase(job.swept.begin());
            }
            return;
        }
        job.outcome = job.chain->outcome();
        job.mode = Mode::done;
        job.share = 1.0;
        for (auto& [high, o] : job.swept) recycle(o);
        job.swept.clear();
        job.sweepable.clear();
        retire(job);
    }

    // A finished chain's buffers go once no sweep of it runs any more.
    void retire(Job& job) {
        if (job.mode != Mode::done || !job.running.empty() || job.combining || !job.chain) return;
        job.chain.reset();
        job.counted.drop(memory_);
    }

    void whole(Job& job, Sweeper& sweeper, Owned& own, bool caller, Lock& lock) {
        job.mode = Mode::whole;
        lock.unlock();
        job.chain = std::make_unique<ChainState>(*job.problem, options_);
        ChainState& chain = *job.chain;
        std::optional<SeriesStart> next = chain.first();
        while (next) {
            if (!sweeper.sweep(chain.geometry(), *next, options_.prune, options_.kernel, own.result,
                               [&] { return go_on(caller); })) {
                lock.lock();
                return;
            }
            own.counted.count(own.result, memory_);
            next = chain.combine(own.result);
            job.counted.count(chain, memory_);
            job.share = next ? chain.share(next->high) : 1.0;
            if (next && options_.threads > 1 && chain.states() >= options_.serial_states) {
                lock.lock();
                spread(job, *next, caller);
                return;
            }
        }
        job.outcome = chain.outcome();
        lock.lock();
        job.mode = Mode::done;
        job.share = 1.0;
        retire(job);
        cv_.notify_all();
    }

    // Under the lock: the chain's series go to every thread from `next` on.
    void spread(Job& job, const SeriesStart& next, bool caller) {
        const ChainState& chain = *job.chain;
        job.mode = Mode::spread;
        job.need = next.high;
        job.reached_from = next.high;
        job.reached.assign(static_cast<size_t>(chain.geometry().goal_index - next.high + 1), 0);
        for (long long high : chain.pending(next.high)) {
            job.reached[static_cast<size_t>(high - job.reached_from)] = 1;
            job.sweepable.insert(high);
        }
        if (caller) start_pool();
        cv_.notify_all();
    }

    const Options& options_;
    const Watch& watch_;
    std::vector<std::unique_ptr<Job>> jobs_;  // in the problems' order
    std::vector<Job*> order_;                 // the largest first
    std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
    std::vector<std::unique_ptr<Owned>> owned_;
    std::vector<Owned*> free_;
    int in_flight_ = 0;
    const int limit_;  // results held at once, unless a lower high is due
    Memory memory_;
    bool watched_ = false;
    Clock::time_point last_watch_;
    std::optional<Pool> pool_;  // last, so that it is joined before the rest goes
};

}  // namespace

Solved solve(const std::vector<Problem>& problems, const Options& options, const Watch& watch) {
    Queue queue(problems, options, watch);
    return queue.run();
}

}  // namespace zellmar::exact
