"""plan(): the exact chance over chips x goals x loss limits, in one native queue or on an executor."""

import concurrent.futures
import math
import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _budget, _exact, _json, _settings
from ._chain import CASINO, cores, shape, thread_count
from ._figures import figures, inadmissible
from ._version import VERSION

# How often the thread waiting for an executor reports progress and notices Ctrl-C.
POLL_SECONDS = 0.05


@dataclass(frozen=True)
class PlanCell:
    """One setting: a chip as base unit, a goal and a loss limit.

    The figures are exact()'s for the same arguments. An inadmissible chip
    (above the goal, the balance or the loss limit) has p_goal 0.0, the reason
    in words, and None for every other figure. Every figure is the live
    session's at the plan's corner limit; p_table_limit is the chance that it
    stops there; expected_watched the spins
    watched before the series at the plan's scan count; expected_minutes the
    time at the table, watched and staked spins at the plan's seconds per
    spin. Each is None when the plan has no such figure. whole_cent_corners is
    False when some stake per corner is not a whole number of cents: the
    simulator's rounding then pays what no table pays, and the cell is never
    the best (its note says why).
    """

    chip: float
    goal: float
    max_loss: float
    admissible: bool
    reason: str | None
    p_goal: float
    p_loss_limit: float | None
    expected_profit: float | None
    expected_spins: float | None
    expected_staked: float | None
    expected_watched: float | None
    truncated_mass: float | None
    p_table_limit: float | None
    expected_minutes: float | None
    whole_cent_corners: bool | None = None
    note: str | None = None

    def to_dict(self) -> dict[str, Any]:
        return _json.plain(self)


@dataclass(frozen=True)
class Plan:
    """Every (chip, goal, max_loss) of a plan; cells in the order chips x goals x max_losses."""

    initial_balance: float
    chips: Sequence[float]
    goals: Sequence[float]
    max_losses: Sequence[float]
    corner_limit: float | None
    seconds_per_spin: float | None
    scan_count: int
    cells: Sequence[PlanCell]
    casino: str = CASINO

    def cell(self, chip: float, goal: float, max_loss: float) -> PlanCell:
        """The cell of this setting (the first, if a value is listed twice); KeyError if it is not planned."""
        try:
            i = self.chips.index(chip)
            j = self.goals.index(goal)
            k = self.max_losses.index(max_loss)
        except ValueError:
            raise KeyError((chip, goal, max_loss)) from None
        return self.cells[(i * len(self.goals) + j) * len(self.max_losses) + k]

    def best(self, goal: float, max_loss: float) -> PlanCell | None:
        """The admissible chip's cell with the highest chance, the first in the chips' order on a tie;
        None when no chip is admissible for this goal and loss limit. A chip whose stakes per corner
        are not all whole cents is never the best: a table would not pay what its figures assume."""
        best = None
        for chip in self.chips:
            c = self.cell(chip, goal, max_loss)
            if c.admissible and c.whole_cent_corners is not False and (best is None or c.p_goal > best.p_goal):
                best = c
        return best

    def frontier(self) -> tuple[PlanCell, ...]:
        """The settings worth a look: the admissible cells that stake at all and that no other such cell
        matches or beats on both p_goal and expected_profit while beating it on one; by rising p_goal.

        A setting that never stakes (its first stake is above the loss limit, or the goal is met
        from the start) is no way to play, and its zero profit would hide the trade-off; nor is a
        chip whose stakes per corner are not whole cents, valued by rounding no table pays."""
        ranked = sorted((c for c in self.cells
                         if c.admissible and c.expected_spins > 0 and c.whole_cent_corners is not False),
                        key=lambda c: (-c.p_goal, -c.expected_profit))
        kept, best_above, i = [], None, 0
        # Down the chances, one group of equal chance at a time: a cell stays when it has its
        # group's highest profit and more profit than any cell of a higher chance.
        while i < len(ranked):
            # From the next one on: a chance that equals nothing (NaN) is a group of its own.
            j = i + 1
            while j < len(ranked) and ranked[j].p_goal == ranked[i].p_goal:
                j += 1
            top = ranked[i].expected_profit
            if best_above is None or top > best_above:
                kept.extend(c for c in ranked[i:j] if c.expected_profit == top)
                best_above = top
            i = j
        # Rising chance; equal figures stay in the plan's order.
        return tuple(sorted(kept, key=lambda c: (c.p_goal, -c.expected_profit)))

    def to_dict(self) -> dict[str, Any]:
        """Plain JSON-ready values: the cells, the best chip per goal and loss limit, the frontier."""
        best = []
        for goal in self.goals:
            for max_loss in self.max_losses:
                b = self.best(goal, max_loss)
                best.append({"goal": goal, "max_loss": max_loss, "chip": None if b is None else b.chip,
                             "p_goal": 0.0 if b is None else b.p_goal})
        return _json.plain(self) | {"best": best, "frontier": [c.to_dict() for c in self.frontier()]}

    def save_chart(self, path: str | os.PathLike[str]) -> None:
        """Write the best chance per goal and loss limit, and the frontier, as PNG, SVG or PDF by the
        path's extension (needs matplotlib)."""
        from .chart import save_plan_chart

        save_plan_chart(self, path)


Cell = tuple[float, float, float, float]  # base_unit, initial_balance, goal, max_loss


def _cell_name(cell: Cell) -> str:
    chip, _, goal, max_loss = cell
    return f"chip {float(chip):g}, goal {float(goal):g}, max loss {float(max_loss):g}"


def _named(refusal: BaseException | str, cell: Cell) -> ValueError:
    return ValueError(f"{_cell_name(cell)}: {refusal}")


def _within_budget(cell: Cell, workers: int, memory: float | None,
                   corner_limit: float | None) -> dict[str, float]:
    """The cell's forecast, weighed against the budget; any refusal names the cell."""
    try:
        return _budget.check(_cell_name(cell), cell, workers, memory, corner_limit=corner_limit)
    except _budget.ChainTooLarge:
        raise
    except ValueError as exc:
        raise _named(exc, cell) from None


def _version() -> str:
    return VERSION or "unknown"


def solve_cell(cell: Cell, threads: int = 1, corner_limit: float | None = None) -> dict[str, Any]:
    """The raw native result of one cell (base_unit, initial_balance, goal, max_loss) at a table with that
    corner limit (None: none): what an executor runs. It carries the cell, the corner limit and the package's
    version back, for the caller to check."""
    (raw,) = _exact.solve_cells([cell], corner_limit, threads, None, None)
    if isinstance(raw, BaseException):
        raise raw
    return raw | {"cell": tuple(cell), "corner_limit": corner_limit, "version": _version()}


# A raw result's figures and their ranges: chances, masses and counts.
_CHANCES = ("p_goal", "p_table_limit", "table_limit_at_start", "truncated_mass")
# Sums of many masses may pass 1 by a few units in the last place; shape() clamps them.
_SLACK = 1e-9
_NOT_NEGATIVE = ("expected_spins", "expected_staked_cents", "expected_series")


def _out_of_range(raw: dict[str, Any]) -> str | None:
    """Why a raw result's figures cannot be a chain's, or None."""
    try:
        for key in _CHANCES:
            if not 0 <= raw[key] <= 1 + _SLACK:
                return f"{key} {raw[key]!r} is not a chance from 0 to 1"
        for key in _NOT_NEGATIVE:
            if not 0 <= raw[key] < math.inf:
                return f"{key} {raw[key]!r} is not a finite amount from 0"
        if not math.isfinite(raw["expected_profit_cents"]):
            return f"expected_profit_cents {raw['expected_profit_cents']!r} is not finite"
        for name, masses in (("final_balance_cents", [p for _, p in raw["final_balance_cents"]]),
                             ("max_level", raw["max_level"])):
            if not all(0 <= p <= 1 for p in masses) or not math.fsum(masses) <= 1 + 1e-9:
                return f"{name} holds a mass outside 0 to 1, or more than 1 in all"
        for key in ("states", "series"):
            if not (isinstance(raw[key], int) and raw[key] >= 0):
                return f"{key} {raw[key]!r} is not a count"
    except (KeyError, TypeError, ValueError, OverflowError) as exc:
        return f"the result is not a cell's result ({type(exc).__name__}: {exc})"
    return None


def _checked(raw: object, cell: Cell, corner_limit: float | None, ladder: dict[str, Any],
             version: str) -> dict[str, Any]:
    """An executor's result for `cell`, refused with a ValueError naming the cell unless it is this cell's
    (its settings and the ladder they give), from this version, and every figure is in its range."""
    if not isinstance(raw, dict):
        raise _named(f"the executor returned {type(raw).__name__}, not a cell's result", cell)
    echoed = raw.get("cell")
    try:
        same = len(echoed) == 4 and all(float(a) == float(b) for a, b in zip(echoed, cell, strict=True))
    except (TypeError, ValueError, OverflowError):
        same = False
    if not same:
        raise _named(f"the executor returned the result of another cell ({echoed!r})", cell)
    if raw.get("corner_limit") != corner_limit:
        raise _named(f"the executor returned a result at another corner limit ({raw.get('corner_limit')!r})", cell)
    if raw.get("version") != version:
        raise _named(f"the result comes from version {raw.get('version')!r} of zellmar-v2, not {version!r}: "
                     "the workers need the same version", cell)
    if (raw.get("start_cents"), raw.get("goal_cents"), raw.get("rungs"), raw.get("corner_stakes_cents")) != (
            ladder["start"], ladder["goal"], ladder["rungs"], ladder["corner_stakes_cents"]):
        raise _named("the result's ladder is not this cell's", cell)
    why = _out_of_range(raw)
    if why is not None:
        raise _named(why, cell)
    return raw


def _cancel(futures: Iterable[concurrent.futures.Future]) -> None:
    # The executor is the caller's: what has not started is not started. A cancel() that fails must not
    # hide what ended the wait.
    for f in futures:
        try:
            f.cancel()
        except Exception:  # any failure to cancel leaves that cell to finish or fail
            pass


def _on_executor(executor: concurrent.futures.Executor, cells: list[Cell], threads: int,
                 progress: Callable[[float], None] | None, memory: float | None,
                 corner_limit: float | None) -> list[dict[str, Any]]:
    # The refusals first and here, in the plan's order, as the native queue gives them.
    ladders = []
    for cell in cells:
        try:
            ladders.append(_exact.ladder(*cell, corner_limit))
        except ValueError as exc:
            raise _named(exc, cell) from None
        _within_budget(cell, threads, memory, corner_limit)
    version = _version()
    # The longest chains first (more stakes between the loss limit and the goal), so that none of
    # them starts last on an otherwise idle executor.
    order = sorted(range(len(cells)), key=lambda i: (cells[i][2] + cells[i][3]) / cells[i][0], reverse=True)
    futures: dict[concurrent.futures.Future, int] = {}
    raws = [None] * len(cells)
    try:
        for i in order:
            f = executor.submit(solve_cell, cells[i], threads, corner_limit)
            if not isinstance(f, concurrent.futures.Future):
                raise TypeError(f"the executor's submit() returned {type(f).__name__}, not a "
                                "concurrent.futures.Future")
            futures[f] = i
        waiting = set(futures)
        while waiting:
            # A timed wait, so that Ctrl-C is seen promptly wherever a plain wait would not wake for it.
            done, waiting = concurrent.futures.wait(waiting, timeout=POLL_SECONDS,
                                                    return_when=concurrent.futures.FIRST_EXCEPTION)
            # A future cancelled behind our back (an executor shut down with cancel_futures) is not
            # done for wait() until a worker would have taken it up: it never is.
            for f in [f for f in waiting if f.cancelled()]:
                waiting.discard(f)
                done.add(f)
            for f in done:
                i = futures[f]
                if f.cancelled():
                    raise RuntimeError(f"{_cell_name(cells[i])}: the cell was cancelled on the executor")
                raws[i] = _checked(f.result(), cells[i], corner_limit, ladders[i], version)
            if progress is not None and waiting:
                progress(1 - len(waiting) / len(cells))
    finally:
        _cancel(futures)
    return raws


def _once(values: tuple[float, ...]) -> tuple[float, ...]:
    """Each value where it first comes, by its amount (1 and 1.0 are one), as given."""
    seen: set[float] = set()
    kept = []
    for value in values:
        if float(value) not in seen:
            seen.add(float(value))
            kept.append(value)
    return tuple(kept)


def plan(initial_balance: float, chips: Iterable[float], goals: Iterable[float], max_losses: Iterable[float], *,
         corner_limit: float | None = None, seconds_per_spin: float | None = None,
         scan_count: int = _settings.SCAN_COUNT, progress: Callable[[float], None] | None = None,
         threads: int | None = None, executor: concurrent.futures.Executor | None = None,
         casino: str = CASINO, memory: float | None = None) -> Plan:
    """The exact figures of every (chip, goal, max_loss).

    Every setting is checked first, as exact() checks it. Natively, every cell's chain in one
    queue on `threads` threads (None: every core); or, given a concurrent.futures.Executor, one
    task per cell on it, each solved on `threads` threads (None: one), for executors whose
    workers are processes or other machines. The figures are the same, bit for bit, either way.
    progress(share), if given, is called now and then from the calling thread with the share
    done (0..1). A cell whose chain is too large raises ValueError naming it, before anything is
    solved: above what the chain can hold, or whose forecast on its threads is above `memory` bytes
    (None: half the machine's physical memory) or _budget.MOST_STATES states. Ctrl-C stops every
    native solve (on an executor: cancels the cells not yet started). An executor's result is
    checked against its cell (the settings echoed back, the version, every figure in its range) and
    refused with a ValueError naming the cell otherwise.
    """
    chips, goals, max_losses = tuple(chips), tuple(goals), tuple(max_losses)
    for name, values in (("chips", chips), ("goals", goals), ("loss limits", max_losses)):
        if not values:
            raise ValueError(f"no {name} to plan")
    # Each amount converted once, checked and played as converted.
    initial_balance = _settings.balance(_settings.converted(initial_balance, "initial_balance"))
    chips = _settings.chips(tuple(_settings.converted(c, "chip") for c in chips))
    goals = _settings.distances((_settings.converted(g, "goal") for g in goals), "goal")
    max_losses = _settings.distances((_settings.converted(m, "max_loss") for m in max_losses), "max_loss")
    corner_limit = _settings.corner_limit(corner_limit)
    _settings.seconds_per_spin(seconds_per_spin)
    _settings.scan_count(scan_count)
    _settings.casino(casino)
    _settings.memory(memory)
    # The machine's memory read once, for every cell's check.
    budget = _budget.default_memory() if memory is None else memory
    # A value given twice is one setting: each taken once, where it first comes.
    chips, goals, max_losses = _once(chips), _once(goals), _once(max_losses)
    settings = [(chip, goal, max_loss) for chip in chips for goal in goals for max_loss in max_losses]
    shown_as = dict(corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                    casino=casino, passed_over_mass=None)
    cells = [None] * len(settings)
    todo = []
    for i, (chip, goal, max_loss) in enumerate(settings):
        reason = inadmissible(chip, initial_balance, goal, max_loss)
        if reason is None:
            todo.append(i)
        else:
            cells[i] = PlanCell(chip=chip, goal=goal, max_loss=max_loss, **figures(None, reason, **shown_as))

    solving = [(settings[i][0], initial_balance, settings[i][1], settings[i][2]) for i in todo]
    if not solving:
        raws = []
    elif executor is None:
        count = thread_count(threads)
        workers = _budget.workers(count, cores())
        spread = [_within_budget(cell, workers, budget, corner_limit)["bytes"] for cell in solving]
        alone = [_within_budget(cell, 1, budget, corner_limit)["bytes"] for cell in solving]
        _budget.check_together("the plan", list(zip(alone, spread, strict=True)), workers, budget)
        raws = _exact.solve_cells(solving, corner_limit, count, None, progress)
        for raw, cell in zip(raws, solving, strict=True):
            if isinstance(raw, BaseException):
                raise _named(raw, cell) from None
    else:
        raws = _on_executor(executor, solving, 1 if threads is None else thread_count(threads), progress, budget,
                            corner_limit)

    for i, raw in zip(todo, raws, strict=True):
        chip, goal, max_loss = settings[i]
        r = shape(raw, chip, initial_balance, goal, max_loss, with_fraction=False, corner_limit=corner_limit)
        cells[i] = PlanCell(chip=chip, goal=goal, max_loss=max_loss, **figures(r, None, **shown_as))
    if progress is not None:
        progress(1.0)
    return Plan(initial_balance=initial_balance, chips=chips, goals=goals, max_losses=max_losses,
                corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                cells=tuple(cells), casino=casino)
