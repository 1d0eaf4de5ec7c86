"""What an exact solve may take, known before it starts: the forecast against the
measured chain, the refusals of exact(), compare(), plan() and the command line
with the way out, the memory setting; and an executor's results, checked cell by
cell, with every failure and cancellation ending the whole plan."""

import concurrent.futures
import io
import math
import sys
import threading

import pytest

import zellmar_analysis as za
from zellmar_analysis import _budget, _exact, _plan, cli
from zellmar_analysis._plan import Plan, PlanCell

# A session with cent stakes at a balance of 100,000: a chain of about 1e17 states.
HUGE = (0.01, 100000, 10000, 50000)
# Fourteen orders of magnitude: refused for its states before its memory.
SLOW = (0.01, 10000, 1000, 5000)

# ---- The forecast against the chain as solved ------------------------------------------------

# (cell, state, most states and bytes over the measured): the forecast is never below the
# chain, and within these factors of it. (0.333, ...) rounds its stakes to cents that leave
# most balances of the lattice unreached, so its bound is far above, on a tiny chain; a chain
# just above a million states is forecast as spread over the threads from its start, where it
# is nearly done once it spreads.
FORECAST = [
    pytest.param((1, 100, 10, 50), {}, 5, 8, id="small"),
    pytest.param((0.5, 500, 100, 300), {}, 5, 8, id="mid"),
    pytest.param((0.1, 100, 10, 50), {}, 5, 8, id="sub-euro"),
    pytest.param((1, 1000, 100, 900), {}, 5, 8, id="loss-limit-near-balance"),
    pytest.param((0.25, 1000, 500, 200), {}, 5, 8, id="goal-above-loss-limit"),
    pytest.param((0.333, 25, 4, 12), {}, 250, 32, id="cent-steps"),
    # Above a million states: spread over the threads.
    pytest.param((0.25, 400, 80, 250), {}, 5, 32, id="spread-just"),
    pytest.param((0.07, 300, 50, 200), {}, 5, 8, id="spread-odd-stakes"),
    pytest.param((0.1, 300, 60, 200), {"balance": 251.5, "level": 12, "last_balance": 304.3}, 5, 8,
                 id="spread-from-a-state"),
]


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("cell, state, states_factor, bytes_factor", FORECAST)
def test_the_forecast_bounds_the_chain_within_a_factor(cell, state, states_factor, bytes_factor, threads):
    at = (state.get("balance"), state.get("level", 1), state.get("last_balance"))
    f = _exact.forecast(*cell, *at, None, threads)
    r = _exact.solve(*cell, *at, None, threads, None, None)
    assert r["states"] <= f["states"] <= states_factor * r["states"]
    assert r["peak_bytes"] <= f["bytes"] <= bytes_factor * r["peak_bytes"]


@pytest.mark.parametrize("state", [
    pytest.param((110, 1, 110), id="goal-met"),
    pytest.param((100, 10**30, 100), id="beyond-every-level"),
])
def test_a_state_the_rules_decide_forecasts_nothing(state):
    assert _exact.forecast(1, 100, 10, 50, *state, None, 1) == {"states": 0.0, "bytes": 0.0}
    assert za.exact(1, 100, 10, 50, balance=state[0], level=state[1], last_balance=state[2]).expected_spins == 0


# ---- Refused at once, with the way out ---------------------------------------------------------

def executor_that_must_not_run():
    class Untouched(concurrent.futures.Executor):
        def submit(self, *args, **kwargs):
            raise AssertionError("nothing is submitted when a cell is over the budget")
    return Untouched()


GB = 1e9
REFUSED = [
    pytest.param(lambda: za.exact(*HUGE, memory=GB), r"base unit 0\.01, balance 100000, goal 10000, loss limit 50000: "
                 r"the exact chain would need up to .* GB of memory .*above the budget of 1 GB", id="exact-memory"),
    # Over the states at any core count, and over the memory on more than a core.
    pytest.param(lambda: za.exact(*HUGE), r"loss limit 50000: the exact chain would (need|carry) up to",
                 id="exact-default-budget"),
    pytest.param(lambda: za.exact(*SLOW, threads=1), r"1\.4e\+14 states, more than the 1e\+12", id="exact-states"),
    pytest.param(lambda: za.exact(1, 100, 10, 50, memory=1000), r"up to .* kB of memory .* budget of 1 kB",
                 id="exact-small-budget"),
    pytest.param(lambda: za.exact(*HUGE, balance=99000, level=5, last_balance=100500, memory=GB), r"GB of memory",
                 id="exact-from-a-state"),
    pytest.param(lambda: za.compare([1, 0.01], *HUGE[1:], memory=GB), r"^chip 0\.01: .*GB of memory", id="compare"),
    pytest.param(lambda: za.plan(100000, [1, 0.01], [10000], [50000], memory=GB),
                 r"^chip 0\.01, goal 10000, max loss 50000: .*GB of memory", id="plan"),
    pytest.param(lambda: za.plan(100000, [1, 0.01], [10000], [50000], executor=executor_that_must_not_run()),
                 r"^chip 0\.01, goal 10000, max loss 50000: the exact chain would (need|carry)",
                 id="plan-on-an-executor"),
]


@pytest.mark.parametrize("call, message", REFUSED)
def test_a_chain_over_the_budget_is_refused_naming_estimate(call, message):
    with pytest.raises(ValueError, match=message) as refused:
        call()
    assert "estimate plays such a session in seconds" in str(refused.value)


@pytest.mark.parametrize("solve, subject", [
    pytest.param(lambda threads, memory: za.plan(300, [0.1, 0.07, 0.05], [60], [200], threads=threads,
                                                 memory=memory).cells, "the plan", id="plan"),
    pytest.param(lambda threads, memory: za.compare([0.1, 0.07, 0.05], 300, 60, 200, threads=threads,
                                                    memory=memory).rows, "the comparison", id="compare"),
])
def test_one_queue_is_weighed_by_the_chains_it_holds_at_once(solve, subject):
    cells = [(chip, 300, 60, 200) for chip in (0.1, 0.07, 0.05)]
    workers = min(4, za._chain.cores())
    if workers < 2:
        pytest.skip("one core: a queue holds one chain at a time")
    # Room for the largest cell spread over the threads, none for it beside the others.
    memory = 1.01 * max(_exact.forecast(*cell, None, 1, None, None, workers)["bytes"] for cell in cells)
    with pytest.raises(ValueError, match=rf"^{subject}: \d exact chains solved at once on \d threads would need"):
        solve(4, memory)
    assert solve(1, memory)[2].p_goal > 0


def test_a_chip_is_weighed_at_the_corner_limit_it_is_solved_at():
    # Five per corner cuts this ladder to a tenth of its chain: the budget lets in what exact() solves.
    cell, limit = (0.1, 1000, 200, 800), 5.0
    workers = _budget.workers(za._chain.thread_count(None), za._chain.cores())
    memory = 2 * _exact.forecast(*cell, None, 1, None, limit, workers)["bytes"]
    assert _exact.forecast(*cell, None, 1, None, None, workers)["bytes"] > memory
    rows = za.compare([0.1, 0.5], *cell[1:], corner_limit=limit, memory=memory).rows
    assert rows[0].p_goal == za.exact(*cell, corner_limit=limit, memory=memory).p_goal


def test_a_budget_that_fits_solves_as_without_one():
    assert za.exact(1, 100, 10, 50, memory=1e6) == za.exact(1, 100, 10, 50)


@pytest.mark.parametrize("argv, message", [
    pytest.param(("exact", *map(str, HUGE)), "loss limit 50000: the exact chain would", id="exact"),
    pytest.param(("plan", "100000", "--chips", "0.01", "--goals", "10000", "--max-losses", "50000"),
                 "chip 0.01, goal 10000, max loss 50000: the exact chain", id="plan"),
    pytest.param(("compare", "--chips", "0.01", "--", "100000", "10000", "50000"), "chip 0.01: the exact chain",
                 id="compare"),
    pytest.param(("exact", "1", "100", "10", "50", "--memory", "1k"), "above the budget of 1 kB", id="small-budget"),
    pytest.param(("exact", "1", "100", "10", "50", "--memory", "lots"), "argument --memory: not an amount of memory",
                 id="not-a-size"),
    pytest.param(("plan", "100", "--chips", "1", "--goals", "10", "--max-losses", "50", "--memory=-2G"),
                 "--memory -2000000000 is not a positive number of bytes", id="negative"),
    pytest.param(("compare", "--chips", "1", "--memory", "nan", "--", "100", "10", "50"),
                 "--memory nan is not a finite amount", id="nan"),
])
def test_the_command_line_refuses_with_its_usage_and_status_2(argv, message):
    out, err = io.StringIO(), io.StringIO()
    assert cli.main(list(argv), out=out, err=err) == 2
    usage, error = err.getvalue().splitlines()[0], err.getvalue().splitlines()[-1]
    assert usage.startswith("usage:") and message in error and out.getvalue() == ""


def test_the_command_line_passes_memory_on():
    out, err = io.StringIO(), io.StringIO()
    assert cli.main(["exact", "1", "100", "10", "50", "--memory", "2.5MB", "--json"], out=out, err=err) == 0


@pytest.mark.parametrize("text, size", [
    ("8G", 8e9), ("500MB", 5e8), ("1k", 1e3), ("2.5e9", 2.5e9), ("12", 12), (" 3 tb ", 3e12),
])
def test_a_memory_size_as_typed(text, size):
    assert _budget.parse_size(text) == size


@pytest.mark.parametrize("text", ["lots", "", "G", "8 GiB", "8X"])
def test_a_memory_size_that_is_none(text):
    with pytest.raises(ValueError, match="not an amount of memory"):
        _budget.parse_size(text)


@pytest.mark.parametrize("value, error, message", [
    (0, ValueError, "memory 0 is not a positive number of bytes"),
    (-1e9, ValueError, "is not a positive"),
    (math.nan, ValueError, "memory nan is not a finite amount"),
    (math.inf, ValueError, "is not a finite amount"),
    ("8G", TypeError, "memory must be a number of bytes or None, not str"),
    (True, TypeError, "not bool"),
    ([1], TypeError, "not list"),
])
def test_memory_settings_that_are_refused(value, error, message):
    for call in (lambda: za.exact(1, 100, 10, 50, memory=value), lambda: za.compare([1], 100, 10, 50, memory=value),
                 lambda: za.plan(100, [1], [10], [50], memory=value)):
        with pytest.raises(error, match=message):
            call()


def test_the_default_budget_is_half_the_physical_memory(monkeypatch):
    assert _budget.default_memory() == _budget.physical_memory() // 2 > 0

    def unknown(*args):
        raise OSError("not told")

    class Kernel32:
        GlobalMemoryStatusEx = staticmethod(lambda status: 0)

    if sys.platform == "win32":
        try:
            import ctypes
        except ImportError:  # an interpreter without ctypes is not told the memory at all
            ctypes = None
        if ctypes is not None:
            monkeypatch.setattr(ctypes.windll, "kernel32", Kernel32())
    else:
        monkeypatch.setattr(_budget.os, "sysconf", unknown)
    assert _budget.physical_memory() == _budget.FALLBACK_PHYSICAL


# ---- Executors whose results are checked -------------------------------------------------------

CELLS = (100, [1, 0.5], [10, 20], [50])  # four cells


def done(value=None, error=None):
    f = concurrent.futures.Future()
    if error is None:
        f.set_result(value)
    else:
        f.set_exception(error)
    return f


class Tampering(concurrent.futures.Executor):
    """Runs each cell at once and hands its result to `tamper` (cell, raw) -> what the future holds."""

    def __init__(self, tamper):
        self.tamper = tamper

    def submit(self, fn, cell, *args):
        return done(self.tamper(cell, fn(cell, *args)))


def other_cell(cell, raw):
    chip = 0.5 if cell[0] == 1 else 1
    return _plan.solve_cell((chip, *cell[1:]))


TAMPERED = [
    pytest.param(other_cell, "the result of another cell", id="another-cell"),
    pytest.param(lambda c, r: r | {"cell": None}, "the result of another cell", id="no-echo"),
    pytest.param(lambda c, r: r | {"p_goal": 1.5}, "p_goal 1.5 is not a chance", id="p-goal-above-1"),
    pytest.param(lambda c, r: r | {"p_goal": math.nan}, "p_goal nan is not a chance", id="p-goal-nan"),
    pytest.param(lambda c, r: r | {"truncated_mass": -1e-3}, "truncated_mass", id="negative-truncated"),
    pytest.param(lambda c, r: r | {"expected_spins": math.inf}, "expected_spins inf", id="spins-infinite"),
    pytest.param(lambda c, r: r | {"expected_profit_cents": math.nan}, "expected_profit_cents nan", id="profit-nan"),
    pytest.param(lambda c, r: r | {"final_balance_cents": [(11000, 0.7), (5600, -0.1)]}, "final_balance_cents",
                 id="negative-mass"),
    pytest.param(lambda c, r: r | {"max_level": [0.6, 0.6]}, "max_level holds", id="masses-above-1"),
    pytest.param(lambda c, r: r | {"states": -1}, "states -1 is not a count", id="negative-count"),
    pytest.param(lambda c, r: r | {"version": "0.0.1"}, "from version '0.0.1'", id="another-version"),
    pytest.param(lambda c, r: r | {"rungs": r["rungs"][:-1]}, "ladder is not this cell's", id="another-ladder"),
    pytest.param(lambda c, r: r | {"corner_stakes_cents": [s + 1 for s in r["corner_stakes_cents"]]},
                 "ladder is not this cell's", id="other-stakes-per-corner"),
    pytest.param(lambda c, r: r | {"corner_limit": 3}, "at another corner limit (3)", id="another-corner-limit"),
    pytest.param(lambda c, r: {k: v for k, v in r.items() if k != "p_goal"}, "KeyError", id="missing-figure"),
    pytest.param(lambda c, r: 42, "returned int, not a cell's result", id="not-a-result"),
]


@pytest.mark.parametrize("tamper, message", TAMPERED)
def test_a_wrong_result_is_refused_naming_its_cell(tamper, message):
    seen = []

    def only_the_last(cell, raw):  # the others pass: the refusal names the tampered one
        seen.append(cell)
        return tamper(cell, raw) if len(seen) == 4 else raw

    with pytest.raises(ValueError, match=r"^chip \S+, goal \S+, max loss 50: ") as refused:
        za.plan(*CELLS, executor=Tampering(only_the_last))
    assert message in str(refused.value) and str(refused.value).startswith(_plan._cell_name(seen[-1]))


def test_an_executor_shut_down_under_the_plan_ends_it():
    # Its workers are busy with something else; the plan's cells wait in its queue and are cancelled.
    release = threading.Event()
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        pool.submit(release.wait)
        threading.Timer(0.2, lambda: (pool.shutdown(wait=False, cancel_futures=True), release.set())).start()
        with pytest.raises(RuntimeError, match="cancelled on the executor"):
            za.plan(*CELLS, executor=pool)


def test_untampered_results_give_the_native_plan():
    assert za.plan(*CELLS, executor=Tampering(lambda c, r: r)).to_dict() == za.plan(*CELLS, threads=1).to_dict()


class Recording(concurrent.futures.Executor):
    """Futures that never run, unless `answer(n)` (n = 0, 1, ...) gives what submit does instead."""

    def __init__(self, answer):
        self.answer, self.futures = answer, []

    def submit(self, fn, *args):
        given = self.answer(len(self.futures))
        if isinstance(given, BaseException):
            raise given
        f = concurrent.futures.Future() if given == "pending" else given
        self.futures.append(f)
        return f


class CancelFails(concurrent.futures.Future):
    def cancel(self):
        raise RuntimeError("cancel failed")


def cancel_fails_then(error):
    f = CancelFails()
    f.set_exception(error)
    return f


def cancelled():
    f = concurrent.futures.Future()
    f.cancel()
    return f


FAILURES = [
    pytest.param(lambda n: RuntimeError("queue full") if n == 3 else "pending", RuntimeError, "queue full",
                 id="submit-raises"),
    pytest.param(lambda n: None if n == 2 else "pending", TypeError, "submit\\(\\) returned NoneType, not a",
                 id="submit-returns-none"),
    pytest.param(lambda n: done(error=MemoryError("worker gone")) if n == 1 else "pending", MemoryError,
                 "worker gone", id="a-cell-fails"),
    pytest.param(lambda n: cancel_fails_then(MemoryError("worker gone")) if n == 0 else "pending", MemoryError,
                 "worker gone", id="cancel-raises"),
    pytest.param(lambda n: cancelled() if n == 1 else "pending", RuntimeError,
                 r"^chip \S+, goal \S+, max loss 50: the cell was cancelled on the executor", id="a-cell-cancelled"),
]


@pytest.mark.parametrize("answer, error, message", FAILURES)
def test_a_failure_cancels_every_cell_submitted(answer, error, message):
    executor = Recording(answer)
    with pytest.raises(error, match=message):
        za.plan(*CELLS, executor=executor)
    pending = [f for f in executor.futures if isinstance(f, concurrent.futures.Future) and not f.done()]
    assert executor.futures and not pending


# ---- Plans of any values -----------------------------------------------------------------------

def cell(chip, p_goal, profit, spins=1.0):
    return PlanCell(chip=chip, goal=10, max_loss=50, admissible=True, reason=None, p_goal=p_goal, p_loss_limit=None,
                    expected_profit=profit, expected_spins=spins, expected_staked=None, expected_watched=None,
                    truncated_mass=None, p_table_limit=None, expected_minutes=None)


@pytest.mark.parametrize("cells", [
    pytest.param([cell(1, math.nan, -1.0), cell(2, 0.5, -2.0)], id="nan-chance"),
    pytest.param([cell(1, math.nan, math.nan), cell(2, math.nan, -1.0)], id="nan-everywhere"),
    pytest.param([cell(1, 0.5, math.nan), cell(2, 0.5, -1.0), cell(3, math.inf, -math.inf)], id="nan-profit"),
])
def test_frontier_and_to_dict_end_on_any_values(cells):
    p = Plan(initial_balance=100, chips=[c.chip for c in cells], goals=[10], max_losses=[50], corner_limit=None,
             seconds_per_spin=None, scan_count=2, cells=tuple(cells))
    assert set(p.frontier()) <= set(cells)
    assert len(p.to_dict()["cells"]) == len(cells)
