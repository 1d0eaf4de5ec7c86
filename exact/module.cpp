// Module zellmar_analysis._exact: the exact chain, the flat-betting baseline
// and the simulator's sessions on the estimate's engine, each behind one thin
// shim. The Python package around it shapes the results; nothing here keeps
// state between calls.
//
// The four session amounts are read by convert/session.hpp, the converter
// Zellmar_V2's own callables use, so that a session is refused and rounded
// here exactly as the simulator does it.
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "convert/session.hpp"
#include "core/callable.hpp"
#include "core/generator.hpp"
#include "exact/chain.hpp"
#include "exact/queue.hpp"
#include "exact/season.hpp"
#include "rules/corners.hpp"
#include "rules/engine_walk.hpp"
#include "rules/mersenne.hpp"
#include "rules/progression.hpp"

namespace zellmar::exact {
namespace {

// ---- Converters, one per kind of value -------------------------------------

long long count_from(PyObject* o, const char* what, py::loc where = py::loc::current()) {
    const long long n = PyLong_AsLongLong(o);
    if (n == -1) py::check_pending(where);
    if (n < 0) py::raise_format(PyExc_ValueError, {"%s must not be negative", where}, what);
    return n;
}

Mersenne generator_from(PyObject* state, py::loc where = py::loc::current()) {
    Mersenne mt;
    if (!py::read_generator_state(state, mt, where))
        py::raise(PyExc_ValueError, "state must be a tuple of 625 integers, as random.getstate()[1]", where);
    return mt;
}

// A thread count: an int from 1 to 1024.
int threads_from(PyObject* o, py::loc where = py::loc::current()) {
    const long n = PyLong_AsLong(o);
    if (n == -1) py::check_pending(where);
    if (n < 1) py::raise_format(PyExc_ValueError, {"threads must be at least 1, not %R", where}, o);
    // The pool's bound; the package refuses a larger count in its own words before it gets here.
    if (n > 1024) py::raise_format(PyExc_ValueError, {"threads must be at most 1024, not %R", where}, o);
    return static_cast<int>(n);
}

// None: the fastest this CPU runs; else one of `kernels`.
Kernel kernel_from(PyObject* o, py::loc where = py::loc::current()) {
    if (o == Py_None) return best_kernel();
    for (int i = 0; i < simd::kernel_count; ++i) {
        const auto k = static_cast<Kernel>(i);
        py::Ref name = py::str(kernel_name(k), where);
        if (!PyUnicode_Check(o) || PyUnicode_Compare(o, name.get()) != 0) continue;
        if (!kernel_available(k)) py::raise(PyExc_ValueError, "this CPU cannot run that kernel", where);
        return k;
    }
    py::raise_format(PyExc_ValueError, {"kernel must be None or one of _exact.kernels, not %R", where}, o);
}

// The table's most per corner: None for a table without one (no stake is
// above it); a number is taken as the interpreter converts it to a float.
double corner_limit_from(PyObject* o, py::loc where = py::loc::current()) {
    if (o == Py_None) return HUGE_VAL;
    if (!PyFloat_Check(o) && !PyNumber_Check(o))
        py::raise_format(PyExc_TypeError, {"corner_limit must be a number or None, not %R", where}, o);
    const double v = py::amount(o, where);
    if (std::isnan(v)) py::raise(PyExc_ValueError, "corner_limit must not be nan", where);
    return v;
}

// An amount of a session's state, which is whole cents already: converted as
// the interpreter converts a float, refused when it is not a number of cents.
long long cents_from(PyObject* o, const char* name, py::loc where = py::loc::current()) {
    if (!PyFloat_Check(o) && !PyNumber_Check(o))
        py::raise_format(PyExc_TypeError, {"%s must be a number, not %R", where}, name, o);
    const double v = py::amount(o, where);
    if (std::isfinite(v) && !(std::fabs(v) < 1e12))
        py::raise_format(PyExc_ValueError, {"%s %R is beyond whole-cent play", where}, name, o);
    const long long cents = std::isfinite(v) ? to_cents(v) : 0;
    if (!std::isfinite(v) || from_cents(cents) != v)
        py::raise_format(PyExc_ValueError, {"%s %R is not a whole number of cents", where}, name, o);
    return cents;
}

// A level: an int of at least 1; one beyond every level the ladder has is
// kept as the largest value, which no balance below the goal may stake.
long long level_from(PyObject* o, py::loc where = py::loc::current()) {
    if (!PyIndex_Check(o) || PyBool_Check(o))
        py::raise_format(PyExc_TypeError, {"level must be an int, not %R", where}, o);
    py::Ref n = py::check(PyNumber_Index(o), where);
    int overflow = 0;
    long long level = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (level == -1 && !overflow) py::check_pending(where);
    if (overflow > 0) level = std::numeric_limits<long long>::max();
    if (overflow < 0 || level < 1)
        py::raise_format(PyExc_ValueError, {"level %R is below 1, the first level", where}, o);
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
            py::raise_format(
                PyExc_ValueError,
                {"last_balance %R is below initial_balance %R: the last high starts there and only rises", where},
                last_balance, start.get());
        }
        if (s.balance > s.last_balance) {
            py::Ref high = py::real(from_cents(s.last_balance), where);
            py::raise_format(
                PyExc_ValueError,
                {"balance %R is above last_balance %R%s: a win that passes the last high records it", where}, balance,
                high.get(), last_balance == Py_None ? " (the initial balance, when last_balance is not given)" : "");
        }
        return s;
    }

    PyObject* balance;
    PyObject* level;
    PyObject* last_balance;
};

py::Ref rungs_list(const Ladder& ladder) {
    py::List list;
    for (long long level = 1; level <= ladder.top(); ++level) {
        const auto& r = ladder.rungs[static_cast<size_t>(level)];
        list.append(py::check(Py_BuildValue("(LLL)", r.stake, r.payout, r.floor)));
    }
    return std::move(list).done();
}

// Each rung's stake per corner in cents: a covered number pays nine of them.
py::Ref corner_stakes_list(const Ladder& ladder) {
    py::List list;
    for (long long level = 1; level <= ladder.top(); ++level)
        list.append(py::integer(ladder.rungs[static_cast<size_t>(level)].payout / 9));
    return std::move(list).done();
}

// The goal and the loss limit as the session rounds them, and the balances of its goal and its floor.
void amounts_into(py::Dict& result, const Session& s) {
    result.set("rounded_goal", py::real(s.goal));
    result.set("rounded_max_loss", py::real(s.max_loss));
    result.set("goal_balance", py::real(s.initial_balance + s.goal));
    result.set("floor_balance", py::real(s.initial_balance - s.max_loss));
}

py::Ref pairs_list(const std::vector<std::pair<long long, double>>& pairs) {
    return py::list_of(pairs, [](const auto& p) { return py::check(Py_BuildValue("(Ld)", p.first, p.second)); });
}

py::Ref reals_list(const std::vector<double>& values) {
    return py::list_of(values, [](double v) { return py::real(v); });
}

py::Ref integers_list(const std::vector<long long>& values) {
    return py::list_of(values, [](long long v) { return py::integer(v); });
}

// ---- Bodies ----------------------------------------------------------------

// Spins between two looks at the clock, and the least time between two checks
// for pending signals, which take the GIL.
constexpr long long check_interval = 100000;
constexpr std::chrono::milliseconds signal_spacing{100};

struct SessionArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss", "corner_limit"};
    explicit SessionArgs(py::Named<SessionArgs> a)
        : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])),
          corner_limit(corner_limit_from(a["corner_limit"])) {}
    Session session;
    double corner_limit;
};

// A session's four amounts alone: its relative ladder does not depend on a table's corner limit, which
// cuts every start's ladder at the same level.
struct AmountsArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss"};
    explicit AmountsArgs(py::Named<AmountsArgs> a)
        : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])) {}
    Session session;
};

struct SolveArgs {
    static constexpr std::array params{"base_unit",    "initial_balance", "goal",    "max_loss", "balance", "level",
                                       "last_balance", "corner_limit",    "threads", "kernel",   "progress"};
    explicit SolveArgs(py::Named<SolveArgs> a)
        : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])),
          state(a["balance"], a["level"], a["last_balance"]),
          corner_limit(corner_limit_from(a["corner_limit"])),
          threads(threads_from(a["threads"])),
          kernel(kernel_from(a["kernel"])),
          progress(a["progress"] == Py_None ? nullptr : a["progress"]) {}
    Session session;
    StateArg state;
    double corner_limit;
    int threads;
    Kernel kernel;
    PyObject* progress;  // or none
};

struct ForecastArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal",         "max_loss", "balance",
                                       "level",     "last_balance",    "corner_limit", "workers"};
    explicit ForecastArgs(py::Named<ForecastArgs> a)
        : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])),
          state(a["balance"], a["level"], a["last_balance"]),
          corner_limit(corner_limit_from(a["corner_limit"])),
          workers(threads_from(a["workers"])) {}
    Session session;
    StateArg state;
    double corner_limit;
    int workers;
};

struct CellsArgs {
    static constexpr std::array params{"cells", "corner_limit", "threads", "kernel", "progress"};
    explicit CellsArgs(py::Named<CellsArgs> a)
        : cells(a["cells"]),
          corner_limit(corner_limit_from(a["corner_limit"])),
          threads(threads_from(a["threads"])),
          kernel(kernel_from(a["kernel"])),
          progress(a["progress"] == Py_None ? nullptr : a["progress"]) {}
    PyObject* cells;
    double corner_limit;
    int threads;
    Kernel kernel;
    PyObject* progress;  // or none
};

struct PlayArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal",        "max_loss",
                                       "sessions",  "state",           "corner_limit"};
    explicit PlayArgs(py::Named<PlayArgs> a)
        : session(session_from(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])),
          sessions(count_from(a["sessions"], "sessions")),
          generator(generator_from(a["state"])),
          cut_level(first_level_above(session.base_unit, corner_limit_from(a["corner_limit"]))) {}
    Session session;
    long long sessions;
    Mersenne generator;
    long long cut_level;  // the first level the corner limit forbids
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
    py::Dict result;
    result.set("p_goal", py::real(out.p_goal));
    result.set("p_table_limit", py::real(out.p_table_limit));
    result.set("table_limit_at_start", py::real(out.table_limit_at_start));
    result.set("truncated_mass", py::real(out.truncated_mass));
    result.set("expected_spins", py::real(out.expected_spins));
    result.set("expected_staked_cents", py::real(out.expected_staked));
    result.set("expected_profit_cents", py::real(out.expected_profit));
    result.set("expected_series", py::real(out.expected_series));
    result.set("final_balance_cents", pairs_list(out.final_balance));
    result.set("max_level", reals_list(out.max_level));
    result.set("start_cents", py::integer(ladder.start));
    result.set("goal_cents", py::integer(ladder.goal));
    result.set("rungs", rungs_list(ladder));
    result.set("corner_stakes_cents", corner_stakes_list(ladder));
    result.set("series", py::integer(out.series));
    result.set("states", py::integer(out.states));
    result.set("balance_cents", py::integer(start.balance));
    result.set("level", py::integer(start.level));
    result.set("last_balance_cents", py::integer(start.last_balance));
    result.set("kernel", py::str(kernel_name(kernel)));
    result.set("peak_bytes", py::integer(peak_bytes));
    return std::move(result).done();
}

py::Ref solve_body(const py::Module&, const SolveArgs& a) {
    std::vector<Problem> problems;
    problems.push_back({ladder_for(a.session, a.corner_limit), {}});
    problems[0].start = a.state.start_of(a.session, problems[0].ladder);
    Options options;
    options.threads = a.threads;
    options.kernel = a.kernel;
    const Solved solved = solve_released(problems, options, a.progress);
    return outcome_dict(solved.outcomes[0], problems[0].ladder, problems[0].start, a.kernel, solved.peak_bytes);
}

// The bounds on a chain's states and peak bytes, before any sweep.
py::Ref forecast_body(const py::Module&, const ForecastArgs& a) {
    const Ladder ladder = ladder_for(a.session, a.corner_limit);
    const Forecast f = forecast(ladder, a.state.start_of(a.session, ladder), a.workers);
    py::Dict result;
    result.set("states", py::real(f.states));
    result.set("bytes", py::real(f.bytes));
    return std::move(result).done();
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
    py::Ref cells = py::held_items(a.cells,
                                   "cells must be a sequence of (base_unit, initial_balance, goal, "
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
            Ladder ladder = ladder_for(session, a.corner_limit);
            const Start start = Start::fresh(ladder);
            problems.push_back({std::move(ladder), start});
        } catch (const py::Error&) {
            refused[static_cast<size_t>(i)] = refusal();
            any_refused = true;
        } catch (const std::invalid_argument&) {
            py::set_error_from_cpp();
            refused[static_cast<size_t>(i)] = refusal();
            any_refused = true;
        }
    }
    if (any_refused) return py::list_of(refused, [](const py::Ref& r) { return r ? r : py::none(); });
    Options options;
    options.threads = a.threads;
    options.kernel = a.kernel;
    const Solved solved = solve_released(problems, options, a.progress);
    py::List list;
    for (size_t i = 0; i < problems.size(); ++i)
        list.append(
            outcome_dict(solved.outcomes[i], problems[i].ladder, problems[i].start, a.kernel, solved.peak_bytes));
    return std::move(list).done();
}

py::Ref ladder_body(const py::Module&, const SessionArgs& a) {
    const Ladder ladder = ladder_for(a.session, a.corner_limit);
    py::Dict result;
    result.set("start", py::integer(ladder.start));
    result.set("goal", py::integer(ladder.goal));
    result.set("step", py::integer(ladder.step));
    result.set("rungs", rungs_list(ladder));
    result.set("corner_stakes_cents", corner_stakes_list(ladder));
    amounts_into(result, a.session);
    const bool cut = ladder.cut_level != Ladder::never_level;
    result.set("cut_level", cut ? py::integer(ladder.cut_level) : py::none());
    return std::move(result).done();
}

struct StakeArgs {
    static constexpr std::array params{"base_unit", "level"};
    explicit StakeArgs(py::Named<StakeArgs> a) : base_unit(py::amount(a["base_unit"])), level(level_from(a["level"])) {}
    double base_unit;
    long long level;
};

// A spin's stake at a level and its stake per corner, by the session's rules, for any base unit (nan and
// infinities included: the package's checks word their refusal). Beyond the levels whose stake_for()
// product fits a long long, that product is made exactly in two halves and rounded once, as the
// interpreter turns an int into a float.
py::Ref stake_body(const py::Module&, const StakeArgs& a) {
    double stake;
    if (a.level <= std::numeric_limits<long long>::max() / 6) {
        stake = stake_for(a.level, a.base_unit);
    } else {
        const long long high = a.level >> 32, low = a.level & 0xffffffffLL;
        stake = round2((std::ldexp(static_cast<double>(6 * high), 32) + static_cast<double>(6 * low)) * a.base_unit);
    }
    return py::check(Py_BuildValue("(dd)", stake, corner_stake(stake)));
}

py::Ref flat_body(const py::Module&, const SessionArgs& a) {
    return py::real(flat_goal_probability(ladder_for(a.session, a.corner_limit)));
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
        played = engine::play_sessions(
            a.session, stream, a.sessions, check_interval,
            [&](long long) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_check < signal_spacing) return;
                last_check = now;
                py::WithoutGil::Held held(released);
                py::check(PyErr_CheckSignals());
            },
            a.cut_level);
        stream.store(state);
    }
    return py::check(Py_BuildValue("(LLN)", played.reached, played.spins, py::generator_state_tuple(state).release()));
}

// ---- The season -----------------------------------------------------------

struct WalkArgs {
    static constexpr std::array params{"base_unit", "bankroll", "goal",   "max_loss", "classes",
                                       "sessions",  "lows",     "levels", "threads",  "progress"};
    explicit WalkArgs(py::Named<WalkArgs> a)
        : session(session_from(a["base_unit"], a["bankroll"], a["goal"], a["max_loss"])),
          classes(a["classes"]),
          sessions(count_from(a["sessions"], "sessions")),
          lows(a["lows"]),
          levels(a["levels"]),
          threads(threads_from(a["threads"])),
          progress(a["progress"] == Py_None ? nullptr : a["progress"]) {}
    Session session;
    PyObject* classes;
    long long sessions;
    PyObject* lows;
    PyObject* levels;
    int threads;
    PyObject* progress;  // or none
};

long long whole_from(PyObject* o, py::loc where = py::loc::current()) {
    const long long n = PyLong_AsLongLong(o);
    if (n == -1) py::check_pending(where);
    return n;
}

double real_from(PyObject* o, py::loc where = py::loc::current()) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0) py::check_pending(where);
    return v;
}

// Each item of a sequence through `each`; the message names what it must be.
// The items are held in a tuple of our own: a conversion in `each` may run
// Python code that changes the caller's list.
template <class F>
void for_each_item(PyObject* seq, const char* message, F&& each) {
    py::Ref items = py::held_items(seq, message);
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) each(PyTuple_GET_ITEM(items.get(), i));
}

// classes: (shape, profits) pairs: a ladder relative to its start, as walk_shape() gives it, and its
// session's profit law as (cents, probability) pairs.
std::vector<season::Class> classes_from(PyObject* o) {
    std::vector<season::Class> classes;
    for_each_item(o, "classes must be a sequence of (shape, profits)", [&](PyObject* item) {
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
            py::raise(PyExc_TypeError, "each class must be a tuple (shape, profits)");
        season::Class c;
        for_each_item(PyTuple_GET_ITEM(item, 0), "a shape must be a sequence of ints",
                      [&](PyObject* v) { c.shape.push_back(whole_from(v)); });
        for_each_item(PyTuple_GET_ITEM(item, 1), "profits must be a sequence of (cents, probability)",
                      [&](PyObject* pair) {
                          if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                              py::raise(PyExc_TypeError, "each profit must be a tuple (cents, probability)");
                          const double p = real_from(PyTuple_GET_ITEM(pair, 1));
                          if (p > 0) c.profit.push_back({whole_from(PyTuple_GET_ITEM(pair, 0)), p});
                      });
        classes.push_back(std::move(c));
    });
    return classes;
}

py::Ref shape_body(const py::Module&, const AmountsArgs& a) { return integers_list(season::shape_of(a.session)); }

// The season's walk, without the interpreter lock; it takes the lock back between sessions, at most
// every so often, to report and to let Ctrl-C in.
py::Ref walk_body(const py::Module&, const WalkArgs& a) {
    season::Walk w{a.session};
    w.fund = to_cents(a.session.max_loss);
    w.sessions = a.sessions;
    for_each_item(a.lows, "lows must be a sequence of cents", [&](PyObject* v) { w.lows.push_back(whole_from(v)); });
    for_each_item(a.levels, "levels must be a sequence of shares",
                  [&](PyObject* v) { w.levels.push_back(real_from(v)); });
    w.threads = a.threads;
    const std::vector<season::Class> classes = classes_from(a.classes);
    season::Outcome out;
    {
        py::WithoutGil released;
        auto last_check = std::chrono::steady_clock::now();
        out = season::walk(w, classes, [&](double done) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_check < signal_spacing) return;
            last_check = now;
            py::WithoutGil::Held held(released);
            py::check(PyErr_CheckSignals());
            if (a.progress) {
                py::Ref share = py::real(done);
                py::call(a.progress, {share.get()});
            }
        });
    }
    py::Dict result;
    if (!out.unknown.empty()) return std::move(result.set("unknown_cents", integers_list(out.unknown))).done();
    result.set("final_law_cents", pairs_list(out.final_law));
    result.set("playing", reals_list(out.playing));
    result.set("ending", reals_list(out.ending));
    result.set("class_played", reals_list(out.class_played));
    result.set("lowest", reals_list(out.lowest));
    result.set("quantiles_cents", py::list_of(out.quantiles, integers_list));
    result.set("dropped", py::real(out.dropped));
    result.set("widest", py::integer(out.widest));
    return std::move(result).done();
}

struct SeasonPlayArgs {
    static constexpr std::array params{"base_unit", "bankroll", "goal", "max_loss", "sessions", "state"};
    explicit SeasonPlayArgs(py::Named<SeasonPlayArgs> a)
        : session(session_from(a["base_unit"], a["bankroll"], a["goal"], a["max_loss"])),
          sessions(count_from(a["sessions"], "sessions")),
          generator(generator_from(a["state"])) {}
    Session session;
    long long sessions;
    Mersenne generator;
};

// One season played session by session on the one-draw loop in cents, each session from the whole
// bankroll, until `sessions` are played or the bankroll no longer covers the loss limit.
py::Ref play_season_body(const py::Module&, const SeasonPlayArgs& a) {
    Mersenne state = a.generator;
    std::vector<long long> bankrolls{to_cents(a.session.initial_balance)};
    {
        py::WithoutGil released;
        const long long fund = to_cents(a.session.max_loss);
        const auto spin = [&] { return is_covered(state.roulette()); };
        for (long long n = 0; n < a.sessions && bankrolls.back() >= fund; ++n) {
            const Session s(a.session.base_unit, from_cents(bankrolls.back()), a.session.goal, a.session.max_loss);
            CentsLadder ladder(s);
            bankrolls.push_back(final_in_cents(ladder, spin, ladder.start(), ladder.start(), 1));
        }
    }
    py::Ref list = integers_list(bankrolls);
    return py::check(Py_BuildValue("(NN)", list.release(), py::generator_state_tuple(state).release()));
}

// ---- Definitions -----------------------------------------------------------

constexpr py::Callable<py::Module, SolveArgs> solve_def{
    "zellmar_analysis._exact.solve", solve_body,
    "The exact law of one simulated session, amounts in cents, from its start or from where it stands (None:\n"
    "the start), at a table with that corner limit (None: none); on `threads` threads, with a kernel of\n"
    "`kernels` (None: the fastest); progress(share) or None."};
constexpr py::Callable<py::Module, CellsArgs> cells_def{
    "zellmar_analysis._exact.solve_cells", cells_body,
    "solve() of each (base_unit, initial_balance, goal, max_loss) from its start at the corner limit, all in\n"
    "one queue; if a cell is refused, nothing is solved and its place holds its ValueError (None elsewhere)."};
constexpr py::Callable<py::Module, ForecastArgs> forecast_def{
    "zellmar_analysis._exact.forecast", forecast_body,
    "Upper bounds on the states and the peak bytes of solve() with these arguments at the corner limit on\n"
    "`workers` threads, from the ladder alone: {'states': float, 'bytes': float}."};
constexpr py::Callable<py::Module, SessionArgs> ladder_def{
    "zellmar_analysis._exact.ladder", ladder_body,
    "Start, goal and balance step in cents, (stake, payout, floor) and the stake per corner in cents per level\n"
    "below the corner limit, the rounded goal and loss limit, and the balances of the goal and the floor."};
constexpr py::Callable<py::Module, StakeArgs> stake_def{
    "zellmar_analysis._exact.stake", stake_body,
    "(stake per spin, stake per corner) at `level` with that base unit, as a session lays them."};
constexpr py::Callable<py::Module, SessionArgs> flat_def{
    "zellmar_analysis._exact.flat", flat_body,
    "Probability of the goal when every spin stakes the level-1 amount, at the corner limit."};
constexpr py::Callable<py::Module, PlayArgs> play_def{
    "zellmar_analysis._exact.play", play_body,
    "(wins, spins, state) of simulated sessions drawing from the generator state, at a table with that corner\n"
    "limit (None: none), where a session also ends before a stake per corner above it."};

constexpr py::Callable<py::Module, AmountsArgs> shape_def{
    "zellmar_analysis._exact.walk_shape", shape_body,
    "The session's ladder relative to its start as its chain sees it: step, goal line, then (stake, payout,\n"
    "floor) per level, in cents, each line raised to the next balance a session can hold."};
constexpr py::Callable<py::Module, WalkArgs> walk_def{
    "zellmar_analysis._exact.walk", walk_body,
    "The season's walk over the bankroll's cents, given each class's shape and profit law; a dict, holding\n"
    "only unknown_cents, the bankrolls of one session whose shape is of no class given, when there are any."};
constexpr py::Callable<py::Module, SeasonPlayArgs> play_season_def{
    "zellmar_analysis._exact.play_season", play_season_body,
    "(bankrolls, state): one season played on the one-draw loop, the bankroll in cents before each session\n"
    "and after the last."};

struct ExactModule {
    static constexpr const char* name = "zellmar_analysis._exact";
    static constexpr const char* doc = "Native part of zellmar_analysis: the exact session chain and the session loop.";
    using State = py::NoState;
    static void exec(PyObject* module, State&) {
        py::add_functions<solve_def, cells_def, forecast_def, ladder_def, stake_def, flat_def, play_def, shape_def,
                          walk_def, play_season_def>(module);
        // The kernels this CPU runs, the fastest first.
        py::List names;
        for (Kernel k : runnable_kernels()) names.append(py::str(kernel_name(k)));
        py::Ref list = std::move(names).done();
        py::Ref kernels = py::check(PyList_AsTuple(list.get()));
        py::check(PyModule_AddObjectRef(module, "kernels", kernels.get()));
    }
};

}  // namespace
}  // namespace zellmar::exact

PyMODINIT_FUNC PyInit__exact() { return py::init_module<zellmar::exact::ExactModule>(); }
