"""Native part of zellmar_analysis: the exact session chain and the session loop."""

from collections.abc import Callable, Sequence
from typing import Any

kernels: tuple[str, ...]

def solve(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    balance: float | None,
    level: int | None,
    last_balance: float | None,
    corner_limit: float | None,
    threads: int,
    kernel: str | None,
    progress: Callable[[float], object] | None,
) -> dict[str, Any]: ...
def solve_cells(
    cells: Sequence[tuple[float, float, float, float]],
    corner_limit: float | None,
    threads: int,
    kernel: str | None,
    progress: Callable[[float], object] | None,
) -> list[dict[str, Any] | ValueError | None]: ...
def forecast(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    balance: float | None,
    level: int | None,
    last_balance: float | None,
    corner_limit: float | None,
    workers: int,
) -> dict[str, float]: ...
def ladder(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, corner_limit: float | None
) -> dict[str, Any]: ...
def stake(base_unit: float, level: int) -> tuple[float, float]: ...
def flat(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, corner_limit: float | None
) -> float: ...
def play(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    sessions: int,
    state: tuple[int, ...],
    corner_limit: float | None,
) -> tuple[int, int, tuple[int, ...]]: ...
def walk_shape(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> list[int]: ...
def walk(
    base_unit: float,
    bankroll: float,
    goal: float,
    max_loss: float,
    classes: Sequence[tuple[Sequence[int], Sequence[tuple[int, float]]]],
    sessions: int,
    lows: Sequence[int],
    levels: Sequence[float],
    threads: int,
    progress: Callable[[float], object] | None,
) -> dict[str, Any]: ...
def play_season(
    base_unit: float,
    bankroll: float,
    goal: float,
    max_loss: float,
    sessions: int,
    state: tuple[int, ...],
) -> tuple[list[int], tuple[int, ...]]: ...
