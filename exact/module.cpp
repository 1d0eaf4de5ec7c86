// Module zellmar_analysis._exact: the exact chain, the flat-betting baseline
// and the simulator's sessions on the estimate's engine, each behind one thin
// shim. The Python package around it shapes the results; nothing here keeps
// state between calls.
//
// Its one edge into strategy/: the four session amounts are read by
// strategy/values.hpp, the converter of Zellmar_V2's own callables, so that a
// session is refused and rounded here exactly as the simulator does it.
#include <array>
#include <chrono>
#include <optional>

#include "core/callable.hpp"
#include "core/generator.hpp"
#include "exact/chain.hpp"
#include "rules/engine_walk.hpp"
#include "rules/mersenne.hpp"
#include "rules/progression.hpp"
#include "strategy/values.hpp"

namespace zellmar::exact {
namespace {

// ---- Converters, one per kind of value -------------------------------------

long long count_from(PyObject* o, const char* what, py::loc where = py::loc::current()) {
    const long long n = PyLong_AsLongLong(o);
    if (n == -1) py::check_pending(where);
    if (n < 0) {
        PyErr_Format(PyExc_ValueError, "%s must not be negative", what);
        py::fail(where);
    }
    return n;
}

Mersenne generator_from(PyObject* state, py::loc where = py::loc::current()) {
    Mersenne mt;
    if (!py::read_generator_state(state, mt, where))
        py::raise(PyExc_ValueError, "state must be a tuple of 625 integers, as random.getstate()[1]", where);
    return mt;
}

void set(PyObject* dict, const char* key, const py::Ref& value) {
    py::check(PyDict_SetItemString(dict, key, value.get()));
}

py::Ref rungs_list(const Ladder& ladder) {
    py::Ref list = py::check(PyList_New(0));
    for (long long level = 1; level <= ladder.top(); ++level) {
        const auto& r = ladder.rungs[static_cast<size_t>(level)];
        py::Ref item = py::check(Py_BuildValue("(LLL)", r.stake, r.payout, r.floor));
        py::check(PyList_Append(list.get(), item.get()));
    }
    return list;
}

// ---- Bodies ----------------------------------------------------------------

// Spins between two looks at the clock, and the least time between two checks
// for pending signals, which take the GIL.
constexpr long long check_interval = 100000;
constexpr std::chrono::milliseconds signal_spacing{100};

struct SessionArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss"};
    explicit SessionArgs(py::Arguments a) : session(session_from(a[0], a[1], a[2], a[3])) {}
    Session session;
};

struct SolveArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss", "progress"};
    explicit SolveArgs(py::Arguments a)
        : session(session_from(a[0], a[1], a[2], a[3])), progress(a[4] == Py_None ? nullptr : a[4]) {}
    Session session;
    PyObject* progress;  // or none
};

struct PlayArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss", "sessions", "state"};
    explicit PlayArgs(py::Arguments a)
        : session(session_from(a[0], a[1], a[2], a[3])), sessions(count_from(a[4], "sessions")),
          generator(generator_from(a[5])) {}
    Session session;
    long long sessions;
    Mersenne generator;
};

py::Ref solve_body(const py::Module&, const SolveArgs& a) {
    const Ladder ladder = ladder_for(a.session);
    PyObject* callback = a.progress;
    // The chain runs without the GIL, so solves on other threads run beside
    // it. Reported after the first series, then at most every 50 ms, so even a
    // quick pass reports once; Ctrl-C is honoured at the same moments.
    Outcome out;
    {
        py::WithoutGil released;
        std::optional<std::chrono::steady_clock::time_point> last;
        const std::function<void(double)> progress = [&](double done) {
            const auto now = std::chrono::steady_clock::now();
            if (last && now - *last < std::chrono::milliseconds(50)) return;
            last = now;
            py::WithoutGil::Held held(released);
            py::check(PyErr_CheckSignals());
            if (callback) {
                py::Ref share = py::real(done);
                py::call(callback, {share.get()});
            }
        };
        out = solve(ladder, 1e-15, progress);
    }

    py::Ref result = py::check(PyDict_New());
    set(result.get(), "p_goal", py::real(out.p_goal));
    set(result.get(), "truncated_mass", py::real(out.truncated_mass));
    set(result.get(), "expected_spins", py::real(out.expected_spins));
    set(result.get(), "expected_staked_cents", py::real(out.expected_staked));
    set(result.get(), "expected_profit_cents", py::real(out.expected_profit));
    set(result.get(), "expected_series", py::real(out.expected_series));
    py::Ref finals = py::check(PyList_New(0));
    for (const auto& [cents, p] : out.final_balance) {
        py::Ref item = py::check(Py_BuildValue("(Ld)", cents, p));
        py::check(PyList_Append(finals.get(), item.get()));
    }
    set(result.get(), "final_balance_cents", finals);
    py::Ref levels = py::check(PyList_New(0));
    for (double p : out.max_level) py::check(PyList_Append(levels.get(), py::real(p).get()));
    set(result.get(), "max_level", levels);
    set(result.get(), "start_cents", py::integer(ladder.start));
    set(result.get(), "goal_cents", py::integer(ladder.goal));
    set(result.get(), "rungs", rungs_list(ladder));
    set(result.get(), "series", py::integer(out.series));
    set(result.get(), "states", py::integer(out.states));
    return result;
}

py::Ref ladder_body(const py::Module&, const SessionArgs& a) {
    const Ladder ladder = ladder_for(a.session);
    py::Ref result = py::check(PyDict_New());
    set(result.get(), "start", py::integer(ladder.start));
    set(result.get(), "goal", py::integer(ladder.goal));
    set(result.get(), "step", py::integer(ladder.step));
    set(result.get(), "rungs", rungs_list(ladder));
    return result;
}

py::Ref flat_body(const py::Module&, const SessionArgs& a) {
    return py::real(flat_goal_probability(ladder_for(a.session)));
}

// Sessions of the simulator, drawing from the generator that continues
// `state`, on the engine of Zellmar_V2_Percentage; the state handed back is
// exactly the generator's after them. The sessions run without the GIL. The
// caller's batches keep Ctrl-C prompt; should one batch run long (sessions of
// millions of spins), pending signals are still checked every so often.
py::Ref play_body(const py::Module&, const PlayArgs& a) {
    Mersenne state = a.generator;
    engine::Tally played;
    {
        py::WithoutGil released;
        engine::SpinStream stream;
        stream.load(state);
        auto last_check = std::chrono::steady_clock::now();
        played = engine::play_sessions(a.session, stream, a.sessions, check_interval, [&](long long) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_check < signal_spacing) return;
            last_check = now;
            py::WithoutGil::Held held(released);
            py::check(PyErr_CheckSignals());
        });
        stream.store(state);
    }
    return py::check(Py_BuildValue("(LLN)", played.reached, played.spins, py::generator_state_tuple(state).release()));
}

// ---- Definitions -----------------------------------------------------------

constexpr py::Callable<py::Module, SolveArgs> solve_def{
    "zellmar_analysis._exact.solve", solve_body,
    "The exact law of one simulated session, amounts in cents; progress(share) or None."};
constexpr py::Callable<py::Module, SessionArgs> ladder_def{
    "zellmar_analysis._exact.ladder", ladder_body,
    "Start, goal and balance step in cents, and (stake, payout, floor) per level."};
constexpr py::Callable<py::Module, SessionArgs> flat_def{
    "zellmar_analysis._exact.flat", flat_body, "Probability of the goal when every spin stakes the level-1 amount."};
constexpr py::Callable<py::Module, PlayArgs> play_def{
    "zellmar_analysis._exact.play", play_body,
    "(wins, spins, state) of simulated sessions drawing from the generator state."};

PyMethodDef methods[] = {
    py::method<solve_def>(), py::method<ladder_def>(), py::method<flat_def>(), py::method<play_def>(),
    py::end_of_methods,
};

struct ExactModule {
    static constexpr const char* name = "zellmar_analysis._exact";
    static constexpr const char* doc =
        "Native part of zellmar_analysis: the exact session chain and the session loop.";
    using State = py::NoState;
    static void exec(PyObject* module, State&) { py::check(PyModule_AddFunctions(module, methods)); }
};

}  // namespace
}  // namespace zellmar::exact

PyMODINIT_FUNC PyInit__exact() { return py::init_module<zellmar::exact::ExactModule>(); }
