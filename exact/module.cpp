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
#include <cmath>
#include <limits>
#include <vector>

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

// A thread count: an int of at least 1.
int threads_from(PyObject* o, py::loc where = py::loc::current()) {
    const long n = PyLong_AsLong(o);
    if (n == -1) py::check_pending(where);
    if (n < 1) {
        PyErr_Format(PyExc_ValueError, "threads must be at least 1, not %R", o);
        py::fail(where);
    }
    // More threads than this are not started: no machine it runs on has as many cores.
    return n > 1024 ? 1024 : static_cast<int>(n);
}

// None: the fastest this CPU runs; else one of `kernels`.
Kernel kernel_from(PyObject* o, py::loc where = py::loc::current()) {
    if (o == Py_None) return best_kernel();
    for (Kernel k : {Kernel::scalar, Kernel::avx2}) {
        py::Ref name = py::str(kernel_name(k), where);
        if (!PyUnicode_Check(o) || PyUnicode_Compare(o, name.get()) != 0) continue;
        if (!kernel_available(k)) py::raise(PyExc_ValueError, "this CPU cannot run that kernel", where);
        return k;
    }
    PyErr_Format(PyExc_ValueError, "kernel must be None or one of _exact.kernels, not %R", o);
    py::fail(where);
}

// An amount of a session's state, which is whole cents already: converted as
// the interpreter converts a float, refused when it is not a number of cents.
long long cents_from(PyObject* o, const char* name, py::loc where = py::loc::current()) {
    if (!PyFloat_Check(o) && !PyNumber_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be a number, not %R", name, o);
        py::fail(where);
    }
    const double v = py::amount(o, where);
    if (std::isfinite(v) && !(std::fabs(v) < 1e12)) {
        PyErr_Format(PyExc_ValueError, "%s %R is beyond whole-cent play", name, o);
        py::fail(where);
    }
    const long long cents = std::isfinite(v) ? to_cents(v) : 0;
    if (!std::isfinite(v) || from_cents(cents) != v) {
        PyErr_Format(PyExc_ValueError, "%s %R is not a whole number of cents", name, o);
        py::fail(where);
    }
    return cents;
}

// A level: an int of at least 1; one beyond every level the ladder has is
// kept as the largest value, which no balance below the goal may stake.
long long level_from(PyObject* o, py::loc where = py::loc::current()) {
    if (!PyIndex_Check(o) || PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "level must be an int, not %R", o);
        py::fail(where);
    }
    py::Ref n = py::check(PyNumber_Index(o), where);
    int overflow = 0;
    long long level = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (level == -1 && !overflow) py::check_pending(where);
    if (overflow > 0) level = std::numeric_limits<long long>::max();
    if (overflow < 0 || level < 1) {
        PyErr_Format(PyExc_ValueError, "level %R is below 1, the first level", o);
        py::fail(where);
    }
    return level;
}

// Where the session stands: its balance, level and last high, each None for
// the session's start. Checked against the session: no balance above the last
// high (a win that passes it records it), no last high below the start.
struct StateArg {
    StateArg(PyObject* balance, PyObject* level, PyObject* last_balance)
        : balance(balance), level(level), last_balance(last_balance) {}

    Start start_of(const Session& session, const Ladder& ladder, py::loc where = py::loc::current()) const {
        Start s = Start::fresh(ladder);
        if (balance != Py_None) s.balance = cents_from(balance, "balance", where);
        if (level != Py_None) s.level = level_from(level, where);
        if (last_balance != Py_None) s.last_balance = cents_from(last_balance, "last_balance", where);
        if (s.last_balance < ladder.start) {
            py::Ref start = py::real(session.initial_balance, where);
            PyErr_Format(PyExc_ValueError,
                         "last_balance %R is below initial_balance %R: the last high starts there and only rises",
                         last_balance, start.get());
            py::fail(where);
        }
        if (s.balance > s.last_balance) {
            py::Ref high = py::real(from_cents(s.last_balance), where);
            PyErr_Format(PyExc_ValueError, "balance %R is above last_balance %R%s: a win that passes the last high "
                         "records it", balance, high.get(),
                         last_balance == Py_None ? " (the initial balance, when last_balance is not given)" : "");
            py::fail(where);
        }
        return s;
    }

    PyObject* balance;
    PyObject* level;
    PyObject* last_balance;
};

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
    static constexpr std::array params{"base_unit", "initial_balance", "goal",    "max_loss", "balance",
                                       "level",     "last_balance",    "threads", "kernel",   "progress"};
    explicit SolveArgs(py::Arguments a)
        : session(session_from(a[0], a[1], a[2], a[3])), state(a[4], a[5], a[6]), threads(threads_from(a[7])),
          kernel(kernel_from(a[8])), progress(a[9] == Py_None ? nullptr : a[9]) {}
    Session session;
    StateArg state;
    int threads;
    Kernel kernel;
    PyObject* progress;  // or none
};

struct CellsArgs {
    static constexpr std::array params{"cells", "threads", "kernel", "progress"};
    explicit CellsArgs(py::Arguments a)
        : cells(a[0]), threads(threads_from(a[1])), kernel(kernel_from(a[2])),
          progress(a[3] == Py_None ? nullptr : a[3]) {}
    PyObject* cells;
    int threads;
    Kernel kernel;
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

// The solve, without the interpreter lock (solves on other threads run
// beside it); the calling thread takes it back now and then to report and to
// let Ctrl-C in.
Solved solve_released(const std::vector<Problem>& problems, const Options& options, PyObject* callback) {
    py::WithoutGil released;
    const Watch watch = [&](double done) {
        py::WithoutGil::Held held(released);
        py::check(PyErr_CheckSignals());
        if (callback) {
            py::Ref share = py::real(done);
            py::call(callback, {share.get()});
        }
    };
    return solve(problems, options, watch);
}

py::Ref outcome_dict(const Outcome& out, const Ladder& ladder, const Start& start, Kernel kernel,
                     long long peak_bytes) {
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
    set(result.get(), "balance_cents", py::integer(start.balance));
    set(result.get(), "level", py::integer(start.level));
    set(result.get(), "last_balance_cents", py::integer(start.last_balance));
    set(result.get(), "kernel", py::str(kernel_name(kernel)));
    set(result.get(), "peak_bytes", py::integer(peak_bytes));
    return result;
}

py::Ref solve_body(const py::Module&, const SolveArgs& a) {
    std::vector<Problem> problems;
    problems.push_back({ladder_for(a.session), {}});
    problems[0].start = a.state.start_of(a.session, problems[0].ladder);
    Options options;
    options.threads = a.threads;
    options.kernel = a.kernel;
    const Solved solved = solve_released(problems, options, a.progress);
    return outcome_dict(solved.outcomes[0], problems[0].ladder, problems[0].start, a.kernel, solved.peak_bytes);
}

// A cell's refusal as the ValueError it raises; any other error goes on.
py::Ref refusal(py::loc where = py::loc::current()) {
    py::Ref error = py::take_error();
    if (!PyErr_GivenExceptionMatches(error.get(), PyExc_ValueError)) {
        py::restore_error(std::move(error));
        py::fail(where);
    }
    return error;
}

// Each cell (base_unit, initial_balance, goal, max_loss) from its start, all in
// one solve. A refused cell solves nothing: the list then holds the ValueError
// of each refused cell and None for the others.
py::Ref cells_body(const py::Module&, const CellsArgs& a) {
    // A tuple of our own: a conversion below runs Python code, which may change the caller's list.
    py::Ref cells = py::held_items(a.cells, "cells must be a sequence of (base_unit, initial_balance, goal, "
                                             "max_loss)");
    const Py_ssize_t n = PyTuple_GET_SIZE(cells.get());
    std::vector<Problem> problems;
    std::vector<py::Ref> refused(static_cast<size_t>(n));
    bool any_refused = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* cell = PyTuple_GET_ITEM(cells.get(), i);  // held by `cells`; a tuple's items stay
        if (!PyTuple_Check(cell) || PyTuple_GET_SIZE(cell) != 4)
            py::raise(PyExc_TypeError, "each cell must be a tuple (base_unit, initial_balance, goal, max_loss)");
        try {
            const Session session = session_from(PyTuple_GET_ITEM(cell, 0), PyTuple_GET_ITEM(cell, 1),
                                                 PyTuple_GET_ITEM(cell, 2), PyTuple_GET_ITEM(cell, 3));
            Ladder ladder = ladder_for(session);
            const Start start = Start::fresh(ladder);
            problems.push_back({std::move(ladder), start});
        } catch (const py::Error&) {
            refused[static_cast<size_t>(i)] = refusal();
            any_refused = true;
        } catch (const std::invalid_argument& e) {
            refused[static_cast<size_t>(i)] = py::call(PyExc_ValueError, {py::str(e.what()).get()});
            any_refused = true;
        }
    }
    py::Ref list = py::check(PyList_New(0));
    if (any_refused) {
        for (const py::Ref& r : refused) py::check(PyList_Append(list.get(), r ? r.get() : Py_None));
        return list;
    }
    Options options;
    options.threads = a.threads;
    options.kernel = a.kernel;
    const Solved solved = solve_released(problems, options, a.progress);
    for (size_t i = 0; i < problems.size(); ++i)
        py::check(PyList_Append(
            list.get(), outcome_dict(solved.outcomes[i], problems[i].ladder, problems[i].start, a.kernel,
                                     solved.peak_bytes)
                            .get()));
    return list;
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
    "The exact law of one simulated session, amounts in cents, from its start or from where it stands (None:\n"
    "the start); on `threads` threads, with a kernel of `kernels` (None: the fastest); progress(share) or None."};
constexpr py::Callable<py::Module, CellsArgs> cells_def{
    "zellmar_analysis._exact.solve_cells", cells_body,
    "solve() of each (base_unit, initial_balance, goal, max_loss) from its start, all in one queue; if a cell\n"
    "is refused, nothing is solved and its place holds its ValueError (None elsewhere)."};
constexpr py::Callable<py::Module, SessionArgs> ladder_def{
    "zellmar_analysis._exact.ladder", ladder_body,
    "Start, goal and balance step in cents, and (stake, payout, floor) per level."};
constexpr py::Callable<py::Module, SessionArgs> flat_def{
    "zellmar_analysis._exact.flat", flat_body, "Probability of the goal when every spin stakes the level-1 amount."};
constexpr py::Callable<py::Module, PlayArgs> play_def{
    "zellmar_analysis._exact.play", play_body,
    "(wins, spins, state) of simulated sessions drawing from the generator state."};

struct ExactModule {
    static constexpr const char* name = "zellmar_analysis._exact";
    static constexpr const char* doc =
        "Native part of zellmar_analysis: the exact session chain and the session loop.";
    using State = py::NoState;
    static void exec(PyObject* module, State&) {
        py::add_functions<solve_def, cells_def, ladder_def, flat_def, play_def>(module);
        // The kernels this CPU runs, the fastest first.
        py::Ref kernels = kernel_available(Kernel::avx2) ? py::check(Py_BuildValue("(ss)", "avx2", "scalar"))
                                                         : py::check(Py_BuildValue("(s)", "scalar"));
        py::check(PyModule_AddObjectRef(module, "kernels", kernels.get()));
    }
};

}  // namespace
}  // namespace zellmar::exact

PyMODINIT_FUNC PyInit__exact() { return py::init_module<zellmar::exact::ExactModule>(); }
