"""compare(): the exact chance of the goal for each chip, with two baselines."""

import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _budget, _exact, _json, _settings
from ._chain import CASINO, cores, shape, thread_count
from ._figures import figures, inadmissible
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


def compare(chips: Iterable[float], initial_balance: float, goal: float, max_loss: float, *,
            near_tie: float = NEAR_TIE, corner_limit: float | None = None,
            seconds_per_spin: float | None = None, scan_count: int = _settings.SCAN_COUNT,
            progress: Callable[[float], None] | None = None, threads: int | None = None,
            casino: str = CASINO, memory: float | None = None) -> Comparison:
    """The exact chance of the goal for each chip as base unit, in the chips' order.

    An inadmissible chip gets 0.0, as in Zellmar_V2_Optimal_Base_Unit, and the
    best chip is the first with the highest chance, as there. The settings are
    checked as exact() checks them; near_tie is a fraction (0.005: half a point).
    threads: how many native threads solve the chips' chains, all in one queue as plan() solves its
    cells (None: every core). memory: as for exact(); every chip's chain, and the chains the queue
    may hold at once, are weighed against it before the first is solved.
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
    count = thread_count(threads)
    workers = _budget.workers(count, cores())
    # Each amount converted once, as exact() plays it; the rows keep the chips as given.
    initial, to_goal, loss = (_settings.converted(v, name) for v, name in
                              ((initial_balance, "initial_balance"), (goal, "goal"), (max_loss, "max_loss")))
    reasons = [inadmissible(chip, initial_balance, goal, max_loss) for chip in chips]
    solving = [i for i, reason in enumerate(reasons) if reason is None]
    cells = [(_settings.converted(chips[i], "base_unit"), initial, to_goal, loss) for i in solving]
    # Each chain weighed as it is solved: the corner limit cuts its ladder.
    spread = [_budget.check(f"chip {shown(chips[i])}", cell, workers, memory, corner_limit=corner_limit)["bytes"]
              for i, cell in zip(solving, cells, strict=True)]
    # The chips' chains share one queue: weighed together too, as the plan's cells are.
    alone = [_budget.check(f"chip {shown(chips[i])}", cell, 1, memory, corner_limit=corner_limit)["bytes"]
             for i, cell in zip(solving, cells, strict=True)]
    _budget.check_together("the comparison", list(zip(alone, spread, strict=True)), workers, memory)
    raws = _exact.solve_cells(cells, corner_limit, count, None, progress) if cells else []
    for raw in raws:
        if isinstance(raw, BaseException):
            raise raw
    solved = dict(zip(solving, zip(cells, raws, strict=True), strict=True))
    # The goal and the loss limit as a session rounds them, the same for every chip.
    rounded = _exact.ladder(*cells[0], corner_limit) if cells else {}
    shown_as = dict(corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
                    casino=casino, passed_over_mass=0.0)
    found = []
    for i, chip in enumerate(chips):
        if i not in solved:
            found.append(dict(chip=chip, flat=None, ceiling=None, **figures(None, reasons[i], **shown_as)))
            continue
        cell, raw = solved[i]
        r = shape(raw, *cell, with_fraction=False, corner_limit=corner_limit)
        whole = r.whole_cent_corners
        span = rounded["rounded_goal"] + rounded["rounded_max_loss"]
        found.append(dict(
            chip=chip, **figures(r, None, **shown_as),
            flat=_exact.flat(chip, initial_balance, goal, max_loss, corner_limit) if whole else None,
            ceiling=min(1.0, (rounded["rounded_max_loss"] + r.expected_profit) / span) if span > 0 and whole else None))
    if progress is not None:
        progress(1.0)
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
