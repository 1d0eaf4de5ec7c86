"""compare(): the exact chance of the goal for each chip, with two baselines."""

import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _budget, _exact, _json, _settings
from ._chain import CASINO, cores, exact, thread_count, why_not_best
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
    (max_loss - E[staked] / 37) / (goal + max_loss). Every figure is the live
    session's at the comparison's corner limit; p_table_limit is the chance
    that the limit stops it. A chip whose stakes per corner are not all whole
    cents (whole_cent_corners False) is valued by the simulator's rounding,
    which pays what no table pays: it is never the best, its note says why,
    and it has no flat or ceiling (both rest on a table's 9 x the stake per
    corner). expected_watched the spins watched before the series at the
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
    whole_cent_corners: bool | None = None
    note: str | None = None

    def to_dict(self) -> dict[str, Any]:
        return _json.plain(self)


@dataclass(frozen=True)
class Comparison:
    initial_balance: float
    goal: float
    max_loss: float
    rows: Sequence[ChipRow]
    best_chip: float | None  # None when every chip's corners are sub-cent
    best_p_goal: float
    near_tie_margin: float
    corner_limit: float | None
    seconds_per_spin: float | None
    scan_count: int
    casino: str = CASINO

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
            casino: str = CASINO, memory: float | None = None) -> Comparison:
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
    corner_limit = _settings.corner_limit(corner_limit)
    _settings.seconds_per_spin(seconds_per_spin)
    _settings.scan_count(scan_count)
    _settings.casino(casino)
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
            r = exact(chip, initial_balance, goal, max_loss, progress=share, threads=threads,
                      corner_limit=corner_limit, memory=memory)
            rounded_goal, rounded_loss = round(goal, 2), round(max_loss, 2)
            span = rounded_goal + rounded_loss
            whole = r.whole_cent_corners
            found.append(dict(
                chip=chip, admissible=True, reason=None, p_goal=r.p_goal, p_loss_limit=r.p_loss_limit,
                p_table_limit=None if corner_limit is None else r.p_table_limit,
                flat=_exact.flat(chip, initial_balance, goal, max_loss, corner_limit) if whole else None,
                ceiling=min(1.0, (rounded_loss + r.expected_profit) / span) if span > 0 and whole else None,
                expected_profit=r.expected_profit, expected_spins=r.expected_spins,
                expected_staked=r.expected_staked, expected_watched=r.expected_watched(scan_count, casino),
                expected_minutes=None if seconds_per_spin is None else r.expected_minutes(seconds_per_spin,
                                                                                          scan_count, casino),
                truncated_mass=r.truncated_mass, whole_cent_corners=whole, note=why_not_best(r)))
        else:
            found.append(dict(
                chip=chip, admissible=False, reason=reason, p_goal=0.0, p_loss_limit=None, p_table_limit=None,
                flat=None, ceiling=None, expected_profit=None, expected_spins=None, expected_staked=None,
                expected_watched=None, expected_minutes=None, truncated_mass=0.0))
        if progress is not None:
            progress((i + 1) / len(chips))
    # A chip valued by rounding no table does is never the best; with no other, no chip is.
    chances = [f["p_goal"] if f.get("whole_cent_corners") is not False else -1.0 for f in found]
    best_p = max(chances)
    best = chances.index(best_p) if best_p >= 0 else -1
    best_p = max(best_p, 0.0)
    rows = tuple(ChipRow(**f, best=i == best,
                         near_tie=i != best and f["admissible"] and f.get("whole_cent_corners") is not False
                         and best_p - f["p_goal"] <= near_tie)
                 for i, f in enumerate(found))
    return Comparison(initial_balance=initial_balance, goal=goal, max_loss=max_loss, rows=rows,
                      best_chip=chips[best] if best >= 0 else None, best_p_goal=best_p, near_tie_margin=near_tie,
                      corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                      casino=casino)
