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

// Arguments (base_unit, initial_balance, goal, max_loss), converted in the
// order the session prepares them.
Session prepared_session(double base_unit, Args a) {
    const double initial_balance = py::amount(a[1]);
    const double max_loss = py::amount(a[3]);
    const double goal = py::amount(a[2]);
    return Session(base_unit, initial_balance, goal, max_loss);
}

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
            py::Ref random = ns_.global("random");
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
        py::Ref random = ns_.global("random");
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

py::Ref Zellmar_V2_Simulator(const Namespace& ns, Args a) {
    const double base_unit = checked_base_unit(a[0]);
    SessionRunner runner(ns, prepared_session(base_unit, a));
    const bool reached = runner.play();
    runner.release();
    return verdict(reached);
}

py::Ref Zellmar_V2_Percentage(const Namespace& ns, Args a) {
    const double base_unit = checked_base_unit(a[0]);
    if (!py::truth(a[5])) py::print_line("Please wait while calculating the probability ...");

    // Each session goes through the namespace's Zellmar_V2_Simulator; while
    // that is our own, the sessions run here and share one hand-over of the
    // generator's state instead of one per session.
    std::optional<SessionRunner> runner;
    py::Ref yes = py::str("yes");
    py::Ref simulator_name = py::check(PyUnicode_InternFromString("Zellmar_V2_Simulator"));
    long long result = 0;
    for (int i = 0; i < repetition; ++i) {
        py::Ref simulator = ns.global(simulator_name.get());
        if (ns.is_own(simulator.get(), py_Zellmar_V2_Simulator)) {
            if (!runner) runner.emplace(ns, prepared_session(base_unit, a));
            result += runner->play();
        } else {
            if (runner) runner->release();
            py::Ref answer = py::call(simulator.get(), {a[0], a[1], a[2], a[3]});
            result += py::compare(answer.get(), yes.get(), Py_EQ);
        }
    }
    if (runner) runner->release();
    return py::real(round2(static_cast<double>(result * 100) / repetition));
}

py::Ref Zellmar_V2_Optimal_Base_Unit(const Namespace& ns, Args a) {
    PyObject* const casino = a[0];
    PyObject* const table = a[1];
    PyObject* const currency = a[2];
    PyObject* const initial_balance = a[3];
    PyObject* const goal = a[4];
    PyObject* const max_loss = a[5];
    PyObject* const username = a[6];

    py::print_line("Please wait while calculating the optimal base unit ...");
    py::Ref percentages = py::check(PyList_New(0));
    py::Ref get_base_units = ns.attr("Velotto", "get_base_units");
    py::Ref base_units = py::call(get_base_units.get(), {casino, table, currency});

    py::Ref candidates = py::check(PyObject_GetIter(base_units.get()));
    while (py::Ref base_unit{PyIter_Next(candidates.get())}) {
        const bool admissible = py::compare(base_unit.get(), goal, Py_LE) &&
                                py::compare(base_unit.get(), initial_balance, Py_LE) &&
                                py::compare(base_unit.get(), max_loss, Py_LE);
        py::Ref percentage;
        if (admissible) {
            py::Ref estimate = ns.global("Zellmar_V2_Percentage");
            percentage = py::call(estimate.get(), {base_unit.get(), initial_balance, goal, max_loss, username, Py_True});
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
