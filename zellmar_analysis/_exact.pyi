"""Native part of zellmar_analysis: the exact session chain and the session loop."""

from collections.abc import Callable
from typing import Any

def solve(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    progress: Callable[[float], object] | None,
) -> dict[str, Any]: ...
def ladder(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> dict[str, Any]: ...
def flat(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> float: ...
def play(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    sessions: int,
    state: tuple[int, ...],
) -> tuple[int, int, tuple[int, ...]]: ...
