"""Exact and simulated analysis of a Zellmar V2 session.

    exact(base_unit, initial_balance, goal, max_loss)      the law of one session, exactly
    estimate(..., sessions=N, seed=None)                   the simulator's loop, natively
    compare(chips, initial_balance, goal, max_loss)        exact chance per chip, and baselines
    plan(initial_balance, chips, goals, max_losses)        exact figures over chips x goals x loss limits

Amounts are in the table's currency and are rounded exactly as the simulator
rounds them; the sessions analysed are the simulator's: no table limit.
"""

import os as _os

# In a development tree the native part is built into build/inplace; let this
# package find it there when it is imported from the sources.
_inplace = _os.path.join(_os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))),
                         "build", "inplace", "zellmar_analysis")
if _os.path.isdir(_inplace) and not any(_os.path.samefile(_inplace, p) for p in __path__ if _os.path.isdir(p)):
    __path__.append(_inplace)
del _inplace

from ._chain import ExactResult, exact  # noqa: E402
from ._compare import ChipRow, Comparison, compare  # noqa: E402
from ._estimate import Estimate, estimate  # noqa: E402
from ._plan import Plan, PlanCell, plan  # noqa: E402

__all__ = [
    "ChipRow",
    "Comparison",
    "Estimate",
    "ExactResult",
    "Plan",
    "PlanCell",
    "compare",
    "estimate",
    "exact",
    "plan",
]
