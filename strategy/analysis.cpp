// Offline analysis: one simulated session, the estimate over 1000 sessions,
// and the search for the best base unit among the table's chips.
#include <optional>

#include "strategy/frame.hpp"
#include "strategy/progression.hpp"
#include "strategy/shared_random.hpp"
#include "strategy/values.hpp"

namespace zellmar {
namespace {

constexpr int repetition = 1000;

// Plays simulated sessions of one parameter set, drawing from the namespace's
// `random`: natively from the shared generator's own sequence when it is the
// interpreter's untouched one, otherwise by calling random.randint(0, 36).
class SessionRunner {
public:
    SessionRunner(const Namespace& ns, const Session& session) : ns_(ns), session_(session) {
        if (CentsLadder::fits(session)) ladder_.emplace(session);
    }

    bool play() {
        if (!lease_) {
            py::Ref random = ns_.global(ns_.names().random.get());
            if (py::Ref generator = genuine_generator(random.get())) lease_.emplace(std::move(generator));
        }
        if (!lease_) return simulate(session_, [this] { return called_spin(); });
        Mersenne& mt = lease_->mt;
        auto spin = [&] {
            between_spins();
            return covered_table[mt.roulette()];
        };
        return ladder_ ? simulate_in_cents(*ladder_, spin) : simulate(session_, spin);
    }

    // Hands the generator's state back, before anything else may draw from it.
    void release() {
        if (lease_) {
            lease_->commit();
            lease_.reset();
        }
    }

private:
    // Long analyses must answer Ctrl-C and let other threads run, as
    // interpreted code would: pending signals are run every 100,000 spins and
    // the interpreter lock is offered every million (a few milliseconds).
    void between_spins() {
        if (--until_check_ > 0) return;
        until_check_ = check_interval;
        if (++checks_ % 10 == 0 && lease_) lease_->let_other_threads_run();
        py::check(PyErr_CheckSignals());
    }

    bool called_spin() {
        between_spins();
        py::Ref random = ns_.global(ns_.names().random.get());
        py::Ref randint = py::getattr(random.get(), "randint");
        py::Ref lowest = py::integer(0), highest = py::integer(36);
        py::Ref result = py::call(randint.get(), {lowest.get(), highest.get()});
        return covered_object(result.get());
    }

    const Namespace& ns_;
    Session session_;
    std::optional<CentsLadder> ladder_;
    std::optional<GeneratorLease> lease_;
    static constexpr long long check_interval = 100000;
    long long until_check_ = check_interval;
    long long checks_ = 0;
};

py::Ref verdict(bool reached) { return py::str(reached ? "yes" : "no"); }

}  // namespace

SimulatorArgs::SimulatorArgs(py::Arguments a) : session(session_from(a[0], a[1], a[2], a[3])) {}

py::Ref Zellmar_V2_Simulator(const Namespace& ns, const SimulatorArgs& a) {
    SessionRunner runner(ns, a.session);
    const bool reached = runner.play();
    runner.release();
    return verdict(reached);
}

PercentageArgs::PercentageArgs(py::Arguments a)
    : base_unit(a[0]), initial_balance(a[1]), goal(a[2]), max_loss(a[3]), username(a[4]), quiet(a[5]),
      unit(checked_base_unit(base_unit)) {}

py::Ref Zellmar_V2_Percentage(const Namespace& ns, const PercentageArgs& a) {
    if (!py::truth(a.quiet)) py::print_line("Please wait while calculating the probability ...");

    // Each session goes through the namespace's Zellmar_V2_Simulator; while
    // that is our own, the sessions run here and share one hand-over of the
    // generator's state instead of one per session.
    std::optional<SessionRunner> runner;
    long long result = 0;
    for (int i = 0; i < repetition; ++i) {
        py::Ref simulator = ns.global(ns.names().Zellmar_V2_Simulator.get());
        if (ns.is_own<Zellmar_V2_Simulator_def>(simulator.get())) {
            if (!runner) runner.emplace(ns, prepared_session(a.unit, a.initial_balance, a.goal, a.max_loss));
            result += runner->play();
        } else {
            if (runner) runner->release();
            py::Ref answer = py::call(simulator.get(), {a.base_unit, a.initial_balance, a.goal, a.max_loss});
            result += py::compare(answer.get(), ns.names().yes.get(), Py_EQ);
        }
    }
    if (runner) runner->release();
    return py::real(round2(static_cast<double>(result * 100) / repetition));
}

py::Ref Zellmar_V2_Optimal_Base_Unit(const Namespace& ns, const OptimalArgs& a) {
    py::print_line("Please wait while calculating the optimal base unit ...");
    py::Ref percentages = py::check(PyList_New(0));
    py::Ref get_base_units = ns.attr("Velotto", "get_base_units");
    py::Ref base_units = py::call(get_base_units.get(), {a.casino, a.table, a.currency});

    py::Ref candidates = py::check(PyObject_GetIter(base_units.get()));
    while (py::Ref base_unit{PyIter_Next(candidates.get())}) {
        const bool admissible = py::compare(base_unit.get(), a.goal, Py_LE) &&
                                py::compare(base_unit.get(), a.initial_balance, Py_LE) &&
                                py::compare(base_unit.get(), a.max_loss, Py_LE);
        py::Ref percentage;
        if (admissible) {
            py::Ref estimate = ns.global("Zellmar_V2_Percentage");
            percentage = py::call(estimate.get(),
                                  {base_unit.get(), a.initial_balance, a.goal, a.max_loss, a.username, Py_True});
        } else {
            percentage = py::real(0.0);
        }
        py::check(PyList_Append(percentages.get(), percentage.get()));
    }
    py::check_pending();

    // max() and list.index() themselves: the first of the highest entries,
    // with their comparisons and their error for an empty list.
    py::Ref max = ns.global("max");
    py::Ref max_percentage = py::call(max.get(), {percentages.get()});
    py::Ref index_of = py::getattr(percentages.get(), "index");
    py::Ref index = py::call(index_of.get(), {max_percentage.get()});
    py::Ref chosen = py::check(PyObject_GetItem(base_units.get(), index.get()));
    return py::check(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace zellmar
