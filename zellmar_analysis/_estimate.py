"""estimate(): the simulator's own session loop, run natively."""

import math
import random
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from . import _exact, _json, _settings

# Two-sided 95 %: the normal quantile at 0.975.
Z95 = 1.959963984540054


def wilson(wins: int, n: int, z: float = Z95) -> tuple[float, float]:
    """Wilson score interval for a proportion: (low, high); (0, 1) when n is 0."""
    if n == 0:
        return 0.0, 1.0
    p = wins / n
    z2 = z * z
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = z / (1 + z2 / n) * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n))
    return max(0.0, centre - half), min(1.0, centre + half)


@dataclass(frozen=True)
class Estimate:
    """A Monte Carlo estimate of P(goal) with its Wilson 95 % interval.

    The native loop counts the sessions that reach the goal and the spins
    staked, nothing more: the chance of the loss limit, the expected profit
    and the spins watched before each series come from exact() alone.
    """

    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    sessions: int
    wins: int
    p_goal: float
    low: float
    high: float
    mean_spins: float
    seed: int | float | str | bytes | bytearray | None
    corner_limit: float | None = None

    def to_dict(self) -> dict[str, Any]:
        """Plain JSON-ready values; a byte seed as its repr."""
        return _json.plain(self)


def estimate(base_unit: float, initial_balance: float, goal: float, max_loss: float, *,
             sessions: int = 1_000_000, seed: int | float | str | bytes | bytearray | None = None,
             progress: Callable[[float], None] | None = None, corner_limit: float | None = None) -> Estimate:
    """Play `sessions` sessions of the simulator natively and count those that reach the goal.

    Seeding: the native Mersenne Twister starts from the state of
    random.Random(seed), so any seed that random.seed() accepts works, and
    None takes fresh entropy from the system. Each spin draws exactly what
    randint(0, 36) would draw from that generator, so with seed s the sessions
    are those of `sessions` calls of Zellmar_V2.Zellmar_V2_Simulator after
    random.seed(s).

    The settings are refused as exact() refuses them, with the same messages;
    sessions runs from 1 to a billion. progress(share), if given, is called
    between batches with the share done. corner_limit: the table's most per
    corner (None: no limit); a session there also ends, as a live session does,
    before a stake per corner above it (those sessions do not reach the goal).
    """
    base_unit, initial_balance, goal, max_loss = _settings.session(base_unit, initial_balance, goal, max_loss)
    corner_limit = _settings.corner_limit(corner_limit)
    sessions = _settings.sessions(sessions)
    state = random.Random(seed).getstate()[1]
    wins = spins = done = 0
    batch = 1000
    while done < sessions:
        n = min(batch, sessions - done)
        began = time.perf_counter()
        w, s, state = _exact.play(base_unit, initial_balance, goal, max_loss, n, state, corner_limit)
        took = time.perf_counter() - began
        wins += w
        spins += s
        done += n
        # Batches of about 50 ms keep the progress live and Ctrl-C prompt.
        batch = max(1, min(batch * 4, int(n * 0.05 / took))) if took > 0 else batch * 4
        if progress is not None:
            progress(done / sessions)
    low, high = wilson(wins, sessions)
    return Estimate(
        base_unit=base_unit,
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        sessions=sessions,
        wins=wins,
        p_goal=wins / sessions,
        low=low,
        high=high,
        mean_spins=spins / sessions,
        seed=seed,
        corner_limit=corner_limit,
    )
