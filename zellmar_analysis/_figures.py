"""The figures of one setting (a chip as base unit, a goal and a loss limit) as compare() and plan() give them."""

from typing import Any

from ._chain import ExactResult, why_not_best
from ._settings import shown


def inadmissible(chip: float, initial_balance: float, goal: float, max_loss: float) -> str | None:
    """Why the base-unit search passes the chip over, or None: its rule, tested in its order,
    is chip <= goal, <= initial_balance, <= max_loss."""
    for limit, what in ((goal, "the goal"), (initial_balance, "the balance"), (max_loss, "the loss limit")):
        if not chip <= limit:
            return f"above {what} {shown(limit)}"
    return None


def figures(r: ExactResult | None, reason: str | None, *, corner_limit: float | None,
            seconds_per_spin: float | None, scan_count: int, casino: str,
            passed_over_mass: float | None) -> dict[str, Any]:
    """A row's figures: those of the solved law r, or, for a chip the search passes over (r None), its
    reason, a chance of 0.0 and None for every other figure but the mass not followed (passed_over_mass)."""
    if r is None:
        return dict(admissible=False, reason=reason, p_goal=0.0, p_loss_limit=None, p_table_limit=None,
                    expected_profit=None, expected_spins=None, expected_staked=None, expected_watched=None,
                    expected_minutes=None, truncated_mass=passed_over_mass)
    return dict(
        admissible=True, reason=None, p_goal=r.p_goal, p_loss_limit=r.p_loss_limit,
        p_table_limit=None if corner_limit is None else r.p_table_limit,
        expected_profit=r.expected_profit, expected_spins=r.expected_spins, expected_staked=r.expected_staked,
        expected_watched=r.expected_watched(scan_count, casino),
        expected_minutes=None if seconds_per_spin is None else r.expected_minutes(seconds_per_spin, scan_count,
                                                                                  casino),
        truncated_mass=r.truncated_mass, whole_cent_corners=r.whole_cent_corners, note=why_not_best(r))
