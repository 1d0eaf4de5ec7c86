"""Exact and simulated analysis of a Zellmar V2 session.

    exact(base_unit, initial_balance, goal, max_loss)      the law of one session, exactly
    estimate(..., sessions=N, seed=None)                   the simulator's loop, natively
    compare(chips, initial_balance, goal, max_loss)        exact chance per chip, and baselines
    plan(initial_balance, chips, goals, max_losses)        exact figures over chips x goals x loss limits
    season(base_unit, bankroll, goal, max_loss, sessions=N)  the exact law of a bankroll over N sessions

Amounts are in the table's currency and are rounded exactly as the simulator
rounds them; the sessions analysed are the simulator's: no table limit.
"""


from ._chain import ExactResult, exact
from ._compare import ChipRow, Comparison, compare
from ._estimate import Estimate, estimate
from ._plan import Plan, PlanCell, plan
from ._season import Season, season, season_bankroll
from ._version import VERSION

__version__ = VERSION or "0+unknown"

__all__ = [
    "ChipRow",
    "Comparison",
    "Estimate",
    "ExactResult",
    "Plan",
    "PlanCell",
    "Season",
    "compare",
    "estimate",
    "exact",
    "plan",
    "season",
    "season_bankroll",
]
