"""plan(): the exact chance over chips x goals x loss limits, cells in parallel."""

import os
import threading
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any

from . import _json, _settings
from ._chain import law
from ._compare import inadmissible

# How often the waiting thread reports progress and notices Ctrl-C.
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


class _Stopped(Exception):
    """Raised from a cell's progress callback to end its solve early."""


def _workers() -> int:
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def plan(initial_balance: float, chips: Iterable[float], goals: Iterable[float], max_losses: Iterable[float], *,
         corner_limit: float | None = None, seconds_per_spin: float | None = None,
         scan_count: int = _settings.SCAN_COUNT, progress: Callable[[float], None] | None = None) -> Plan:
    """The exact figures of every (chip, goal, max_loss), solved in parallel on the machine's cores.

    Every setting is checked first, as exact() checks it. progress(share), if
    given, is called now and then from the calling thread with the share of
    cells done (0..1). A cell whose chain is too large raises ValueError naming
    it; Ctrl-C stops every solve.
    """
    chips, goals, max_losses = tuple(chips), tuple(goals), tuple(max_losses)
    for name, values in (("chips", chips), ("goals", goals), ("loss limits", max_losses)):
        if not values:
            raise ValueError(f"no {name} to plan")
    _settings.balance(initial_balance)
    _settings.chips(chips)
    _settings.distances(goals, "goal")
    _settings.distances(max_losses, "max_loss")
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
    # The longest chains first (more stakes between the loss limit and the goal), so that none of
    # them starts last on an otherwise idle machine.
    def length(i: int) -> float:
        chip, goal, max_loss = settings[i]
        return (goal + max_loss) / chip

    todo.sort(key=length, reverse=True)

    shares = dict.fromkeys(todo, 0.0)
    stop = threading.Event()
    over = threading.Event()
    left = [len(todo)]
    lock = threading.Lock()

    def finished(future):
        # Called once the future holds its result: the first failure ends the wait.
        with lock:
            left[0] -= 1
            if left[0] == 0 or (not future.cancelled() and future.exception() is not None):
                over.set()

    def solve(i):
        chip, goal, max_loss = settings[i]

        def report(share):
            if stop.is_set():
                raise _Stopped
            shares[i] = share

        try:
            r = law(chip, initial_balance, goal, max_loss, report, with_fraction=False)
        except ValueError as exc:
            raise ValueError(f"chip {float(chip):g}, goal {float(goal):g}, max loss {float(max_loss):g}: "
                             f"{exc}") from None
        shares[i] = 1.0
        return PlanCell(
            chip=chip, goal=goal, max_loss=max_loss, admissible=True, reason=None, p_goal=r.p_goal,
            p_loss_limit=r.p_loss_limit, expected_profit=r.expected_profit, expected_spins=r.expected_spins,
            expected_staked=r.expected_staked, expected_watched=r.expected_watched(scan_count),
            truncated_mass=r.truncated_mass,
            p_table_limit=None if corner_limit is None else r.p_table_limit(corner_limit),
            expected_minutes=None if seconds_per_spin is None else r.expected_minutes(seconds_per_spin, scan_count))

    if todo:
        pool = ThreadPoolExecutor(max_workers=min(_workers(), len(todo)), thread_name_prefix="zellmar-plan")
        try:
            futures = [(i, pool.submit(solve, i)) for i in todo]
            for _, f in futures:
                f.add_done_callback(finished)
            # A timed wait, so that Ctrl-C is seen promptly wherever a plain wait would not wake for it.
            while not over.wait(POLL_SECONDS):
                if progress is not None:
                    progress(sum(shares.values()) / len(todo))
            for _, f in futures:
                if f.done() and f.exception() is not None:
                    raise f.exception()
            for i, f in futures:
                cells[i] = f.result()
        finally:
            stop.set()
            pool.shutdown(wait=True, cancel_futures=True)
    if progress is not None:
        progress(1.0)
    return Plan(initial_balance=initial_balance, chips=chips, goals=goals, max_losses=max_losses,
                corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                cells=tuple(cells))
