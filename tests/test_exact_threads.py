"""The chain on many threads and on each kernel: the same figures bit for bit
whatever runs them (a thread count, a kernel's law, an executor for plan()),
the rule that drops states against the previous rule's figures, Ctrl-C, and
the thread budget's refusals."""

import concurrent.futures
import multiprocessing
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import zellmar_analysis as za
from zellmar_analysis import _exact

# The law: what the kernels must give alike. The other sums (spins, stakes,
# dropped mass) add the same masses in another order in the vector loops.
LAW = ("p_goal", "final_balance_cents", "max_level", "states", "series", "expected_series",
       "expected_profit_cents", "start_cents", "goal_cents", "rungs")
SUMS = ("expected_spins", "expected_staked_cents", "truncated_mass")

CELLS = [
    pytest.param((1, 100, 10, 50), {}, id="small"),
    pytest.param((0.125, 100, 10, 50), {}, id="sub-cent-corners"),
    pytest.param((0.333, 60, 10, 30), {}, id="cent-steps"),
    # Above a million states: spread over the threads.
    pytest.param((0.25, 400, 80, 250), {}, id="spread"),
    pytest.param((0.1, 200, 40, 150), {}, id="spread-larger"),
    pytest.param((0.07, 300, 50, 200), {}, id="spread-odd-stakes"),
    pytest.param((0.1, 300, 60, 200), {"balance": 251.5, "level": 12, "last_balance": 304.3}, id="spread-from-a-state"),
]


def solve(args, state, threads, kernel):
    return _exact.solve(*args, state.get("balance"), state.get("level", 1), state.get("last_balance"), None,
                        threads, kernel, None)


@pytest.mark.parametrize("args, state", CELLS)
def test_every_thread_count_and_kernel_gives_the_same_law(args, state):
    runs = {(kernel, threads): solve(args, state, threads, kernel)
            for kernel in _exact.kernels for threads in (1, 2, 7)}
    first = runs[(_exact.kernels[-1], 1)]
    for (kernel, threads), raw in runs.items():
        assert raw["kernel"] == kernel
        assert {k: raw[k] for k in LAW} == {k: first[k] for k in LAW}, (kernel, threads)
        # On one kernel, bit for bit at every thread count.
        same_kernel = runs[(kernel, 1)]
        assert {k: raw[k] for k in SUMS} == {k: same_kernel[k] for k in SUMS}, (kernel, threads)
        for k in SUMS:
            assert raw[k] == pytest.approx(first[k], rel=1e-12, abs=1e-300), (kernel, k)


def test_exact_takes_the_thread_count():
    one, many = za.exact(0.1, 200, 40, 150, threads=1), za.exact(0.1, 200, 40, 150, threads=5)
    assert one == many and one.states > 1_000_000


@pytest.mark.parametrize(
    "threads, error, message",
    [
        pytest.param(0, ValueError, "threads 0 is not from 1 to 1024", id="zero"),
        pytest.param(-2, ValueError, "threads -2 is not from 1 to 1024", id="negative"),
        pytest.param(1025, ValueError, "threads 1025 is not from 1 to 1024", id="beyond-the-pool"),
        pytest.param(1.5, TypeError, "threads must be a whole number or None, not float", id="float"),
        pytest.param(True, TypeError, "threads must be a whole number or None, not bool", id="bool"),
        pytest.param("4", TypeError, "threads must be a whole number or None, not str", id="text"),
    ],
)
@pytest.mark.parametrize("call", [lambda t: za.exact(1, 100, 10, 50, threads=t),
                                  lambda t: za.plan(100, [1], [10], [50], threads=t)], ids=["exact", "plan"])
def test_thread_counts_are_refused(call, threads, error, message):
    with pytest.raises(error) as refused:
        call(threads)
    assert str(refused.value) == message


@pytest.mark.parametrize("call", [lambda: za.exact(1, 100, 10, 50), lambda: za.compare([1, 2], 100, 10, 50).rows[0],
                                  lambda: za.plan(100, [1], [10], [50]).cells[0]], ids=["exact", "compare", "plan"])
def test_every_core_of_a_machine_past_the_pool_is_the_pools_bound(monkeypatch, call):
    alone = call()
    monkeypatch.setattr(za._chain, "cores", lambda: 5000)
    assert call() == alone


@pytest.mark.parametrize("threads", [0, 1025, 10**6], ids=["none", "one-past-the-pool", "a-million"])
@pytest.mark.parametrize("call", [
    pytest.param(lambda t: _exact.solve(1, 100, 10, 50, None, 1, None, None, t, None, None), id="solve"),
    pytest.param(lambda t: _exact.solve_cells([(1, 100, 10, 50)], None, t, None, None), id="solve_cells"),
    pytest.param(lambda t: _exact.forecast(1, 100, 10, 50, None, 1, None, None, t), id="forecast"),
])
def test_the_native_calls_refuse_a_thread_count_past_the_pool_rather_than_cap_it(call, threads):
    with pytest.raises(ValueError, match=r"^threads must be at (least 1|most 1024), not "):
        call(threads)


def test_progress_comes_from_the_calling_thread_while_threads_work():
    seen = []
    za.exact(0.1, 1000, 200, 800, threads=4, progress=lambda share: seen.append((threading.get_ident(), share)))
    assert seen and {ident for ident, _ in seen} == {threading.get_ident()}
    shares = [share for _, share in seen]
    assert shares == sorted(shares) and all(0 <= s <= 1 for s in shares)


# ---- plan(): one queue, or any executor ----------------------------------------

PLAN = (300, (0.1, 0.5, 1, 7), (20, 60), (50, 200))  # (0.1, 60, 200) is spread; 7 is inadmissible at 50


@pytest.fixture(scope="module")
def serial_plan():
    return za.plan(*PLAN, corner_limit=2, threads=1)


def same_plan(a, b):
    assert a.to_dict() == b.to_dict()


def test_plan_on_many_threads_is_the_serial_plan(serial_plan):
    same_plan(za.plan(*PLAN, corner_limit=2, threads=6), serial_plan)
    for cell in serial_plan.cells:
        if cell.admissible:
            assert cell.p_goal == za.exact(cell.chip, PLAN[0], cell.goal, cell.max_loss, corner_limit=2).p_goal


def under_wine():
    if sys.platform != "win32":
        return False
    import winreg

    try:
        winreg.OpenKey(winreg.HKEY_CURRENT_USER, r"Software\Wine").Close()
    except OSError:
        return False
    return True


# Wine 8's pipes, not Windows: a process pool given a few tasks at once waits forever for its own
# wake-up (the interpreter's pool alone, submitting four abs() calls, does the same there).
@pytest.mark.skipif(under_wine(), reason="a process pool hangs under Wine 8")
def test_plan_on_a_process_pool_is_the_same(serial_plan):
    seen = []
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        same_plan(za.plan(*PLAN, corner_limit=2, executor=pool, progress=seen.append), serial_plan)
    assert seen[-1] == 1.0 and seen == sorted(seen)


def test_plan_on_a_dask_cluster_is_the_same(serial_plan):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) \
            as cluster, distributed.Client(cluster) as client:
        same_plan(za.plan(*PLAN, corner_limit=2, executor=client.get_executor()), serial_plan)


def test_plan_on_an_executor_names_a_refused_cell_before_solving():
    class Refuses(concurrent.futures.Executor):
        def submit(self, *args, **kwargs):
            raise AssertionError("nothing is submitted when a cell is refused")

    with pytest.raises(ValueError, match=r"chip 1, goal 1e\+08, max loss 50: too many levels"):
        za.plan(100, [1], [10, 1e8], [50], executor=Refuses())


def test_a_failed_cell_on_an_executor_cancels_the_rest():
    class Fails(concurrent.futures.ThreadPoolExecutor):
        def submit(self, fn, *args, **kwargs):
            if args[0][0] == 1:
                future = concurrent.futures.Future()
                future.set_exception(MemoryError("worker gone"))
                return future
            return super().submit(fn, *args, **kwargs)

    with Fails(max_workers=1) as pool, pytest.raises(MemoryError, match="worker gone"):
        za.plan(100, [1, 0.5, 2], [10, 20], [50], executor=pool)


# ---- The rule that drops states ---------------------------------------------------

# The previous rule dropped a state below 1e-15 over the whole chain's inflow:
# its p_goal and truncated mass for each cell. Following more states, the rule
# per series' entering mass may move p_goal by no more than that truncated mass.
PREVIOUS = [
    pytest.param((1, 100, 10, 50), 0.7116461831675996, 0.0, id="1-100-10-50"),
    pytest.param((0.5, 100, 10, 50), 0.7311463910246072, 0.0, id="0.5-100-10-50"),
    pytest.param((0.1, 100, 10, 50), 0.705433112508072, 8.142803579501221e-14, id="0.1-100-10-50"),
    pytest.param((0.01, 20, 1, 3), 0.5981156536409156, 2.4071752575483417e-14, id="0.01-20-1-3"),
    pytest.param((0.07, 30, 4.2, 11.5), 0.5926953604971591, 3.4012299535043847e-15, id="0.07-30-4.2-11.5"),
    pytest.param((0.125, 100, 10, 50), 0.6907694778930986, 4.3190689121144863e-13, id="0.125-100-10-50"),
    pytest.param((0.333, 25, 4, 12), 0.5797096853242003, 1.4990727778675426e-14, id="0.333-25-4-12"),
    pytest.param((0.5, 500, 100, 300), 0.575052995560417, 3.023367286833199e-13, id="0.5-500-100-300"),
    pytest.param((0.25, 400, 80, 250), 0.5596987253234929, 6.225078225486023e-12, id="0.25-400-80-250"),
    pytest.param((0.1, 300, 60, 200), 0.5307869431079653, 4.063042248555362e-11, id="0.1-300-60-200"),
    pytest.param((0.07, 300, 50, 200), 0.5538961157306757, 8.395165706030087e-11, id="0.07-300-50-200"),
]


@pytest.mark.parametrize("args, p_goal, truncated", PREVIOUS)
def test_the_rule_moves_p_goal_within_the_previous_truncated_mass(args, p_goal, truncated):
    assert abs(za.exact(*args).p_goal - p_goal) <= truncated


# ---- Ctrl-C ----------------------------------------------------------------------------

CHILD = textwrap.dedent("""
    import os, sys, threading, time
    import zellmar_analysis as za
    from fakes import interrupted

    try:
        from _zellmar_selftest import native_threads as threads  # the system's own list, on Windows too
    except ImportError:
        def threads():
            return len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else None

    before = threads()
    # Billions of states: minutes of work.
    interrupted(lambda: za.exact(0.02, 1000, 200, 800, threads=int(sys.argv[1])), after=0.5)
    # The harness's faulthandler watchdog, cancelled, may take a moment to be gone; the solve's
    # own threads were joined before it returned.
    for _ in range(200):
        if threads() == before:
            break
        time.sleep(0.01)
    print("interrupted", threading.active_count(), before == threads())
""")


@pytest.mark.parametrize("threads", [1, 4, 1024])
def test_ctrl_c_stops_the_solve_and_its_threads(threads):
    # The test's own path, and not the folder the child starts in (the source package alone).
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONSAFEPATH="1")
    done = subprocess.run([sys.executable, "-c", CHILD, str(threads)], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted", "1", "True"]


def test_the_test_helper_counts_native_threads():
    selftest = pytest.importorskip("_zellmar_selftest")
    before = selftest.native_threads()
    if before is None:
        pytest.skip("this system lists no threads the helper knows")
    started, stop = threading.Event(), threading.Event()
    thread = threading.Thread(target=lambda: (started.set(), stop.wait()))
    thread.start()
    started.wait()
    during = selftest.native_threads()
    stop.set()
    thread.join()
    assert during == before + 1


# ---- Threads started, and failures to start or feed them ----------------------------------

FAILING = (0.1, 300, 60, 200)  # spread over the threads, some 200 series


@pytest.fixture(scope="module")
def failing_law():
    return _exact.solve(*FAILING, None, 1, None, None, 1, None, None)["p_goal"]


@pytest.mark.parametrize(
    "where, kind, at, error",
    [
        pytest.param("start", "memory", 1, MemoryError, id="no-memory-for-the-first-thread"),
        pytest.param("start", "memory", 2, MemoryError, id="no-memory-for-the-second-thread"),
        pytest.param("start", "runtime", 2, RuntimeError, id="a-start-that-fails"),
        pytest.param("task", "memory", 1, MemoryError, id="no-memory-for-a-task"),
        pytest.param("task", "runtime", 3, RuntimeError, id="a-task-that-fails"),
        pytest.param("task", "system", 2, RuntimeError, id="a-system-error-in-a-task"),
    ],
)
def test_a_thread_that_cannot_start_or_work_raises_and_leaves_no_thread(where, kind, at, error):
    selftest = pytest.importorskip("_zellmar_selftest")
    before = selftest.native_threads()
    with pytest.raises(error):
        selftest.exact_failing(where, kind, at, 8, FAILING)
    # Every thread started was joined before the error came back (another of the process's may have ended).
    assert selftest.native_threads() <= before


@pytest.mark.parametrize("at", [1, 3], ids=["first", "third"])
def test_a_thread_the_system_refuses_leaves_the_work_to_the_others(failing_law, at):
    selftest = pytest.importorskip("_zellmar_selftest")
    p_goal, started = selftest.exact_failing("start", "system", at, 8, FAILING)
    # No start is tried after the refused one.
    assert p_goal == failing_law and started <= at - 1


@pytest.mark.parametrize(
    "args, threads, most",
    [
        pytest.param(FAILING, 1024, (os.cpu_count() or 1) - 1, id="no-more-than-the-cores"),
        pytest.param(FAILING, 3, 2, id="no-more-than-asked"),
        pytest.param(FAILING, 1, 0, id="one-is-the-caller"),
    ],
)
def test_threads_started_are_bounded_by_the_cores_and_the_count(failing_law, args, threads, most):
    selftest = pytest.importorskip("_zellmar_selftest")
    p_goal, started = selftest.exact_failing("start", "memory", 10**6, threads, args)
    assert p_goal == failing_law and started <= most


@pytest.mark.parametrize("threads", [2, 1024])
def test_a_small_plan_starts_no_thread(threads):
    selftest = pytest.importorskip("_zellmar_selftest")
    p_goal, started = selftest.exact_failing("start", "memory", 10**6, threads, (1, 100, 10, 50), 12)
    assert (p_goal, started) == (_exact.solve(1, 100, 10, 50, None, 1, None, None, 1, None, None)["p_goal"], 0)


def test_peak_memory_follows_the_cores_not_the_thread_count():
    cores = os.cpu_count() or 1
    at_cores = _exact.solve(*FAILING, None, 1, None, None, cores, None, None)["peak_bytes"]
    at_most = _exact.solve(*FAILING, None, 1, None, None, 1024, None, None)["peak_bytes"]
    assert at_most <= 2 * at_cores
