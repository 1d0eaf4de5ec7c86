#include "exact/queue.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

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
// Under Wine a sleep and its wake cost two round trips to its server: at 200 us
// the threads of a 15-thread solve slept and were woken thousands of times
// (0.3-0.7 s against 0.18 s at 8 threads), at 1 ms some tens.
constexpr auto spin_for = std::chrono::milliseconds(1);
// A solve that ends within about one thread start stays on the calling thread:
// no thread starts before this long and before the calling thread has swept
// this many states (about as long again). The count, unlike the clock, gives a
// small plan the same answer on a slow build or a loaded machine.
constexpr auto grow_after = std::chrono::milliseconds(1);
constexpr long long grow_states = 100'000;
// The sweeps at once beyond what the combine takes in (see
// Policy::useful_sweeps). Under Windows a thread without a task costs the
// others most (its lock and its wakes, under Wine above all), so one spare
// only; on Linux more keep the combine from waiting (with one, the first
// chain of bench/threads.py took 20% longer on every core), but past these
// they slowed it (the second chain took longer on 15 threads than on 8).
#ifdef _WIN32
constexpr bool windows = true;
constexpr SweepMargin sweep_margin{1.0, 1};
#else
constexpr bool windows = false;
constexpr SweepMargin sweep_margin{1.5, 3};
#endif

// Takes the queue's lock, trying a while before it blocks: it is held for a
// few set operations only, and a blocked wait costs a system call (under Wine,
// a round trip to its server), dearer than the wait itself.
void take(std::unique_lock<Mutex>& lock) {
    for (int i = 0; i < 4000; ++i)
        if (lock.try_lock()) return;
    lock.lock();
}

// A rough measure of a chain's size, only to take the large ones up first:
// the balances between the loss limit and the goal, cubed.
double weight_of(const Problem& p) {
    const Ladder& l = p.ladder;
    if (l.top() < 1) return 0;
    const double span = static_cast<double>(l.goal - l.rungs[1].floor + l.rungs[1].stake) / static_cast<double>(l.step);
    return span > 0 ? span * span * span : 0;
}

std::vector<double> weights_of(const std::vector<Problem>& problems) {
    std::vector<double> weights;
    for (const Problem& p : problems) weights.push_back(weight_of(p));
    return weights;
}

}  // namespace

// ---- Policy -----------------------------------------------------------------

void Policy::Highs::add(long long high) {
    heap_.push_back(high);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
}

void Policy::Highs::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    heap_.pop_back();
}

void Policy::Results::add(long long high, int slot) {
    const auto at = std::lower_bound(held_.begin(), held_.end(), std::make_pair(high, 0),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    held_.insert(at, {high, slot});
}

Policy::Policy(const std::vector<double>& weights, int cap, SweepMargin margin)
    : jobs_(weights.size()), cap_(std::max(1, cap)), margin_(margin), limit_(2 * cap_ + 2) {
    for (size_t i = 0; i < weights.size(); ++i) order_.push_back(static_cast<int>(i));
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return weights[static_cast<size_t>(a)] > weights[static_cast<size_t>(b)]; });
    waiting_ = static_cast<long long>(jobs_.size());
}

// A combine that can go on first (it frees results), then the lowest high of
// the largest spread chain, then a chain of its own.
Policy::Task Policy::pick(int me) {
    if (Task task = take_combine(me); task.kind != Task::none) return task;
    if (dedicated() && combines(me)) return {};  // nothing else, so that its combine never waits for it
    if (Task task = take_sweep(me); task.kind != Task::none) return task;
    for (int j : order_) {
        Job& job = jobs_[static_cast<size_t>(j)];
        if (job.mode != Mode::waiting) continue;
        job.mode = Mode::whole;
        --waiting_;
        return {Task::whole, j};
    }
    return {};
}

Policy::Task Policy::take_combine(int me) {
    for (int j : order_) {
        Job& job = jobs_[static_cast<size_t>(j)];
        if (job.mode != Mode::spread || job.combining || !job.ready() || !may_combine(job, me)) continue;
        job.combining = true;
        if (job.combiner < 0 && me != 0) job.combiner = me;
        const Task task{Task::combine, j, job.need, job.swept.lowest().second};
        job.swept.drop_lowest();
        return task;
    }
    return {};
}

// A spread chain's combine stays on the first started thread that takes it,
// whose caches then hold its rows. The calling thread, which also starts the
// threads and lets Ctrl-C in, combines only while it is alone.
bool Policy::may_combine(const Job& job, int me) const {
    return job.combiner >= 0 ? job.combiner == me : me != 0 || threads() == 1;
}

Policy::Task Policy::take_sweep(int me) {
    for (int j : order_) {
        Job& job = jobs_[static_cast<size_t>(j)];
        if (job.mode != Mode::spread || job.sweepable.empty() || (dedicated() && job.combiner == me)) continue;
        const long long high = job.sweepable.lowest();
        if (!may_sweep(job, high, me)) continue;
        job.sweepable.pop();
        --sweepable_;
        job.running.push_back(high);
        ++sweeping_;
        return {Task::sweep, j, high, acquire()};
    }
    return {};
}

// Sweeps beyond what the combine takes in only hold results and take the cores
// from it; the lowest high, which it waits for, goes whatever the count (past
// the limit the combine could otherwise wait for a series no thread may take).
// A thread beyond those the combine keeps busy takes only that one: whenever
// it takes others, it takes them from a thread whose caches hold them.
bool Policy::may_sweep(const Job& j, long long high, int me) const {
    const bool lowest = std::all_of(j.running.begin(), j.running.end(), [high](long long r) { return high < r; }) &&
                        (j.swept.empty() || high < j.swept.lowest().first);
    const int useful = useful_sweeps();
    return lowest || (!parked(me) && in_flight_ < std::min(limit_, 2 * useful + 2) && sweeping_ < useful);
}

void Policy::spread(int j, long long need, long long goal_index, const std::vector<long long>& pending) {
    Job& job = jobs_[static_cast<size_t>(j)];
    job.mode = Mode::spread;
    job.need = need;
    job.reached_from = need;
    job.reached.assign(static_cast<size_t>(goal_index - need + 1), 0);
    for (long long high : pending) {
        job.reached[static_cast<size_t>(high - job.reached_from)] = 1;
        job.sweepable.add(high);
        ++sweepable_;
    }
}

bool Policy::swept(const Task& task, bool complete, const std::vector<long long>& reaches) {
    Job& job = jobs_[static_cast<size_t>(task.job)];
    job.running.erase(std::find(job.running.begin(), job.running.end(), task.high));
    --sweeping_;
    if (!complete) {
        recycle(task.slot);
        return false;
    }
    return publish(job, task.high, task.slot, reaches);
}

// The highs the series reaches may now be swept; its result waits for the
// combine unless the combine is past it. True when the combine may take it now.
bool Policy::publish(Job& job, long long high, int slot, const std::vector<long long>& reaches) {
    for (long long k : reaches) {
        const auto i = static_cast<size_t>(high + k - job.reached_from);
        if (i >= job.reached.size() || job.reached[i]) continue;
        job.reached[i] = 1;
        if (job.mode != Mode::spread) continue;
        job.sweepable.add(high + k);
        ++sweepable_;
    }
    if (job.mode != Mode::spread || high < job.need) {
        recycle(slot);
        return false;
    }
    job.swept.add(high, slot);
    return high == job.need && !job.combining;
}

void Policy::combined(const Task& task, const std::optional<long long>& next) {
    Job& job = jobs_[static_cast<size_t>(task.job)];
    recycle(task.slot);
    job.combining = false;
    if (next) {
        job.need = *next;
        while (!job.swept.empty() && job.swept.lowest().first < job.need) {
            recycle(job.swept.lowest().second);
            job.swept.drop_lowest();
        }
        return;
    }
    job.mode = Mode::done;
    for (const auto& [high, slot] : job.swept.all()) recycle(slot);
    job.swept.clear();
    sweepable_ -= job.sweepable.size();
    job.sweepable.clear();
}

void Policy::finished(int job) { jobs_[static_cast<size_t>(job)].mode = Mode::done; }

bool Policy::due(int j) const {
    const Job& job = jobs_[static_cast<size_t>(j)];
    return job.mode == Mode::spread && !job.combining && job.ready();
}

bool Policy::idle(int j) const {
    const Job& job = jobs_[static_cast<size_t>(j)];
    return job.mode == Mode::done && job.running.empty() && !job.combining;
}

bool Policy::all_done() const {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.mode == Mode::done; });
}

int Policy::useful_sweeps() const {
    const long long combining = combine_ns_.load(std::memory_order_relaxed);
    if (combining < 250'000) return cap_;  // too little seen yet
    const double sweeps =
        static_cast<double>(sweep_ns_.load(std::memory_order_relaxed)) / static_cast<double>(combining);
    const double wanted = margin_.per_combine * sweeps + margin_.spare;
    return wanted >= cap_ ? cap_ : std::max(2, static_cast<int>(wanted));
}

void Policy::timed(long long sweep_ns, long long combine_ns) {
    sweep_ns_.fetch_add(sweep_ns, std::memory_order_relaxed);
    combine_ns_.fetch_add(combine_ns, std::memory_order_relaxed);
}

bool Policy::dedicated() const {
    const int running = threads_.load();
    return running >= 3 && useful_sweeps() < running;
}

bool Policy::combines(int me) const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [me](const Job& j) { return j.mode == Mode::spread && j.combiner == me; });
}

int Policy::acquire() {
    ++in_flight_;
    if (free_.empty()) return slots_++;
    const int slot = free_.back();
    free_.pop_back();
    return slot;
}

void Policy::recycle(int slot) {
    --in_flight_;
    free_.push_back(slot);
}

// ---- The queue's threads ----------------------------------------------------

void Memory::change(long long delta) {
    const long long now = live_.fetch_add(delta) + delta;
    long long peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

Queue::Queue(const std::vector<Problem>& problems, const Options& options, const Watch& watch)
    : options_(options),
      watch_(watch),
      cap_(std::max(1, std::min(options.threads, machine_cores()))),
      policy_(weights_of(problems), cap_, sweep_margin) {
    for (const Problem& p : problems) {
        chains_.push_back(std::make_unique<Chain>());
        chains_.back()->problem = &p;
    }
    demand_ = policy_.demand();
}

Queue::~Queue() {
    stop_all();
    pool_.reset();
}

Solved Queue::run() {
    began_ = Clock::now();
    work(true);
    stop_all();
    pool_.reset();
    if (error_) std::rethrow_exception(error_);
    Solved solved;
    for (auto& chain : chains_) solved.outcomes.push_back(std::move(chain->outcome));
    solved.peak_bytes = memory_.peak();
    return solved;
}

void Queue::stop_all() {
    {
        std::lock_guard<Mutex> hold(mu_);
        stop_ = true;
    }
    wake_all();
}

// The calling thread only, without the lock: a thread for each task that no
// thread is free for, up to the cores.
void Queue::grow(Clock::time_point now) {
    if (grown_ || now - began_ < grow_after || carried_ < grow_states) return;
    while (idle_.load() + spinning_.load() + starting_.load() < demand_.load()) {
        if (!pool_) pool_.emplace([this] { worker(); });
        if (pool_->size() + 1 >= cap_) break;
        // No more than the combine keeps busy, the combining thread included:
        // one more only shares the cores and caches with them.
        if (pool_->size() + 1 >= policy_.useful_sweeps() + 2) return;
        if (!start_one()) {
            grown_ = true;
            return;
        }
        report(Clock::now());
    }
    if (pool_ && pool_->size() + 1 >= cap_) grown_ = true;
}

// False when the system refuses the thread, as the pool itself takes it: the
// work then runs on the threads there are.
bool Queue::start_one() {
    starting_.fetch_add(1);
    bool started = false;
    try {
        if (options_.before_start) options_.before_start();
        started = pool_->add();
        if (started) policy_.started();
    } catch (const std::system_error&) {
    } catch (...) {
        starting_.fetch_sub(1);
        throw;
    }
    if (!started) starting_.fetch_sub(1);
    return started;
}

void Queue::worker() {
    try {
        work(false);
    } catch (...) {
        std::lock_guard<Mutex> hold(mu_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
        wake_all();
    }
}

// Under the lock, after a change that made up to `tasks` tasks: the work
// waiting, and a wake owed to a sleeping thread for each new task.
void Queue::made(long long tasks) {
    demand_.store(policy_.demand());
    offered_.fetch_add(tasks);
    owed_ = std::max(0LL, std::min({owed_ + tasks, idle_.load(), policy_.room() - spinning_.load()}));
}

void Queue::wake_all() {
    cv_.notify_all();
    combiner_.notify_all();
    parked_.notify_all();
}

// Under the lock, when every chain is done: no thread waits any longer.
void Queue::finish() {
    over_.store(true);
    wake_all();
}

// Lets the lock go, then wakes the threads owed.
void Queue::release(Lock& lock) {
    const long long owed = owed_;
    owed_ = 0;
    lock.unlock();
    for (long long i = 0; i < owed; ++i) cv_.notify_one();
}

// Under the lock, without a task: spins a moment until it may claim one of
// the tasks offered (one thread per task takes the lock, not all that
// spin), then sleeps until a wake (or a while, should none come).
void Queue::idle(Lock& lock, bool caller, int me) {
    if (policy_.combines(me)) {
        wait_to_combine(lock, caller);
        return;
    }
    offered_.store(0);  // none is left: pick() found none
    // More threads than the combine keeps busy, or, under Windows, the
    // calling thread once two others run (it starts them and lets Ctrl-C in;
    // spinning for tasks, it took the lock more often than all of them): not
    // woken for tasks (each wake is a system call), it only looks now and then.
    if (policy_.parked(me) || (windows && caller && pool_ && pool_->size() >= 2)) {
        parked_.wait_for(lock, caller ? idle_wait : worker_wait);
        return;
    }
    if (spinning_.load() >= policy_.room()) {
        sleep(lock, caller);
        return;
    }
    spinning_.fetch_add(1);
    release(lock);
    const bool claimed = spin_for_task();
    take(lock);
    spinning_.fetch_sub(1);
    if (claimed || offered_.load() > 0 || stop_ || over_) return;
    sleep(lock, caller);
}

// Without the lock: true once it claimed a task offered, or the solve ends.
bool Queue::spin_for_task() {
    const auto until = Clock::now() + spin_for;
    for (unsigned i = 1;; ++i) {
        long long offered = offered_.load(std::memory_order_relaxed);
        if ((offered > 0 && offered_.compare_exchange_weak(offered, offered - 1)) ||
            stop_.load(std::memory_order_relaxed) || over_.load(std::memory_order_relaxed))
            return true;
        if (i % 256 == 0 && Clock::now() >= until) return false;
    }
}

// Under the lock, for the combining thread with nothing due: spins until
// a result is due, then sleeps until one is.
void Queue::wait_to_combine(Lock& lock, bool caller) {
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

void Queue::sleep(Lock& lock, bool caller) {
    idle_.fetch_add(1);
    cv_.wait_for(lock, caller ? idle_wait : worker_wait);
    idle_.fetch_sub(1);
}

void Queue::work(bool caller) {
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
        const Task task = policy_.pick(me);
        if (task.kind == Task::none) {
            if (policy_.all_done()) break;
            idle(lock, caller, me);
            continue;
        }
        if (!caller && options_.before_task) options_.before_task();
        if (task.kind == Task::sweep) sweep(task, sweeper, caller, lock);
        if (task.kind == Task::combine) combine(task, me, lock);
        if (task.kind == Task::whole) whole(task.job, sweeper, own, caller, lock);
        counted.count(sweeper, memory_);
    }
    release(lock);
    counted.drop(memory_);
    own.counted.drop(memory_);
}

bool Queue::go_on(bool caller) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (caller) check_in();
    return true;
}

// The calling thread only: starts threads for work waiting, reports, and
// lets Ctrl-C stop the solve (the watch throws).
void Queue::check_in() {
    const auto now = Clock::now();
    grow(now);
    report(now);
}

void Queue::report(Clock::time_point now) {
    if (watched_ && now - last_watch_ < watch_every) return;
    watched_ = true;
    last_watch_ = now;
    if (!watch_) return;
    double done = 0;
    for (const auto& c : chains_) done += c->share.load(std::memory_order_relaxed);
    watch_(chains_.empty() ? 1.0 : done / static_cast<double>(chains_.size()));
}

// Under the lock: the buffers of a result slot, made when first handed out.
Queue::Owned& Queue::slot(int n) {
    while (owned_.size() <= static_cast<size_t>(n)) owned_.push_back(std::make_unique<Owned>());
    return *owned_[static_cast<size_t>(n)];
}

void Queue::sweep(const Task& task, Sweeper& sweeper, bool caller, Lock& lock) {
    Owned& o = slot(task.slot);
    const Geometry& geometry = chains_[static_cast<size_t>(task.job)]->state->geometry();
    release(lock);
    const auto t0 = Clock::now();
    const bool swept = sweeper.sweep(geometry, {task.high, task.high, 1, true}, options_.prune, options_.kernel,
                                     o.result, [&] { return go_on(caller); });
    policy_.timed((Clock::now() - t0).count(), 0);
    o.counted.count(o, memory_);
    take(lock);
    const long long before = policy_.demand();
    const bool due = policy_.swept(task, swept, o.result.reaches);
    if (due) {
        due_.fetch_add(1);
        if (combiners_asleep_ > 0) combiner_.notify_all();
    }
    retire(task.job);
    // The new highs, the combine it lets go on, and a sweep that waited for
    // room, less the task this thread takes next itself.
    if (swept) made(policy_.demand() - before + (due ? 1 : 0));
}

void Queue::combine(const Task& task, int me, Lock& lock) {
    Chain& chain = *chains_[static_cast<size_t>(task.job)];
    Owned& o = slot(task.slot);
    release(lock);
    const auto t0 = Clock::now();
    const std::optional<SeriesStart> next = chain.state->combine(o.result);
    policy_.timed(0, (Clock::now() - t0).count());
    chain.counted.count(*chain.state, memory_);
    if (next)
        chain.share = chain.state->share(next->high);
    else
        chain.outcome = chain.state->outcome();
    take(lock);
    policy_.combined(task, next ? std::optional<long long>(next->high) : std::nullopt);
    if (!next) {
        chain.share = 1.0;
        retire(task.job);
    }
    if (!next && policy_.all_done())
        finish();
    else
        // The next combine, and room for a sweep, which this thread takes
        // itself unless it keeps to the combine.
        made((policy_.due(task.job) ? 1 : 0) + (policy_.keeps(task.job, me) ? 1 : 0));
}

// A finished chain's buffers go once no sweep of it runs any more.
void Queue::retire(int job) {
    Chain& chain = *chains_[static_cast<size_t>(job)];
    if (!policy_.idle(job) || !chain.state) return;
    chain.state.reset();
    chain.counted.drop(memory_);
}

void Queue::whole(int job, Sweeper& sweeper, Owned& own, bool caller, Lock& lock) {
    Chain& c = *chains_[static_cast<size_t>(job)];
    made(0);
    release(lock);
    c.state = std::make_unique<ChainState>(*c.problem, options_);
    ChainState& chain = *c.state;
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
        own.counted.count(own, memory_);
        next = chain.combine(own.result);
        swept_ns += (t1 - t0).count();
        combined_ns += (Clock::now() - t1).count();
        c.counted.count(chain, memory_);
        c.share = next ? chain.share(next->high) : 1.0;
        if (next && cap_ > 1 && chain.states() >= options_.serial_states) {
            policy_.timed(swept_ns, combined_ns);
            take(lock);
            spread(job, *next);
            return;
        }
    }
    c.outcome = chain.outcome();
    take(lock);
    policy_.finished(job);
    c.share = 1.0;
    retire(job);
    if (policy_.all_done()) finish();
}

// Under the lock: the chain's series go to every thread from `next` on.
void Queue::spread(int job, const SeriesStart& next) {
    const ChainState& chain = *chains_[static_cast<size_t>(job)]->state;
    const long long before = policy_.demand();
    policy_.spread(job, next.high, chain.geometry().goal_index, chain.pending(next.high));
    made(policy_.demand() - before);
}

Solved solve(const std::vector<Problem>& problems, const Options& options, const Watch& watch) {
    Queue queue(problems, options, watch);
    return queue.run();
}

}  // namespace zellmar::exact
