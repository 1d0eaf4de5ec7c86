// The solve's one queue: every chain it was given, and the series of those
// that grew large, taken up by the calling thread and a pool of native ones.
//
// A chain starts on one thread, series after series (sweep, then combine). Once
// it has carried Options::serial_states states it is spread out: its series are
// swept on any thread, highest priority to the lowest high, and combined in
// rising order of the high by whichever thread finds the next one swept. A
// high is swept once some swept series reaches it, so sweeps run ahead of the
// combine; what they send is only used once the combine gets there.
//
// Threads start only when there is work no thread is free for, never more than
// the cores (the caller is one of them), and only from the calling thread,
// outside the lock, so that Ctrl-C gets in between two starts. A thread with
// no task spins a moment on a count of changes (a series takes about as long
// as a sleep and a wake, and a contended wake is dear, under Wine above all),
// then sleeps until woken: each change that makes tasks wakes as many sleeping
// threads as it made tasks and no more, once its thread has let the lock go.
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
#include <system_error>

#include "exact/combine.hpp"
#include "exact/pool.hpp"
#include "exact/sweep.hpp"

namespace zellmar::exact {
namespace {

using Clock = std::chrono::steady_clock;
// How often the calling thread reports and lets Ctrl-C in.
constexpr auto watch_every = std::chrono::milliseconds(50);
constexpr auto idle_wait = std::chrono::milliseconds(10);
// A started thread that no wake reaches looks again after this (a safety net only).
constexpr auto worker_wait = std::chrono::milliseconds(50);
// How long a thread without a task looks for one before it sleeps. Only as
// many look as could take a task (the others sleep at once: spinning takes
// the cores from the threads at work, all the more on a machine others load).
constexpr auto spin_for = std::chrono::microseconds(200);
// A solve that ends within about one thread start stays on the calling thread:
// no thread starts before this long and before the calling thread has swept
// this many states (about as long again). The count, unlike the clock, gives a
// small plan the same answer on a slow build or a loaded machine.
constexpr auto grow_after = std::chrono::milliseconds(1);
constexpr long long grow_states = 100'000;

// Takes the queue's lock, trying a while before it blocks: it is held for a
// few set operations only, and a blocked wait costs a system call (under Wine,
// a round trip to its server), dearer than the wait itself.
void take(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 4000; ++i)
        if (lock.try_lock()) return;
    lock.lock();
}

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
    int combiner = -1;  // the thread that combines it, once there are threads enough to keep one for that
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
        : options_(options), watch_(watch), cap_(std::max(1, std::min(options.threads, machine_cores()))),
          limit_(2 * cap_ + 2) {
        for (const Problem& p : problems) {
            auto job = std::make_unique<Job>();
            job->problem = &p;
            job->weight = weight_of(p);
            order_.push_back(job.get());
            jobs_.push_back(std::move(job));
        }
        std::stable_sort(order_.begin(), order_.end(), [](const Job* a, const Job* b) { return a->weight > b->weight; });
        waiting_ = static_cast<long long>(jobs_.size());
        demand_ = waiting_;
    }

    ~Queue() {
        stop_all();
        pool_.reset();
    }

    Solved run() {
        began_ = Clock::now();
        work(true);
        stop_all();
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

    void stop_all() {
        {
            std::lock_guard<std::mutex> hold(mu_);
            stop_ = true;
        }
        wake_all();
    }

    // The calling thread only, without the lock: a thread for each task that no
    // thread is free for, up to the cores.
    void grow(Clock::time_point now) {
        if (grown_ || now - began_ < grow_after || carried_ < grow_states) return;
        while (idle_.load() + spinning_.load() + starting_.load() < demand_.load()) {
            if (!pool_) pool_.emplace([this] { worker(); });
            if (pool_->size() + 1 >= cap_) break;
            // No more than the combine keeps busy, the combining thread included:
            // one more only shares the cores and caches with them.
            if (pool_->size() + 1 >= useful_sweeps() + 2) return;
            starting_.fetch_add(1);
            bool started = false;
            try {
                if (options_.before_start) options_.before_start();
                started = pool_->add();
                if (started) threads_.fetch_add(1);
            } catch (const std::system_error&) {
                // Refused, as the pool itself takes it: the work runs on the threads there are.
            } catch (...) {
                starting_.fetch_sub(1);
                throw;
            }
            if (!started) {
                starting_.fetch_sub(1);
                grown_ = true;
                return;
            }
            report(Clock::now());
        }
        if (pool_ && pool_->size() + 1 >= cap_) grown_ = true;
    }

    void worker() {
        try {
            work(false);
        } catch (...) {
            std::lock_guard<std::mutex> hold(mu_);
            if (!error_) error_ = std::current_exception();
            stop_ = true;
            wake_all();
        }
    }

    // Under the lock, after a change that made up to `tasks` tasks: the work
    // waiting, and a wake owed to a sleeping thread for each new task.
    void made(long long tasks) {
        demand_.store(waiting_ + sweepable_);
        offered_.fetch_add(tasks);
        owed_ = std::max(0LL, std::min({owed_ + tasks, idle_.load(), room() - spinning_.load()}));
    }

    // Under the lock: threads that could take a task now, a combine included.
    long long room() const { return std::max(1, useful_sweeps() + 1 - sweeping_); }

    void wake_all() {
        cv_.notify_all();
        combiner_.notify_all();
        parked_.notify_all();
    }

    // Under the lock, when every chain is done: no thread waits any longer.
    void finish() {
        over_.store(true);
        wake_all();
    }

    // Lets the lock go, then wakes the threads owed.
    void release(Lock& lock) {
        const long long owed = owed_;
        owed_ = 0;
        lock.unlock();
        for (long long i = 0; i < owed; ++i) cv_.notify_one();
    }

    // Under the lock, without a task: spins a moment until it may claim one of
    // the tasks offered (one thread per task takes the lock, not all that
    // spin), then sleeps until a wake (or a while, should none come).
    void idle(Lock& lock, bool caller, int me) {
        if (combines(me)) {
            wait_to_combine(lock, caller);
            return;
        }
        offered_.store(0);  // none is left: pick() found none
        if (dedicated() && me > useful_sweeps() + 1) {
            // More threads than the combine keeps busy: this one is not woken for
            // tasks (each wake is a system call), only looks now and then.
            parked_.wait_for(lock, caller ? idle_wait : worker_wait);
            return;
        }
        if (spinning_.load() >= room()) {
            sleep(lock, caller);
            return;
        }
        spinning_.fetch_add(1);
        release(lock);
        bool claimed = false;
        const auto until = Clock::now() + spin_for;
        for (unsigned i = 1; !claimed; ++i) {
            long long offered = offered_.load(std::memory_order_relaxed);
            claimed = (offered > 0 && offered_.compare_exchange_weak(offered, offered - 1)) ||
                      stop_.load(std::memory_order_relaxed) || over_.load(std::memory_order_relaxed);
            if (!claimed && i % 256 == 0 && Clock::now() >= until) break;
        }
        take(lock);
        spinning_.fetch_sub(1);
        if (claimed || offered_.load() > 0 || stop_ || over_) return;
        sleep(lock, caller);
    }

    // A chain's combine stays on one thread once there are three or more and
    // the combine cannot keep up with them: its buffers then stay in that
    // core's cache, and the combine, which no other thread can run beside it,
    // waits for no wake. A cheap combine is left to any thread.
    bool dedicated() const {
        const int running = threads_.load();
        return running >= 3 && useful_sweeps() < running;
    }
    bool combines(int me) const {
        if (!dedicated()) return false;
        for (const Job* j : order_)
            if (j->mode == Mode::spread && j->combiner == me) return true;
        return false;
    }

    // Under the lock, for the combining thread with nothing due: spins until
    // a result is due, then sleeps until one is.
    void wait_to_combine(Lock& lock, bool caller) {
        const unsigned long long seen = due_.load();
        release(lock);
        bool changed = false;
        const auto until = Clock::now() + 5 * spin_for;
        for (unsigned i = 1; !changed; ++i) {
            changed = due_.load(std::memory_order_relaxed) != seen || stop_.load(std::memory_order_relaxed) ||
                      over_.load(std::memory_order_relaxed);
            if (!changed && i % 256 == 0 && Clock::now() >= until) break;
        }
        take(lock);
        if (changed || due_.load() != seen || stop_ || over_) return;
        ++combiners_asleep_;
        combiner_.wait_for(lock, caller ? idle_wait : worker_wait);
        --combiners_asleep_;
    }

    void sleep(Lock& lock, bool caller) {
        idle_.fetch_add(1);
        cv_.wait_for(lock, caller ? idle_wait : worker_wait);
        idle_.fetch_sub(1);
    }

    void work(bool caller) {
        const int me = caller ? 0 : next_id_.fetch_add(1);
        Sweeper sweeper;
        Owned own;  // the series of a chain this thread runs alone
        Counted counted;
        Lock lock(mu_, std::defer_lock);
        take(lock);
        if (!caller) starting_.fetch_sub(1);
        while (!stop_) {
            if (caller) {
                release(lock);
                check_in();
                take(lock);
                if (stop_) break;
            }
            const Task task = pick(me);
            if (task.kind == Task::none) {
                if (all_done()) break;
                idle(lock, caller, me);
                continue;
            }
            if (!caller && options_.before_task) options_.before_task();
            if (task.kind == Task::sweep) sweep(*task.job, task.high, sweeper, caller, lock);
            if (task.kind == Task::combine) combine(*task.job, me, lock);
            if (task.kind == Task::whole) whole(*task.job, sweeper, own, caller, lock);
            counted.count(sweeper, memory_);
        }
        release(lock);
        counted.drop(memory_);
        own.counted.drop(memory_);
    }

    // Under the lock: a combine that can go on first (it frees results), then
    // the lowest high of the largest spread chain, then a chain of its own.
    Task pick(int me) {
        const bool keep = dedicated();
        for (Job* j : order_)
            if (j->mode == Mode::spread && !j->combining && j->swept.count(j->need) &&
                (!keep || j->combiner < 0 || j->combiner == me))
                return {Task::combine, j, j->need};
        if (combines(me)) return {};  // nothing else, so that its combine never waits for it
        for (Job* j : order_) {
            if (j->mode != Mode::spread || j->sweepable.empty() || (keep && j->combiner == me)) continue;
            const long long high = *j->sweepable.begin();
            // Past the limit only a high below all those held: without it the
            // combine could wait for a series that no thread may take.
            const bool lowest = (j->running.empty() || high < *j->running.begin()) &&
                                (j->swept.empty() || high < j->swept.begin()->first);
            // Sweeps beyond what the combine takes in only hold results and
            // take the cores from it; the lowest high, which it waits for, goes.
            // A thread beyond those the combine keeps busy takes only that one:
            // whenever it takes others, it takes them from a thread whose caches hold them.
            const int useful = useful_sweeps();
            const bool parked = keep && me > useful + 1;
            if ((!parked && in_flight_ < std::min(limit_, 2 * useful + 2) && sweeping_ < useful) || lowest)
                return {Task::sweep, j, high};
        }
        for (Job* j : order_)
            if (j->mode == Mode::waiting) return {Task::whole, j};
        return {};
    }

    // Sweeps at once that keep the combine fed: as many as a series' sweep
    // takes combines, one more for the spread of their times, as measured so
    // far (more only slow the combine down: they share its caches and cores).
    int useful_sweeps() const {
        const long long combining = combine_ns_.load(std::memory_order_relaxed);
        if (combining < 250'000) return cap_;  // too little seen yet
        const double sweeps = static_cast<double>(sweep_ns_.load(std::memory_order_relaxed)) /
                              static_cast<double>(combining);
        return sweeps + 1 >= cap_ ? cap_ : std::max(2, static_cast<int>(sweeps) + 1);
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

    // The calling thread only: starts threads for work waiting, reports, and
    // lets Ctrl-C stop the solve (the watch throws).
    void check_in() {
        const auto now = Clock::now();
        grow(now);
        report(now);
    }

    void report(Clock::time_point now) {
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
        --sweepable_;
        job.running.insert(high);
        ++sweeping_;
        Owned* o = acquire();
        const Geometry& geometry = job.chain->geometry();
        release(lock);
        const auto t0 = Clock::now();
        const bool swept = sweeper.sweep(geometry, {high, high, 1, true}, options_.prune, options_.kernel, o->result,
                                         [&] { return go_on(caller); });
        sweep_ns_ += (Clock::now() - t0).count();
        o->counted.count(o->result, memory_);
        take(lock);
        job.running.erase(high);
        --sweeping_;
        if (!swept) {
            recycle(o);
            return;
        }
        const long long before = sweepable_;
        const bool due = publish(job, o);
        retire(job);
        // The new highs, the combine it lets go on, and a sweep that waited for
        // room, less the task this thread takes next itself.
        made(sweepable_ - before + (due ? 1 : 0));
    }

    // Under the lock: the highs the series reaches may now be swept; its
    // result waits for the combine unless the combine is past it. True when
    // the combine may take it now.
    bool publish(Job& job, Owned* o) {
        const SeriesResult& r = o->result;
        for (long long k : r.reaches) {
            const long long high = r.at.high + k;
            const auto i = static_cast<size_t>(high - job.reached_from);
            if (i >= job.reached.size() || job.reached[i]) continue;
            job.reached[i] = 1;
            if (job.mode == Mode::spread && job.sweepable.insert(high).second) ++sweepable_;
        }
        if (job.mode != Mode::spread || r.at.high < job.need) {
            recycle(o);
            return false;
        }
        job.swept[r.at.high] = o;
        if (r.at.high != job.need || job.combining) return false;
        due_.fetch_add(1);
        if (combiners_asleep_ > 0) combiner_.notify_all();
        return true;
    }

    void combine(Job& job, int me, Lock& lock) {
        job.combining = true;
        if (job.combiner < 0 && dedicated()) job.combiner = me;
        auto node = job.swept.extract(job.need);
        Owned* o = node.mapped();
        release(lock);
        const auto t0 = Clock::now();
        const std::optional<SeriesStart> next = job.chain->combine(o->result);
        combine_ns_ += (Clock::now() - t0).count();
        job.counted.count(*job.chain, memory_);
        take(lock);
        recycle(o);
        job.combining = false;
        combined(job, next);
        if (job.mode == Mode::done && all_done())
            finish();
        else
            // The next combine, and room for a sweep, which this thread takes
            // itself unless it keeps to the combine.
            made((job.swept.count(job.need) ? 1 : 0) + (job.combiner == me && dedicated() ? 1 : 0));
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
        sweepable_ -= static_cast<long long>(job.sweepable.size());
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
        --waiting_;
        made(0);
        release(lock);
        job.chain = std::make_unique<ChainState>(*job.problem, options_);
        ChainState& chain = *job.chain;
        std::optional<SeriesStart> next = chain.first();
        // Timed as when spread, and counted once it spreads, so that the threads
        // it then starts are the ones its combine keeps busy.
        long long swept_ns = 0, combined_ns = 0;
        while (next) {
            const auto t0 = Clock::now();
            if (!sweeper.sweep(chain.geometry(), *next, options_.prune, options_.kernel, own.result,
                               [&] { return go_on(caller); })) {
                take(lock);
                return;
            }
            const auto t1 = Clock::now();
            if (caller) carried_ += own.result.states;
            own.counted.count(own.result, memory_);
            next = chain.combine(own.result);
            swept_ns += (t1 - t0).count();
            combined_ns += (Clock::now() - t1).count();
            job.counted.count(chain, memory_);
            job.share = next ? chain.share(next->high) : 1.0;
            if (next && cap_ > 1 && chain.states() >= options_.serial_states) {
                sweep_ns_ += swept_ns;
                combine_ns_ += combined_ns;
                take(lock);
                spread(job, *next);
                return;
            }
        }
        job.outcome = chain.outcome();
        take(lock);
        job.mode = Mode::done;
        job.share = 1.0;
        retire(job);
        if (all_done()) finish();
    }

    // Under the lock: the chain's series go to every thread from `next` on.
    void spread(Job& job, const SeriesStart& next) {
        const ChainState& chain = *job.chain;
        job.mode = Mode::spread;
        job.need = next.high;
        job.reached_from = next.high;
        job.reached.assign(static_cast<size_t>(chain.geometry().goal_index - next.high + 1), 0);
        for (long long high : chain.pending(next.high)) {
            job.reached[static_cast<size_t>(high - job.reached_from)] = 1;
            if (job.sweepable.insert(high).second) ++sweepable_;
        }
        made(static_cast<long long>(job.sweepable.size()));
    }

    const Options& options_;
    const Watch& watch_;
    std::vector<std::unique_ptr<Job>> jobs_;  // in the problems' order
    std::vector<Job*> order_;                 // the largest first
    std::mutex mu_;
    // Threads without a task sleep on cv_, each woken for a task; a combining
    // thread on combiner_, woken for its next series; threads beyond those the
    // combine keeps busy on parked_, woken only at the end. Apart, no wake
    // meant for one kind lands on another.
    std::condition_variable cv_, combiner_, parked_;
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
    const int cap_;  // threads at most, the caller included
    // Under the lock: chains not taken up, and series that may be swept.
    long long waiting_ = 0, sweepable_ = 0;
    // Read outside the lock by grow(): the tasks waiting, the threads waiting for
    // one, and those started that have not looked for one yet.
    std::atomic<long long> demand_{0}, idle_{0}, spinning_{0}, starting_{0};
    std::atomic<long long> offered_{0};  // tasks made that no spinning thread has claimed yet
    std::atomic<bool> over_{false};      // every chain done
    // Time spent in the spread chains' sweeps and combines so far, and the
    // sweeps running (under the lock).
    std::atomic<long long> combine_ns_{0}, sweep_ns_{0};
    int sweeping_ = 0;
    std::atomic<int> next_id_{1};                 // threads' numbers; the caller is 0
    std::atomic<int> threads_{1};                 // running, the caller included
    std::atomic<unsigned long long> due_{0};      // bumped when a combine may go on
    int combiners_asleep_ = 0;                    // under the lock
    long long owed_ = 0;                          // under the lock: wakes to give once it is let go
    Clock::time_point began_;
    long long carried_ = 0;  // states the calling thread swept, read by grow() on it alone
    bool grown_ = false;  // as many threads as may run, or the system refused one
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
