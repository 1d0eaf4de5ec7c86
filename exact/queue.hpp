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
// What is taken next, what a swept series makes sweepable and the combine's
// order are the Policy's, a plain object that tests drive without threads; the
// Queue holds the threads, the lock, the waits and the buffers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "exact/chain.hpp"
#include "exact/combine.hpp"
#include "exact/lock.hpp"
#include "exact/pool.hpp"

namespace zellmar::exact {

class Sweeper;  // exact/sweep.hpp: one thread's sweep buffers

// Every chain's series go into one queue, swept on `threads` threads; each
// chain is combined in rising order of its highs with the same arithmetic
// whatever thread does it, so the figures do not depend on the thread count.
Solved solve(const std::vector<Problem>& problems, const Options& options, const Watch& watch = {});

// Sweeps at once per sweep that a combine takes, and spare ones (see
// Policy::useful_sweeps).
struct SweepMargin {
    double per_combine = 1.0;
    int spare = 1;
};

// The queue's choices. Every call is made under the queue's lock, but for
// useful_sweeps(), dedicated() and threads(), which read atomics. A sweep's or
// a combine's result lives in a numbered slot that the policy hands out and
// takes back; the queue holds the buffers.
class Policy {
public:
    enum class Mode { waiting, whole, spread, done };
    struct Task {
        enum Kind { none, sweep, combine, whole } kind = none;
        int job = -1;
        long long high = 0;
        int slot = -1;  // a sweep's or a combine's result
    };

    // The chains' sizes, in the problems' order (the largest go first); `cap`
    // threads at most, the caller included.
    Policy(const std::vector<double>& weights, int cap, SweepMargin margin = {});

    // The task thread `me` (0: the caller) takes now, none when it has none.
    Task pick(int me);
    // A chain taken whole spreads from the high `need`: the highs its series
    // combined so far reach (`pending`) may be swept, up to `goal_index`.
    void spread(int job, long long need, long long goal_index, const std::vector<long long>& pending);
    // A sweep ended, complete or stopped, its series reaching `reaches` (distances
    // above its high); true when the combine may take it now.
    bool swept(const Task& task, bool complete, const std::vector<long long>& reaches);
    // A combine ended; `next` is the chain's next high, none once it is done.
    void combined(const Task& task, const std::optional<long long>& next);
    // A chain taken whole ended without spreading.
    void finished(int job);

    Mode mode(int job) const { return jobs_[static_cast<size_t>(job)].mode; }
    // Whether the series the chain combines next is swept.
    bool due(int job) const;
    // A done chain that no thread works on any more.
    bool idle(int job) const;
    bool all_done() const;
    // Tasks waiting: chains not taken up and series that may be swept.
    long long demand() const { return waiting_ + sweepable_; }
    // Threads that could take a task now, a combine included.
    long long room() const { return std::max(1, useful_sweeps() + 1 - sweeping_); }

    // Sweeps at once that keep the combine fed: as many as a series' sweep
    // takes combines, as measured so far, times the margin, and its spare
    // ones for the spread of their times (more only slow the combine down:
    // they share its caches and cores, and a thread without a task costs the
    // others a lock or a wake).
    int useful_sweeps() const;
    void timed(long long sweep_ns, long long combine_ns);
    // A chain's combine always stays on one thread (its rows stay in that
    // core's cache); once there are three or more and the combine cannot keep
    // up with them, that thread does nothing else, so the combine waits for no
    // sweep. A cheap combine's thread sweeps too.
    bool dedicated() const;
    // Whether `me` combines a spread chain; whether it keeps to this chain's
    // combine and sweeps nothing.
    bool combines(int me) const;
    bool keeps(int job, int me) const { return dedicated() && jobs_[static_cast<size_t>(job)].combiner == me; }
    // Whether `me` is beyond the threads the combine keeps busy: it takes only
    // the series the combine waits for, and no wake is meant for it.
    bool parked(int me) const { return dedicated() && me > useful_sweeps() + 1; }
    void started() { threads_.fetch_add(1); }
    int threads() const { return threads_.load(); }

private:
    // The Job's sets, in vectors that stop growing once the solve runs: no
    // allocation under the queue's lock (the heap has its own lock, and under
    // Wine a contended one costs a round trip to its server).
    // Highs to sweep, the lowest first; none is added twice.
    class Highs {
    public:
        void add(long long high);
        long long lowest() const { return heap_.front(); }
        void pop();
        bool empty() const { return heap_.empty(); }
        long long size() const { return static_cast<long long>(heap_.size()); }
        void clear() { heap_.clear(); }

    private:
        std::vector<long long> heap_;  // a min-heap
    };
    // Results waiting for the combine, by rising high: high -> slot.
    class Results {
    public:
        void add(long long high, int slot);
        bool empty() const { return held_.empty(); }
        const std::pair<long long, int>& lowest() const { return held_.front(); }
        void drop_lowest() { held_.erase(held_.begin()); }
        const std::vector<std::pair<long long, int>>& all() const { return held_; }
        void clear() { held_.clear(); }

    private:
        std::vector<std::pair<long long, int>> held_;  // sorted by high
    };
    struct Job {
        Mode mode = Mode::waiting;
        long long reached_from = 0;
        std::vector<char> reached;       // highs that a swept series reaches, from reached_from
        Highs sweepable;                 // reached, not taken yet
        std::vector<long long> running;  // being swept, a few at most
        Results swept;                   // waiting for the combine
        long long need = 0;              // the high the combine takes next
        bool combining = false;
        int combiner = -1;  // the started thread that combines it once spread
        // Whether the result the combine takes next is swept: none held lies below `need` (a result
        // below it is recycled as it comes, and those passed over when it moves on), so it is the lowest.
        bool ready() const { return !swept.empty() && swept.lowest().first == need; }
    };

    Task take_combine(int me);
    Task take_sweep(int me);
    bool may_sweep(const Job& j, long long high, int me) const;
    bool may_combine(const Job& job, int me) const;
    bool publish(Job& job, long long high, int slot, const std::vector<long long>& reaches);
    int acquire();
    void recycle(int slot);

    std::vector<Job> jobs_;
    std::vector<int> order_;  // the largest first
    const int cap_;
    const SweepMargin margin_;
    const int limit_;  // results held at once, unless a lower high is due
    long long waiting_ = 0, sweepable_ = 0;
    int sweeping_ = 0, in_flight_ = 0, slots_ = 0;
    std::vector<int> free_;
    std::atomic<long long> combine_ns_{0}, sweep_ns_{0};
    std::atomic<int> threads_{1};  // running, the caller included
};

// What the solve's buffers hold, and the most they held at once.
class Memory {
public:
    void change(long long delta);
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

// Threads start only when there is work no thread is free for, never more than
// the cores (the caller is one of them), and only from the calling thread,
// outside the lock, so that Ctrl-C gets in between two starts. A thread with
// no task spins a moment on a count of changes (a series takes about as long
// as a sleep and a wake, and a contended wake is dear, under Wine above all),
// then sleeps until woken: each change that makes tasks wakes as many sleeping
// threads as it made tasks and no more, once its thread has let the lock go.
class Queue {
public:
    Queue(const std::vector<Problem>& problems, const Options& options, const Watch& watch);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    Solved run();

private:
    using Lock = std::unique_lock<Mutex>;
    using Clock = std::chrono::steady_clock;
    using Task = Policy::Task;
    struct Owned {
        SeriesResult result;
        Counted counted;
        long long bytes() const { return result.bytes(); }
    };
    struct Chain {
        const Problem* problem = nullptr;
        std::unique_ptr<ChainState> state;
        Counted counted;
        Outcome outcome;
        std::atomic<double> share{0};
    };

    void stop_all();
    void grow(Clock::time_point now);
    bool start_one();
    void worker();
    void made(long long tasks);
    void wake_all();
    void finish();
    void release(Lock& lock);
    void idle(Lock& lock, bool caller, int me);
    bool spin_for_task();
    void wait_to_combine(Lock& lock, bool caller);
    void sleep(Lock& lock, bool caller);
    void work(bool caller);
    bool go_on(bool caller);
    void check_in();
    void report(Clock::time_point now);
    Owned& slot(int n);
    void sweep(const Task& task, Sweeper& sweeper, bool caller, Lock& lock);
    void combine(const Task& task, int me, Lock& lock);
    void retire(int job);
    void whole(int job, Sweeper& sweeper, Owned& own, bool caller, Lock& lock);
    void spread(int job, const SeriesStart& next);

    const Options& options_;
    const Watch& watch_;
    std::vector<std::unique_ptr<Chain>> chains_;  // in the problems' order
    const int cap_;                               // threads at most, the caller included
    Mutex mu_;
    Policy policy_;  // under mu_
    // Threads without a task sleep on cv_, each woken for a task; a combining
    // thread on combiner_, woken for its next series; threads beyond those the
    // combine keeps busy on parked_, woken only at the end. Apart, no wake
    // meant for one kind lands on another.
    CondVar cv_, combiner_, parked_;
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
    // Read outside the lock by grow(): the tasks waiting, the threads waiting for
    // one, and those started that have not looked for one yet.
    std::atomic<long long> demand_{0}, idle_{0}, spinning_{0}, starting_{0};
    std::atomic<long long> offered_{0};       // tasks made that no spinning thread has claimed yet
    std::atomic<bool> over_{false};           // every chain done
    std::atomic<int> next_id_{1};             // threads' numbers; the caller is 0
    std::atomic<unsigned long long> due_{0};  // bumped when a combine may go on
    int combiners_asleep_ = 0;                // under the lock
    long long owed_ = 0;                      // under the lock: wakes to give once it is let go
    Clock::time_point began_;
    long long carried_ = 0;                      // states the calling thread swept, read by grow() on it alone
    bool grown_ = false;                         // as many threads as may run, or the system refused one
    std::vector<std::unique_ptr<Owned>> owned_;  // by slot, under the lock
    Memory memory_;
    bool watched_ = false;
    Clock::time_point last_watch_;
    std::optional<Pool> pool_;  // last, so that it is joined before the rest goes
};

}  // namespace zellmar::exact
