"""plan(): the exact chance over chips x goals x loss limits, in one native queue or on an executor."""

import concurrent.futures
import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _exact, _json, _settings
from ._chain import shape, thread_count
from ._compare import inadmissible

# How often the thread waiting for an executor reports progress and notices Ctrl-C.
POLL_SECONDS = 0.05


@dataclass(frozen=True)
class PlanCell:
    """One setting: a chip as base unit, a goal and a loss limit.

    The figures are exact()'s for the same arguments. An inadmissible chip
    (above the goal, the balance or the loss limit) has p_goal 0.0, the reason
    in words, and None for every other figure. p_table_limit is the chance that
    a live session stops at the plan's corner limit; expected_watched the spins
    watched before the series at the plan's scan count; expected_minutes the
    time at the table, watched and staked spins at the plan's seconds per
    spin. Each is None when the plan has no such figure.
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
        None when no chip is admissible for this goal and loss limit."""
        best = None
        for chip in self.chips:
            c = self.cell(chip, goal, max_loss)
            if c.admissible and (best is None or c.p_goal > best.p_goal):
                best = c
        return best

    def frontier(self) -> tuple[PlanCell, ...]:
        """The settings worth a look: the admissible cells that stake at all and that no other such cell
        matches or beats on both p_goal and expected_profit while beating it on one; by rising p_goal.

        A setting that never stakes (its first stake is above the loss limit, or the goal is met
        from the start) is no way to play, and its zero profit would hide the trade-off."""
        ranked = sorted((c for c in self.cells if c.admissible and c.expected_spins > 0),
                        key=lambda c: (-c.p_goal, -c.expected_profit))
        kept, best_above, i = [], None, 0
        # Down the chances, one group of equal chance at a time: a cell stays when it has its
        # group's highest profit and more profit than any cell of a higher chance.
        while i < len(ranked):
            j = i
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


def _named(refusal: BaseException, cell: Cell) -> ValueError:
    chip, _, goal, max_loss = cell
    return ValueError(f"chip {float(chip):g}, goal {float(goal):g}, max loss {float(max_loss):g}: {refusal}")


def solve_cell(cell: Cell, threads: int = 1) -> dict[str, Any]:
    """The raw native result of one cell (base_unit, initial_balance, goal, max_loss): what an executor runs."""
    (raw,) = _exact.solve_cells([cell], threads, None, None)
    if isinstance(raw, BaseException):
        raise raw
    return raw


def _on_executor(executor: concurrent.futures.Executor, cells: list[Cell], threads: int,
                 progress: Callable[[float], None] | None) -> list[dict[str, Any]]:
    # The refusals first and here, in the plan's order, as the native queue gives them.
    for cell in cells:
        try:
            _exact.ladder(*cell)
        except ValueError as exc:
            raise _named(exc, cell) from None
    # The longest chains first (more stakes between the loss limit and the goal), so that none of
    # them starts last on an otherwise idle executor.
    order = sorted(range(len(cells)), key=lambda i: (cells[i][2] + cells[i][3]) / cells[i][0], reverse=True)
    futures = {executor.submit(solve_cell, cells[i], threads): i for i in order}
    raws = [None] * len(cells)
    try:
        waiting = set(futures)
        while waiting:
            # A timed wait, so that Ctrl-C is seen promptly wherever a plain wait would not wake for it.
            done, waiting = concurrent.futures.wait(waiting, timeout=POLL_SECONDS,
                                                    return_when=concurrent.futures.FIRST_EXCEPTION)
            for f in done:
                raws[futures[f]] = f.result()
            if progress is not None and waiting:
                progress(1 - len(waiting) / len(cells))
    finally:
        # Whatever ended the wait, what has not started is not started: the executor is the caller's.
        for f in futures:
            f.cancel()
    return raws


def plan(initial_balance: float, chips: Iterable[float], goals: Iterable[float], max_losses: Iterable[float], *,
         corner_limit: float | None = None, seconds_per_spin: float | None = None,
         scan_count: int = _settings.SCAN_COUNT, progress: Callable[[float], None] | None = None,
         threads: int | None = None, executor: concurrent.futures.Executor | None = None) -> Plan:
    """The exact figures of every (chip, goal, max_loss).

    Every setting is checked first, as exact() checks it. Natively, every cell's chain in one
    queue on `threads` threads (None: every core); or, given a concurrent.futures.Executor, one
    task per cell on it, each solved on `threads` threads (None: one), for executors whose
    workers are processes or other machines. The figures are the same, bit for bit, either way.
    progress(share), if given, is called now and then from the calling thread with the share
    done (0..1). A cell whose chain is too large raises ValueError naming it; Ctrl-C stops every
    native solve (on an executor: cancels the cells not yet started).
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
    _settings.corner_limit(corner_limit)
    _settings.seconds_per_spin(seconds_per_spin)
    _settings.scan_count(scan_count)
    settings = [(chip, goal, max_loss) for chip in chips for goal in goals for max_loss in max_losses]
    cells = [None] * len(settings)
    todo = []
    for i, (chip, goal, max_loss) in enumerate(settings):
        reason = inadmissible(chip, initial_balance, goal, max_loss)
        if reason is None:
            todo.append(i)
        else:
            cells[i] = PlanCell(chip=chip, goal=goal, max_loss=max_loss, admissible=False, reason=reason,
                                p_goal=0.0, p_loss_limit=None, expected_profit=None, expected_spins=None,
                                expected_staked=None, expected_watched=None, truncated_mass=None,
                                p_table_limit=None, expected_minutes=None)

    solving = [(settings[i][0], initial_balance, settings[i][1], settings[i][2]) for i in todo]
    if not solving:
        raws = []
    elif executor is None:
        raws = _exact.solve_cells(solving, thread_count(threads), None, progress)
        for raw, cell in zip(raws, solving, strict=True):
            if isinstance(raw, BaseException):
                raise _named(raw, cell) from None
    else:
        raws = _on_executor(executor, solving, 1 if threads is None else thread_count(threads), progress)

    for i, raw in zip(todo, raws, strict=True):
        chip, goal, max_loss = settings[i]
        r = shape(raw, chip, initial_balance, goal, max_loss, with_fraction=False)
        cells[i] = PlanCell(
            chip=chip, goal=goal, max_loss=max_loss, admissible=True, reason=None, p_goal=r.p_goal,
            p_loss_limit=r.p_loss_limit, expected_profit=r.expected_profit, expected_spins=r.expected_spins,
            expected_staked=r.expected_staked, expected_watched=r.expected_watched(scan_count),
            truncated_mass=r.truncated_mass,
            p_table_limit=None if corner_limit is None else r.p_table_limit(corner_limit),
            expected_minutes=None if seconds_per_spin is None else r.expected_minutes(seconds_per_spin, scan_count))
    if progress is not None:
        progress(1.0)
    return Plan(initial_balance=initial_balance, chips=chips, goals=goals, max_losses=max_losses,
                corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                cells=tuple(cells))
