"""compare(): the exact chance of the goal for each chip, with two baselines."""

from collections.abc import Callable, Sequence
from dataclasses import dataclass

from . import _exact
from ._chain import exact

# Chips whose chance is within this of the best are flagged: a 1000-session
# estimate (95 % margin near 2.8 points) cannot tell them apart.
NEAR_TIE = 0.005


@dataclass(frozen=True)
class ChipRow:
    """One chip: its exact chance of the goal and what bounds it.

    flat: the same stop rules with the level-1 stake on every spin (no
    progression). ceiling: (max_loss + E[profit]) / (goal + max_loss), the
    most any stopping rule with this expected profit can reach; when every
    stake per corner is a whole cent, E[profit] = -E[staked] / 37 and this is
    (max_loss - E[staked] / 37) / (goal + max_loss).
    """

    chip: float
    admissible: bool
    p_goal: float
    flat: float | None
    ceiling: float | None
    expected_spins: float | None
    expected_staked: float | None
    truncated_mass: float
    best: bool
    near_tie: bool

    def to_dict(self):
        return dict(self.__dict__)


@dataclass(frozen=True)
class Comparison:
    initial_balance: float
    goal: float
    max_loss: float
    rows: Sequence[ChipRow]
    best_chip: float
    best_p_goal: float
    near_tie_margin: float

    def to_dict(self):
        return {
            "initial_balance": self.initial_balance,
            "goal": self.goal,
            "max_loss": self.max_loss,
            "rows": [r.to_dict() for r in self.rows],
            "best_chip": self.best_chip,
            "best_p_goal": self.best_p_goal,
            "near_tie_margin": self.near_tie_margin,
        }

    def save_chart(self, path):
        """Write a PNG bar chart of the chance per chip (needs matplotlib)."""
        from .chart import save_comparison_chart

        save_comparison_chart(self, path)


def admissible(chip, initial_balance, goal, max_loss):
    """The base-unit search's rule, tested in its order: chip <= goal, <= initial_balance, <= max_loss."""
    return chip <= goal and chip <= initial_balance and chip <= max_loss


def compare(chips, initial_balance, goal, max_loss, *, near_tie=NEAR_TIE,
            progress: Callable[[float], None] | None = None):
    """The exact chance of the goal for each chip as base unit, in the chips' order.

    An inadmissible chip gets 0.0, as in Zellmar_V2_Optimal_Base_Unit, and the
    best chip is the first with the highest chance, as there.
    """
    chips = list(chips)
    if not chips:
        raise ValueError("no chips to compare")
    found = []
    for i, chip in enumerate(chips):
        if admissible(chip, initial_balance, goal, max_loss):
            share = None if progress is None else (lambda s, i=i: progress((i + s) / len(chips)))
            result = exact(chip, initial_balance, goal, max_loss, progress=share)
            rounded_goal, rounded_loss = round(goal, 2), round(max_loss, 2)
            span = rounded_goal + rounded_loss
            ceiling = min(1.0, (rounded_loss + result.expected_profit) / span) if span > 0 else None
            found.append((chip, True, result.p_goal, _exact.flat(chip, initial_balance, goal, max_loss),
                          ceiling, result.expected_spins, result.expected_staked, result.truncated_mass))
        else:
            found.append((chip, False, 0.0, None, None, None, None, 0.0))
        if progress is not None:
            progress((i + 1) / len(chips))
    chances = [f[2] for f in found]
    best_p = max(chances)
    best = chances.index(best_p)
    rows = tuple(
        ChipRow(chip=chip, admissible=ok, p_goal=p, flat=flat, ceiling=ceiling, expected_spins=spins,
                expected_staked=staked, truncated_mass=cut, best=i == best,
                near_tie=i != best and ok and best_p - p <= near_tie)
        for i, (chip, ok, p, flat, ceiling, spins, staked, cut) in enumerate(found))
    return Comparison(initial_balance=initial_balance, goal=goal, max_loss=max_loss, rows=rows,
                      best_chip=chips[best], best_p_goal=best_p, near_tie_margin=near_tie)
