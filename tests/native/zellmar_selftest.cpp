// Test and benchmark hooks into the plain C++ rules, built only in the
// development tree (never installed): round2 itself, bare draw loops to
// measure the simulator's cost per spin against, the estimate's engine
// with each of its paths forced, beside the one-draw loop as its oracle, and the
// file names of traceback entries as other compilers write them; the exact
// chain's queue with a thread start or a task that fails, its policy driven
// without threads, and the process's native threads as the system counts them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "exact/chain.hpp"
#include "exact/queue.hpp"

#include "core/generator.hpp"
#include "rules/corners.hpp"
#include "rules/engine_walk.hpp"
#include "rules/mersenne.hpp"
#include "rules/round2.hpp"
#include "rules/simd.hpp"
#include "tests/native/bare_loop.hpp"

#ifdef _WIN32
// Last: windows.h defines macros (far, near, min, max) that the headers above would meet.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace {

PyObject* round2_many(PyObject*, PyObject* arg) {
    return py::boundary("_zellmar_selftest.round2_many", nullptr, py::loc::current(), [&] {
        py::Ref seq = py::held_items(arg, "round2_many() wants a sequence of floats");
        const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
        py::List out;
        for (Py_ssize_t i = 0; i < n; ++i)
            out.append(py::real(zellmar::round2(py::amount(PyTuple_GET_ITEM(seq.get(), i)))));
        return std::move(out).done();
    });
}

// Seconds per draw of randint(0, 36) over `count` draws, with the sum of the
// draws returned too so the loop cannot be optimised away.
PyObject* bare_draws(PyObject*, PyObject* arg) {
    return py::boundary("_zellmar_selftest.bare_draws", nullptr, py::loc::current(), [&] {
        const long long count = PyLong_AsLongLong(arg);
        py::check_pending();
        zellmar::Mersenne mt;
        for (int i = 0; i < zellmar::mt19937::n; ++i) mt.words[i] = 0x9e3779b9u * static_cast<unsigned>(i + 1);
        const auto start = std::chrono::steady_clock::now();
        long long sum = 0;
        for (long long i = 0; i < count; ++i) sum += zellmar::covered_table[static_cast<std::size_t>(mt.roulette())];
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return py::check(Py_BuildValue("(dL)", took.count() / static_cast<double>(count), sum));
    });
}

PyObject* bare_mt19937(PyObject*, PyObject* arg) {
    return py::boundary("_zellmar_selftest.bare_mt19937", nullptr, py::loc::current(), [&] {
        const long long count = PyLong_AsLongLong(arg);
        py::check_pending();
        long long covered = 0;
        const double seconds = bare_mt19937_seconds_per_draw(count, covered);
        return py::check(Py_BuildValue("(dL)", seconds, covered));
    });
}

namespace engine = zellmar::engine;

// The ways the helper plays a set: "fallback", the one-draw loop
// (Mersenne::roulette() per spin) that the tests keep as the kernels' oracle,
// or one of the engine's kernels.
struct PlayPath {
    bool fallback;
    engine::Kernel kernel;
};

PlayPath path_named(PyObject* name) {
    const char* text = PyUnicode_AsUTF8(name);
    if (!text) py::fail();
    if (std::strcmp(text, "fallback") == 0) return {true, engine::Kernel::scalar};
    for (int k = 0; k < zellmar::simd::kernel_count; ++k) {
        const auto kernel = static_cast<engine::Kernel>(k);
        if (std::strcmp(text, zellmar::simd::kernel_name(kernel)) != 0) continue;
        if (!engine::kernel_available(kernel)) py::raise(PyExc_ValueError, "this CPU cannot run that path");
        return {false, kernel};
    }
    py::raise(PyExc_ValueError, "no such path");
}

zellmar::Mersenne state_from(PyObject* words) {
    zellmar::Mersenne state;
    if (!py::read_generator_state(words, state)) py::raise(PyExc_ValueError, "the state is random.getstate()[1]");
    return state;
}

// engine_play(path, base_unit, initial_balance, goal, max_loss, sessions, state, budget=0, between=None)
// plays `sessions` sessions from the generator state `state` (random.getstate()[1]) on one path;
// "fallback" is the one-draw loop, Mersenne::roulette() per spin. With a budget, the state is handed
// out and taken up again every `budget` spins, before the next spin is drawn, as at the estimate's
// check points; `between(state, spins)` may then return a state to continue from instead.
// Returns (sessions that reached the goal, spins drawn, final state); `seconds` gets the time
// the sessions took.
py::Ref play_on_path(PyObject* args, double& seconds) {
    PyObject *path_name, *words, *between = Py_None;
    double base_unit, initial_balance, goal, max_loss;
    int sessions;
    long long budget = 0;
    if (!PyArg_ParseTuple(args, "OddddiO|LO", &path_name, &base_unit, &initial_balance, &goal, &max_loss, &sessions,
                          &words, &budget, &between))
        py::fail();
    const PlayPath path = path_named(path_name);
    zellmar::Mersenne state = state_from(words);
    const zellmar::Session session(base_unit, initial_balance, goal, max_loss);
    long long spins = 0;
    auto at_check_point = [&] {
        if (between == Py_None) return;
        py::Ref shown = py::generator_state_tuple(state), count = py::integer(spins);
        py::Ref answer = py::call(between, {shown.get(), count.get()});
        if (answer.get() != Py_None) state = state_from(answer.get());
    };

    const auto started = std::chrono::steady_clock::now();
    long long reached = 0;
    if (path.fallback) {
        zellmar::OneDrawLoop loop(session);
        auto spin = [&] {
            if (budget > 0 && spins > 0 && spins % budget == 0) at_check_point();
            ++spins;
            return zellmar::covered_table[static_cast<std::size_t>(state.roulette())];
        };
        for (int i = 0; i < sessions; ++i) reached += loop.play(spin);
    } else {
        if (!engine::SessionWalker::make(session)) py::raise(PyExc_ValueError, "outside the fast loop's range");
        engine::SpinStream stream(path.kernel);
        stream.load(state);
        const engine::Tally played = engine::play_sessions(session, stream, sessions, budget, [&](long long so_far) {
            stream.store(state);
            spins = so_far;
            at_check_point();
            stream.load(state);
        });
        stream.store(state);
        reached = played.reached;
        spins = played.spins;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    py::Ref final_state = py::generator_state_tuple(state);
    return py::check(Py_BuildValue("(LLO)", reached, spins, final_state.get()));
}

PyObject* engine_play(PyObject*, PyObject* args) {
    return py::boundary("_zellmar_selftest.engine_play", nullptr, py::loc::current(), [&] {
        double seconds = 0;
        return play_on_path(args, seconds);
    });
}

// engine_seconds(...) with engine_play's arguments: the seconds its sessions took, without the
// conversions of the state in and out.
PyObject* engine_seconds(PyObject*, PyObject* args) {
    return py::boundary("_zellmar_selftest.engine_seconds", nullptr, py::loc::current(), [&] {
        double seconds = 0;
        play_on_path(args, seconds);
        return py::real(seconds);
    });
}

PyObject* engine_paths(PyObject*, PyObject*) {
    return py::boundary("_zellmar_selftest.engine_paths", nullptr, py::loc::current(), [&] {
        py::List out;
        out.append(py::str("fallback"));
        for (int k = 0; k < zellmar::simd::kernel_count; ++k) {
            const auto kernel = static_cast<engine::Kernel>(k);
            if (engine::kernel_available(kernel)) out.append(py::str(zellmar::simd::kernel_name(kernel)));
        }
        return std::move(out).done();
    });
}

PyObject* engine_best(PyObject*, PyObject*) {
    return py::boundary("_zellmar_selftest.engine_best", nullptr, py::loc::current(),
                        [&] { return py::str(zellmar::simd::kernel_name(engine::best_kernel())); });
}

// The fallback makes no blocks.
PyObject* engine_blocks(PyObject*, PyObject* name) {
    return py::boundary("_zellmar_selftest.engine_blocks", nullptr, py::loc::current(), [&] {
        const PlayPath path = path_named(name);
        return py::check(PyLong_FromUnsignedLongLong(path.fallback ? 0 : engine::blocks_made(path.kernel)));
    });
}

// py::source_name(file, root) for names as any compiler may write them.
PyObject* source_name(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return py::boundary("_zellmar_selftest.source_name", nullptr, py::loc::current(), [&] {
        if (nargs != 2) py::raise(PyExc_TypeError, "source_name() takes 2 arguments");
        Py_ssize_t file_size = 0, root_size = 0;
        const char* file = PyUnicode_AsUTF8AndSize(args[0], &file_size);
        if (!file) py::fail();
        const char* root = PyUnicode_AsUTF8AndSize(args[1], &root_size);
        if (!root) py::fail();
        const py::SourceName name =
            py::source_name({file, static_cast<size_t>(file_size)}, {root, static_cast<size_t>(root_size)});
        return py::check(PyUnicode_FromString(name.text));
    });
}

// exact_failing(where, kind, at, threads, session=(0.1, 200, 40, 150), copies=1):
// `copies` of the session's chain solved in one queue on `threads` threads, the
// `at`-th thread start ("start") or task taken by a started thread ("task")
// failing with `kind`: "memory" (std::bad_alloc), "system" (std::system_error,
// a start the system refuses) or "runtime". Returns (p_goal, threads started).
PyObject* exact_failing(PyObject*, PyObject* args) {
    return py::boundary("_zellmar_selftest.exact_failing", nullptr, py::loc::current(), [&] {
        const char* where = nullptr;
        const char* kind = nullptr;
        int at = 0, threads = 0, copies = 1;
        double unit = 0.1, balance = 200, goal = 40, loss = 150;
        if (!PyArg_ParseTuple(args, "ssii|(dddd)i", &where, &kind, &at, &threads, &unit, &balance, &goal, &loss,
                              &copies))
            py::fail();
        if (copies < 1) py::raise(PyExc_ValueError, "copies must be at least 1");
        const std::string how = kind;
        if (how != "memory" && how != "system" && how != "runtime") py::raise(PyExc_ValueError, "no such kind");
        if (std::strcmp(where, "start") != 0 && std::strcmp(where, "task") != 0)
            py::raise(PyExc_ValueError, "no such place");
        namespace exact = zellmar::exact;
        std::vector<exact::Problem> problems;
        for (int i = 0; i < copies; ++i) {
            problems.push_back({exact::ladder_for(zellmar::Session(unit, balance, goal, loss)), {}});
            problems.back().start = exact::Start::fresh(problems.back().ladder);
        }
        exact::Options options;
        options.threads = threads;
        std::atomic<int> calls{0}, started{0};
        auto fail = [&] {
            if (++calls != at) return;
            if (how == "memory") throw std::bad_alloc();
            if (how == "system")
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            throw std::runtime_error("a task failed");
        };
        if (std::strcmp(where, "start") == 0) {
            options.before_start = [&] {
                fail();
                ++started;
            };
        } else {
            options.before_start = [&] { ++started; };
            options.before_task = fail;
        }
        exact::Solved solved;
        {
            py::WithoutGil released;
            solved = exact::solve(problems, options);
        }
        return py::check(Py_BuildValue("(di)", solved.outcomes[0].p_goal, started.load()));
    });
}

// The task for a thread as Python sees it: (kind, job, high), or None.
py::Ref policy_task(const zellmar::exact::Policy::Task& task) {
    using Task = zellmar::exact::Policy::Task;
    static const char* const names[] = {"none", "sweep", "combine", "whole"};
    if (task.kind == Task::none) return py::none();
    return py::check(Py_BuildValue("(siL)", names[task.kind], task.job, task.high));
}

std::vector<long long> policy_highs(PyObject* seq) {
    py::Ref items = py::held_items(seq, "highs must be a sequence of ints");
    std::vector<long long> highs;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        highs.push_back(PyLong_AsLongLong(PyTuple_GET_ITEM(items.get(), i)));
        py::check_pending();
    }
    return highs;
}

// queue_policy(weights, cap, steps, per_combine=1.0, spare=1): the queue's policy driven by hand, with
// no thread: each step is ("pick", me), ("spread", job, need, goal_index,
// pending), ("swept", n, complete, reaches) or ("combined", n, next or None),
// n being the n-th task picked, ("started",) or ("timed", sweep_ns,
// combine_ns). Returns a list per step: the task picked, whether a sweep made
// its combine due, or None; then the demand after the step.
PyObject* queue_policy(PyObject*, PyObject* args) {
    return py::boundary("_zellmar_selftest.queue_policy", nullptr, py::loc::current(), [&] {
        PyObject *weights_seq = nullptr, *steps_seq = nullptr;
        int cap = 1;
        zellmar::exact::SweepMargin margin;
        if (!PyArg_ParseTuple(args, "OiO|di", &weights_seq, &cap, &steps_seq, &margin.per_combine, &margin.spare))
            py::fail();
        std::vector<double> weights;
        for (long long w : policy_highs(weights_seq)) weights.push_back(static_cast<double>(w));
        zellmar::exact::Policy policy(weights, cap, margin);
        using Task = zellmar::exact::Policy::Task;
        std::vector<Task> picked;
        py::Ref steps = py::held_items(steps_seq, "steps must be a sequence");
        py::List out;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(steps.get()); ++i) {
            PyObject* step = PyTuple_GET_ITEM(steps.get(), i);
            const char* what = nullptr;
            PyObject* o[5] = {Py_None, Py_None, Py_None, Py_None, Py_None};
            if (!PyArg_ParseTuple(step, "s|OOOOO", &what, &o[0], &o[1], &o[2], &o[3], &o[4])) py::fail();
            auto number = [&](int k) {
                const long long v = o[k] == Py_None ? 0 : PyLong_AsLongLong(o[k]);
                py::check_pending();
                return v;
            };
            const long long a = number(0), b = o[1] == Py_None ? 0 : number(1);
            const std::string verb = what;
            // The n-th task picked, of this kind, ended once only.
            auto task = [&](zellmar::exact::Policy::Task::Kind kind) -> zellmar::exact::Policy::Task {
                if (a < 0 || a >= static_cast<long long>(picked.size()) || picked[static_cast<size_t>(a)].kind != kind)
                    py::raise(PyExc_IndexError, "no such task running");
                return std::exchange(picked[static_cast<size_t>(a)], {});
            };
            py::Ref got = py::none();
            if (verb == "pick") {
                picked.push_back(policy.pick(static_cast<int>(a)));
                got = policy_task(picked.back());
            } else if (verb == "spread") {
                policy.spread(static_cast<int>(a), b, number(2), policy_highs(o[3]));
            } else if (verb == "swept") {
                got = py::boolean(policy.swept(task(Task::sweep), b != 0, policy_highs(o[2])));
            } else if (verb == "combined") {
                policy.combined(task(Task::combine), o[1] == Py_None ? std::nullopt : std::optional<long long>(b));
            } else if (verb == "started") {
                policy.started();
            } else if (verb == "timed") {
                policy.timed(a, b);
            } else {
                py::raise(PyExc_ValueError, "no such step");
            }
            out.append(py::check(Py_BuildValue("(OL)", got.get(), policy.demand())));
        }
        return std::move(out).done();
    });
}

// The native threads of this process as the system lists them, or None where
// it has no list this knows.
PyObject* native_threads(PyObject*, PyObject*) {
    return py::boundary("_zellmar_selftest.native_threads", nullptr, py::loc::current(), [&] {
#ifdef _WIN32
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) py::raise(PyExc_OSError, "CreateToolhelp32Snapshot failed");
        const DWORD self = GetCurrentProcessId();
        long long count = 0;
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == self) ++count;
        CloseHandle(snapshot);
        return py::integer(count);
#else
        std::error_code error;
        std::filesystem::directory_iterator tasks("/proc/self/task", error);
        if (error) return py::none();
        long long count = 0;
        for (const auto& task : tasks) {
            (void)task;
            ++count;
        }
        return py::integer(count);
#endif
    });
}

PyMethodDef methods[] = {
    {"round2_many", round2_many, METH_O, "round2_many(values)\n--\n\nThe native round2 of each value."},
    {"bare_draws", bare_draws, METH_O, "bare_draws(count)\n--\n\nSeconds per bare randint(0, 36) draw."},
    {"bare_mt19937", bare_mt19937, METH_O,
     "bare_mt19937(count)\n--\n\nSeconds per draw of a bare std::mt19937 rejection loop built with -O2."},
    {"engine_play", engine_play, METH_VARARGS,
     "engine_play(path, base_unit, initial_balance, goal, max_loss, sessions, state, budget=0, between=None)\n--\n\n"
     "Sessions on one path of the estimate's engine: (reached, spins, final state)."},
    {"engine_seconds", engine_seconds, METH_VARARGS,
     "engine_seconds(path, base_unit, initial_balance, goal, max_loss, sessions, state, budget=0, between=None)\n--\n\n"
     "The seconds engine_play's sessions take, without converting the state in and out."},
    {"engine_paths", engine_paths, METH_NOARGS, "engine_paths()\n--\n\nThe paths this CPU runs."},
    {"engine_best", engine_best, METH_NOARGS, "engine_best()\n--\n\nThe path the module takes on this CPU."},
    {"engine_blocks", engine_blocks, METH_O, "engine_blocks(path)\n--\n\nBlocks made by that path's kernel."},
    {"source_name", py::as_method(source_name), METH_FASTCALL,
     "source_name(file, root)\n--\n\nThe traceback file name of a compiler's file name below root."},
    {"exact_failing", exact_failing, METH_VARARGS,
     "exact_failing(where, kind, at, threads, session=(0.1, 200, 40, 150), copies=1)\n--\n\n"
     "(p_goal, threads started) of a chain whose at-th thread start or task fails."},
    {"queue_policy", queue_policy, METH_VARARGS,
     "queue_policy(weights, cap, steps)\n--\n\nThe exact chain's queue policy driven step by step, without threads."},
    {"native_threads", native_threads, METH_NOARGS,
     "native_threads()\n--\n\nThe process's native threads as the system lists them, or None."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {{0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_zellmar_selftest", nullptr, 0, methods, slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__zellmar_selftest() { return PyModuleDef_Init(&module_def); }
