// Offline analysis: one simulated session, the estimate over 1000 sessions,
// and the search for the best base unit among the table's chips.
#include <chrono>
#include <optional>

#include "convert/session.hpp"
#include "rules/engine_walk.hpp"
#include "rules/progression.hpp"
#include "strategy/frame.hpp"
#include "strategy/shared_random.hpp"
#include "strategy/values.hpp"

namespace zellmar {
namespace {

constexpr int repetition = 1000;

// Runs `body` as the namespace's Zellmar_V2_Simulator would run it when
// called from here: a failure inside gets the simulator's traceback entry at
// the failing statement, then goes on as a failure of the calling statement.
template <class Body>
void as_simulator(const Namespace& ns, Body&& body, py::loc call_site = py::loc::current()) {
    try {
        body();
    } catch (const py::Error& e) {
        py::add_traceback(Zellmar_V2_Simulator_def.qualified, e.where.file_name(), static_cast<int>(e.where.line()),
                          ns.dict());
        throw py::Error{call_site};
    }
}

// Plays simulated sessions of one parameter set, drawing from the namespace's
// `random`: natively from the shared generator's own sequence when it is the
// interpreter's untouched one, otherwise by calling random.randint(0, 36).
//
// Python code can run only at the loop's check points (pending signals every
// 100,000 spins, the interpreter lock offered now and then) and in called
// draws. The generator's state is handed back before each, and `random` and
// the caller's callables are looked up again after it, so a rebinding by a
// signal handler or another thread takes effect from there on, as it would
// between interpreted statements.
class SessionRunner {
public:
    SessionRunner(const Namespace& ns, const Session& session)
        : ns_(ns), walker_(engine::SessionWalker::make(session)) {
        if (walker_)
            walk_ = walker_->fresh();
        else
            one_draw_.emplace(session);
    }

    // Plays up to `count` sessions, adding those that reached the goal to
    // `reached`; returns how many finished. It returns early, once no session
    // is under way, when Python code may have run, so that the caller looks
    // its callables up again before the next session.
    int play(int count, long long& reached) {
        if (!walker_) {
            reached += play_one_draw();
            return 1;
        }
        if (!walker_->plays()) {  // no session places a stake: nothing is drawn
            if (walker_->fresh_verdict()) reached += count;
            return count;
        }
        int finished = 0;
        bool python_ran = false;
        while (finished < count) {
            if (until_check_ == 0) {
                check_point();
                python_ran = true;
                if (!underway_) return finished;
            }
            if (!lease_ && !take_generator()) {
                // The session (under way or new) goes on through random.randint.
                const engine::Walk w = underway_ ? walk_ : walker_->fresh();
                walk_ = walker_->fresh();
                underway_ = false;
                reached += simulate_in_cents(
                    walker_->ladder(), [this] { return called_spin(); }, w.balance, w.last_balance(), w.level);
                return finished + 1;
            }
            // After Python ran, only the session under way is finished here.
            const int wanted = python_ran ? 1 : count - finished;
            const engine::SessionWalker::Played p = walker_->play(lease_->spins, walk_, wanted, until_check_);
            finished += p.sessions;
            reached += p.reached;
            until_check_ -= p.spins;
            if (p.spins > 0) underway_ = p.underway;
            if (python_ran && !underway_) return finished;
        }
        return finished;
    }

    // Hands the generator's state back, before anything else may draw from it.
    void release() {
        if (lease_) {
            lease_->commit();
            lease_.reset();
        }
    }

private:
    // One session by the one-draw loop, for amounts outside the fast loop's range.
    bool play_one_draw() {
        return one_draw_->play([this] {
            between_spins();
            if (lease_ || take_generator()) return lease_->spins.draw();
            return called_draw();
        });
    }

    // The namespace's random is the interpreter's untouched generator: take
    // its state. Looked up only when a spin is due, as a def would.
    bool take_generator() {
        py::Ref random = ns_.global(ns_.names().random.get());
        if (py::Ref generator = genuine_generator(random.get()))
            lease_.emplace(std::move(generator), engine::best_kernel());
        return lease_.has_value();
    }

    void between_spins() {
        if (until_check_ > 0) {
            --until_check_;
            return;
        }
        check_point();
        --until_check_;
    }

    // Long analyses must answer Ctrl-C and let other threads run, as
    // interpreted code would, with the generator's state handed back first.
    void check_point() {
        until_check_ = check_interval;
        release();
        if (lock_offer_due()) py::WithoutGil offered;
        py::check(PyErr_CheckSignals());
    }

    // A thread waiting for the interpreter lock asks for it only after a
    // whole switch interval (sys.getswitchinterval()) without a hand-over,
    // and each offer restarts that wait: offers closer together than that
    // would never let it in. So they are spaced by time, twice the interval.
    bool lock_offer_due() {
        const auto now = std::chrono::steady_clock::now();
        if (offer_spacing_.count() == 0) {
            double seconds = 0.005;                                              // the interpreter's default
            if (PyObject* interval_of = PySys_GetObject("getswitchinterval")) {  // borrowed
                py::Ref interval = py::call(interval_of, {});
                seconds = py::amount(interval.get());
            }
            offer_spacing_ = std::chrono::duration<double>(2 * seconds);
        }
        if (now - last_offer_ < offer_spacing_) return false;
        last_offer_ = now;
        return true;
    }

    bool called_spin() {
        between_spins();
        return called_draw();
    }

    bool called_draw() {
        py::Ref random = ns_.global(ns_.names().random.get());
        py::Ref lowest = py::integer(0), highest = py::integer(36);
        py::Ref result = py::call_method(random.get(), "randint", {lowest.get(), highest.get()});
        return covered_object(result.get());
    }

    static constexpr long long check_interval = 100000;

    const Namespace& ns_;
    std::optional<engine::SessionWalker> walker_;
    std::optional<OneDrawLoop> one_draw_;  // where there is no walker
    std::optional<GeneratorLease> lease_;
    engine::Walk walk_{};
    bool underway_ = false;
    long long until_check_ = check_interval;
    std::chrono::steady_clock::time_point last_offer_ = std::chrono::steady_clock::now();
    std::chrono::duration<double> offer_spacing_{0};
};

py::Ref verdict(bool reached) { return py::str(reached ? "yes" : "no"); }

}  // namespace

SimulatorArgs::SimulatorArgs(py::Named<SimulatorArgs> a)
    : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])) {}

py::Ref Zellmar_V2_Simulator(const Namespace& ns, const SimulatorArgs& a) {
    SessionRunner runner(ns, a.session);
    long long reached = 0;
    runner.play(1, reached);
    runner.release();
    return verdict(reached != 0);
}

PercentageArgs::PercentageArgs(py::Named<PercentageArgs> a)
    : base_unit(a["base_unit"]),
      initial_balance(a["initial_balance"]),
      goal(a["goal"]),
      max_loss(a["max_loss"]),
      username(a["username"]),
      quiet(a["quiet"]),
      unit(checked_base_unit(base_unit)) {}

py::Ref Zellmar_V2_Percentage(const Namespace& ns, const PercentageArgs& a) {
    if (!py::truth(a.quiet)) py::print_line("Please wait while calculating the probability ...");

    // Each session goes through the namespace's Zellmar_V2_Simulator; while
    // that is our own, the sessions run here and share one hand-over of the
    // generator's state instead of one per session. Between two look-ups no
    // Python code runs (SessionRunner::play returns when it may have).
    std::optional<SessionRunner> runner;
    long long result = 0;
    int done = 0;
    while (done < repetition) {
        py::Ref simulator = ns.global(ns.names().Zellmar_V2_Simulator.get());
        if (ns.is_own<Zellmar_V2_Simulator_def>(simulator.get())) {
            as_simulator(ns, [&] {
                if (!runner) runner.emplace(ns, prepared_session(a.unit, a.initial_balance, a.goal, a.max_loss));
                done += runner->play(repetition - done, result);
            });
        } else {
            if (runner) runner->release();
            py::Ref answer = py::call(simulator.get(), {a.base_unit, a.initial_balance, a.goal, a.max_loss});
            result += py::compare(answer.get(), ns.names().yes.get(), Py_EQ);
            ++done;
        }
    }
    if (runner) runner->release();
    return py::real(round2(static_cast<double>(result * 100) / repetition));
}

namespace {

// A chip is tried only if it is no more than each of the goal, the balance
// and the loss limit, compared in that order.
bool admissible(PyObject* base_unit, const OptimalArgs& a) {
    return py::compare(base_unit, a.goal, Py_LE) && py::compare(base_unit, a.initial_balance, Py_LE) &&
           py::compare(base_unit, a.max_loss, Py_LE);
}

}  // namespace

py::Ref Zellmar_V2_Optimal_Base_Unit(const Namespace& ns, const OptimalArgs& a) {
    py::print_line("Please wait while calculating the optimal base unit ...");
    py::List percentages;
    py::Ref base_units = ns.call("Velotto", "get_base_units", {a.casino, a.table, a.currency});

    py::for_each(base_units.get(), [&](PyObject* base_unit) {
        py::Ref percentage;
        if (admissible(base_unit, a)) {
            py::Ref estimate = ns.global("Zellmar_V2_Percentage");
            percentage =
                py::call(estimate.get(), {base_unit, a.initial_balance, a.goal, a.max_loss, a.username, Py_True});
        } else {
            percentage = py::real(0.0);
        }
        percentages.append(percentage);
    });

    // max() and list.index() themselves: the first of the highest entries,
    // with their comparisons and their error for an empty list.
    py::Ref max = ns.global("max");
    py::Ref max_percentage = py::call(max.get(), {percentages.get()});
    py::Ref index = py::call_method(percentages.get(), "index", {max_percentage.get()});
    py::Ref chosen = py::check(PyObject_GetItem(base_units.get(), index.get()));
    return py::check(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace zellmar
