"""compare(): the exact chance of the goal for each chip, with two baselines."""

import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _budget, _exact, _json, _settings
from ._chain import cores, exact, thread_count
from ._settings import shown

# Chips whose chance is within this of the best are flagged: a 1000-session
# estimate (95 % margin near 2.8 points) cannot tell them apart.
NEAR_TIE = 0.005


@dataclass(frozen=True)
class ChipRow:
    """One chip as base unit: its exact figures and what bounds its chance.

    flat: the chance with the same stop rules and the level-1 stake on every
    spin (no progression). ceiling: (max_loss + E[profit]) / (goal + max_loss),
    the most any way of betting with this expected profit can reach; when every
    stake per corner is a whole cent, E[profit] = -E[staked] / 37 and this is
    (max_loss - E[staked] / 37) / (goal + max_loss). p_table_limit is the
    chance that a live table with the comparison's corner limit stops the
    session first; expected_watched the spins watched before the series at the
    comparison's scan count, expected_minutes the time at the table at its
    seconds per spin (None without one). An inadmissible chip (above the goal,
    the balance or the loss limit) has p_goal 0.0, its reason, and None for
    every other figure.
    """

    chip: float
    admissible: bool
    reason: str | None
    p_goal: float
    p_loss_limit: float | None
    p_table_limit: float | None
    flat: float | None
    ceiling: float | None
    expected_profit: float | None
    expected_spins: float | None
    expected_staked: float | None
    expected_watched: float | None
    expected_minutes: float | None
    truncated_mass: float
    best: bool
    near_tie: bool

    def to_dict(self) -> dict[str, Any]:
        return _json.plain(self)


@dataclass(frozen=True)
class Comparison:
    initial_balance: float
    goal: float
    max_loss: float
    rows: Sequence[ChipRow]
    best_chip: float
    best_p_goal: float
    near_tie_margin: float
    corner_limit: float | None
    seconds_per_spin: float | None
    scan_count: int

    def to_dict(self) -> dict[str, Any]:
        return _json.plain(self)

    def save_chart(self, path: str | os.PathLike[str]) -> None:
        """Write a bar chart of the chance per chip, as PNG, SVG or PDF by the path's extension
        (needs matplotlib)."""
        from .chart import save_comparison_chart

        save_comparison_chart(self, path)


def inadmissible(chip: float, initial_balance: float, goal: float, max_loss: float) -> str | None:
    """Why the base-unit search passes the chip over, or None: its rule, tested in its order,
    is chip <= goal, <= initial_balance, <= max_loss."""
    for limit, what in ((goal, "the goal"), (initial_balance, "the balance"), (max_loss, "the loss limit")):
        if not chip <= limit:
            return f"above {what} {shown(limit)}"
    return None


def compare(chips: Iterable[float], initial_balance: float, goal: float, max_loss: float, *,
            near_tie: float = NEAR_TIE, corner_limit: float | None = None,
            seconds_per_spin: float | None = None, scan_count: int = _settings.SCAN_COUNT,
            progress: Callable[[float], None] | None = None, threads: int | None = None,
            memory: float | None = None) -> Comparison:
    """The exact chance of the goal for each chip as base unit, in the chips' order.

    An inadmissible chip gets 0.0, as in Zellmar_V2_Optimal_Base_Unit, and the
    best chip is the first with the highest chance, as there. The settings are
    checked as exact() checks them; near_tie is a fraction (0.005: half a point).
    threads: how many native threads solve each chip's chain (None: every core). memory: as for
    exact(); every chip's chain is weighed against it before the first is solved.
    """
    chips = list(chips)
    if not chips:
        raise ValueError("no chips to compare")
    _settings.chips(chips)
    _settings.balance(initial_balance)
    _settings.distance(max_loss, "max_loss")
    _settings.distance(goal, "goal")
    _settings.share(near_tie, "near_tie")
    _settings.corner_limit(corner_limit)
    _settings.seconds_per_spin(seconds_per_spin)
    _settings.scan_count(scan_count)
    _settings.threads(threads)
    _settings.memory(memory)
    workers = _budget.workers(thread_count(threads), cores())
    for chip in chips:
        if inadmissible(chip, initial_balance, goal, max_loss) is None:
            _budget.check(f"chip {shown(chip)}", (chip, initial_balance, goal, max_loss), workers, memory)
    found = []
    for i, chip in enumerate(chips):
        reason = inadmissible(chip, initial_balance, goal, max_loss)
        if reason is None:
            share = None if progress is None else (lambda s, i=i: progress((i + s) / len(chips)))
            r = exact(chip, initial_balance, goal, max_loss, progress=share, threads=threads, memory=memory)
            rounded_goal, rounded_loss = round(goal, 2), round(max_loss, 2)
            span = rounded_goal + rounded_loss
            found.append(dict(
                chip=chip, admissible=True, reason=None, p_goal=r.p_goal, p_loss_limit=r.p_loss_limit,
                p_table_limit=None if corner_limit is None else r.p_table_limit(corner_limit),
                flat=_exact.flat(chip, initial_balance, goal, max_loss),
                ceiling=min(1.0, (rounded_loss + r.expected_profit) / span) if span > 0 else None,
                expected_profit=r.expected_profit, expected_spins=r.expected_spins,
                expected_staked=r.expected_staked, expected_watched=r.expected_watched(scan_count),
                expected_minutes=None if seconds_per_spin is None else r.expected_minutes(seconds_per_spin,
                                                                                          scan_count),
                truncated_mass=r.truncated_mass))
        else:
            found.append(dict(
                chip=chip, admissible=False, reason=reason, p_goal=0.0, p_loss_limit=None, p_table_limit=None,
                flat=None, ceiling=None, expected_profit=None, expected_spins=None, expected_staked=None,
                expected_watched=None, expected_minutes=None, truncated_mass=0.0))
        if progress is not None:
            progress((i + 1) / len(chips))
    chances = [f["p_goal"] for f in found]
    best_p = max(chances)
    best = chances.index(best_p)
    rows = tuple(ChipRow(**f, best=i == best,
                         near_tie=i != best and f["admissible"] and best_p - f["p_goal"] <= near_tie)
                 for i, f in enumerate(found))
    return Comparison(initial_balance=initial_balance, goal=goal, max_loss=max_loss, rows=rows,
                      best_chip=chips[best], best_p_goal=best_p, near_tie_margin=near_tie,
                      corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count)
