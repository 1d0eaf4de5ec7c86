// Module zellmar_analysis._exact: the exact chain, the flat-betting baseline
// and the native session loop, each behind one thin shim. The Python package
// around it shapes the results; nothing here keeps state between calls.
#include <array>
#include <chrono>
#include <optional>

#include "exact/chain.hpp"
#include "strategy/mersenne.hpp"
#include "strategy/progression.hpp"
#include "strategy/py.hpp"

namespace zellmar::exact {
namespace {

using Args = PyObject* const*;

// ---- Converters, one per kind of value -------------------------------------

// (base_unit, initial_balance, goal, max_loss), prepared as the simulator does.
Session session_from(Args a) {
    const double base_unit = py::amount(a[0]);
    const double initial_balance = py::amount(a[1]);
    const double goal = py::amount(a[2]);
    const double max_loss = py::amount(a[3]);
    return Session(base_unit, initial_balance, goal, max_loss);
}

long long count_from(PyObject* o, const char* what, py::loc where = py::loc::current()) {
    const long long n = PyLong_AsLongLong(o);
    if (n == -1) py::check_pending(where);
    if (n < 0) {
        PyErr_Format(PyExc_ValueError, "%s must not be negative", what);
        py::fail(where);
    }
    return n;
}

// random.Random().getstate()[1]: the 624 words and the position.
Mersenne generator_from(PyObject* state, py::loc where = py::loc::current()) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != Mersenne::n + 1)
        py::raise(PyExc_ValueError, "state must be a tuple of 625 integers, as random.getstate()[1]", where);
    Mersenne mt;
    for (int i = 0; i <= Mersenne::n; ++i) {
        const unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state, i));
        if (v == static_cast<unsigned long>(-1)) py::check_pending(where);
        if (i < Mersenne::n)
            mt.words[static_cast<size_t>(i)] = static_cast<std::uint32_t>(v);
        else
            mt.position = static_cast<int>(v);
    }
    if (mt.position < 0 || mt.position > Mersenne::n)
        py::raise(PyExc_ValueError, "state position out of range", where);
    return mt;
}

py::Ref state_of(const Mersenne& mt) {
    py::Ref t = py::check(PyTuple_New(Mersenne::n + 1));
    for (int i = 0; i <= Mersenne::n; ++i) {
        const unsigned long v = i < Mersenne::n ? mt.words[static_cast<size_t>(i)] : static_cast<unsigned long>(mt.position);
        PyTuple_SET_ITEM(t.get(), i, py::check(PyLong_FromUnsignedLong(v)).release());
    }
    return t;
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

// The GIL is given up for the native loop; restored on every exit.
class WithoutGil {
public:
    WithoutGil() : state_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(state_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

    // The GIL taken back for a call into Python from inside the loop, and
    // given up again when it ends, by return or by exception.
    class Held {
    public:
        explicit Held(WithoutGil& outer) : outer_(outer) { PyEval_RestoreThread(outer_.state_); }
        ~Held() { outer_.state_ = PyEval_SaveThread(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        WithoutGil& outer_;
    };

private:
    PyThreadState* state_;
};

// ---- Bodies ----------------------------------------------------------------

py::Ref solve_body(Args a) {
    const Ladder ladder = ladder_for(session_from(a));
    PyObject* callback = a[4] == Py_None ? nullptr : a[4];
    // The chain runs without the GIL, so solves on other threads run beside
    // it. Reported after the first series, then at most every 50 ms, so even a
    // quick pass reports once; Ctrl-C is honoured at the same moments.
    Outcome out;
    {
        WithoutGil released;
        std::optional<std::chrono::steady_clock::time_point> last;
        const std::function<void(double)> progress = [&](double done) {
            const auto now = std::chrono::steady_clock::now();
            if (last && now - *last < std::chrono::milliseconds(50)) return;
            last = now;
            WithoutGil::Held held(released);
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

py::Ref ladder_body(Args a) {
    const Ladder ladder = ladder_for(session_from(a));
    py::Ref result = py::check(PyDict_New());
    set(result.get(), "start", py::integer(ladder.start));
    set(result.get(), "goal", py::integer(ladder.goal));
    set(result.get(), "step", py::integer(ladder.step));
    set(result.get(), "rungs", rungs_list(ladder));
    return result;
}

py::Ref flat_body(Args a) { return py::real(flat_goal_probability(ladder_for(session_from(a)))); }

// Sessions of the simulator's own loop, drawing from a Mersenne Twister that
// continues `state`: whole cents where the amounts fit, doubles otherwise.
py::Ref play_body(Args a) {
    const Session session = session_from(a);
    if (stake_too_small(session.bet_amount))
        py::raise(PyExc_ValueError, "the stake per spin is below a cent");
    const long long sessions = count_from(a[4], "sessions");
    Mersenne mt = generator_from(a[5]);
    long long wins = 0, spins = 0;
    {
        WithoutGil released;
        auto spin = [&] {
            ++spins;
            return covered_table[static_cast<size_t>(mt.roulette())];
        };
        if (CentsLadder::fits(session)) {
            CentsLadder ladder(session);
            for (long long i = 0; i < sessions; ++i) wins += simulate_in_cents(ladder, spin);
        } else {
            for (long long i = 0; i < sessions; ++i) wins += simulate(session, spin);
        }
    }
    return py::check(Py_BuildValue("(LLN)", wins, spins, state_of(mt).release()));
}

// ---- Shims -----------------------------------------------------------------

template <size_t N>
struct Callable {
    const char* qualified;
    std::array<const char*, N> params;
    py::Ref (*body)(Args);
    const char* name() const { return qualified + sizeof("zellmar_analysis._exact"); }
};

constexpr Callable<5> solve_def{"zellmar_analysis._exact.solve",
                                {"base_unit", "initial_balance", "goal", "max_loss", "progress"}, solve_body};
constexpr Callable<4> ladder_def{"zellmar_analysis._exact.ladder",
                                 {"base_unit", "initial_balance", "goal", "max_loss"}, ladder_body};
constexpr Callable<4> flat_def{"zellmar_analysis._exact.flat",
                               {"base_unit", "initial_balance", "goal", "max_loss"}, flat_body};
constexpr Callable<6> play_def{"zellmar_analysis._exact.play",
                               {"base_unit", "initial_balance", "goal", "max_loss", "sessions", "state"},
                               play_body};

// Refusals of the chain become ValueError; the boundary does the rest.
template <size_t N>
PyObject* run(const Callable<N>& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              py::loc entry = py::loc::current()) {
    PyObject* a[N];
    if (!py::parse({c.name(), c.params}, args, nargs, kwnames, a)) return nullptr;
    return py::boundary(c.qualified, PyModule_GetDict(self), entry, [&] {
        try {
            return c.body(a);
        } catch (const std::invalid_argument& e) {
            py::raise(PyExc_ValueError, e.what(), entry);
        } catch (const TooLarge& e) {
            py::raise(PyExc_ValueError, e.what(), entry);
        }
    });
}

PyObject* py_solve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(solve_def, self, args, nargs, kwnames);
}
PyObject* py_ladder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(ladder_def, self, args, nargs, kwnames);
}
PyObject* py_flat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(flat_def, self, args, nargs, kwnames);
}
PyObject* py_play(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(play_def, self, args, nargs, kwnames);
}

PyMethodDef methods[] = {
    {"solve", py::as_method(py_solve), py::fastcall,
     "solve(base_unit, initial_balance, goal, max_loss, progress)\n--\n\n"
     "The exact law of one simulated session, amounts in cents; progress(share) or None."},
    {"ladder", py::as_method(py_ladder), py::fastcall,
     "ladder(base_unit, initial_balance, goal, max_loss)\n--\n\n"
     "Start, goal and balance step in cents, and (stake, payout, floor) per level."},
    {"flat", py::as_method(py_flat), py::fastcall,
     "flat(base_unit, initial_balance, goal, max_loss)\n--\n\n"
     "Probability of the goal when every spin stakes the level-1 amount."},
    {"play", py::as_method(py_play), py::fastcall,
     "play(base_unit, initial_balance, goal, max_loss, sessions, state)\n--\n\n"
     "(wins, spins, state) of simulated sessions drawing from the generator state."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {{0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zellmar_analysis._exact",
    "Native part of zellmar_analysis: the exact session chain and the session loop.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zellmar::exact

PyMODINIT_FUNC PyInit__exact() { return PyModuleDef_Init(&zellmar::exact::module_def); }
