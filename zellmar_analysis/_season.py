"""season(): the exact law of a bankroll over many sessions, and the bankroll a risk needs."""

import os
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from . import _exact, _json, _settings
from ._chain import CASINO, ExactResult, Law, exact, thread_count

# The quantiles of the bankroll given by season(), as shares.
LEVELS = (0.05, 0.25, 0.5, 0.75, 0.95)
# The lowest bankroll's law is given at each tenth of the start, from nine tenths down.
TENTHS = tuple(range(9, 0, -1))
# The walk drops a bankroll whose mass falls below this share of the season (the chain's own rule).
PRUNE = 1e-15


@dataclass(frozen=True)
class Season:
    """The law of the bankroll over a season of up to `sessions` sessions.

    Each session starts from the whole bankroll, as a table balance; the season
    ends early when the bankroll no longer covers the loss limit (below
    max_loss, no session can be funded) before the last session is played:
    ``p_ends_early`` is the chance of fewer than `sessions` sessions. Amounts
    are in the table's currency.

    ``final_law`` is the law of the bankroll at the season's end (after the
    last session, or when it ended early); ``quantiles`` its 5, 25, 50, 75 and
    95 % quantiles, ``quantiles_by_session`` the same after each session from
    0 (the start) to `sessions` (a season that ended keeps its last bankroll).
    ``lowest_law`` maps each tenth of the start, from nine tenths down, to the
    chance that the bankroll counted between sessions is ever at or below it;
    ``p_half`` is that chance at half the start. ``expected_hours`` is the time
    at the table over the season at seconds_per_spin (None without one).
    ``truncated_mass`` bounds the probability whose fate is not followed: the
    walk's dropped bankrolls (below 1e-15 of the season) and each session
    chain's own truncated mass, times the sessions played. ``support`` is the
    most bankrolls the walk held at once, which its cost follows.
    """

    base_unit: float
    bankroll: float
    goal: float
    max_loss: float
    sessions: int
    corner_limit: float | None
    seconds_per_spin: float | None
    scan_count: int
    p_ahead: float
    p_ends_early: float
    expected_sessions: float
    expected_bankroll: float
    quantiles: Mapping[float, float]
    quantiles_by_session: Sequence[tuple[float, ...]]
    final_law: Mapping[float, float]
    p_half: float
    lowest_law: Mapping[float, float]
    expected_hours: float | None
    truncated_mass: float
    support: int

    def to_dict(self) -> dict[str, Any]:
        """Plain JSON-ready values: mappings with number keys as [key, value] pairs."""
        return _json.plain(self)

    def save_chart(self, path: str | os.PathLike[str]) -> None:
        """Write the fan of the bankroll's quantiles by session beside the final law, as PNG, SVG or
        PDF by the path's extension (needs matplotlib)."""
        from ._season_chart import save_season_chart

        save_season_chart(self, path)


class _Classes:
    """The session laws of the bankrolls a walk reaches, one per ladder relative to its start.

    A session's rules move with its start, except that the floors and the goal line are found
    in doubles from it, which can move one by a cent for some starts: each such start gets a
    chain of its own."""

    def __init__(self, base_unit: float, goal: float, max_loss: float, solve: Callable[[float], ExactResult]):
        self._args = (base_unit, goal, max_loss)
        self._solve = solve
        self.laws: dict[tuple[int, ...], ExactResult] = {}

    def add(self, start_cents: int) -> None:
        base_unit, goal, max_loss = self._args
        start = start_cents / 100
        shape = tuple(_exact.walk_shape(base_unit, start, goal, max_loss))
        if shape not in self.laws:
            self.laws[shape] = self._solve(start)

    def native(self) -> list[tuple[tuple[int, ...], list[tuple[int, float]]]]:
        out = []
        for shape, r in self.laws.items():
            start = round(r.initial_balance * 100)
            out.append((shape, [(round(amount * 100) - start, p) for amount, p in r.final_balance.items()]))
        return out


def _check(base_unit: float, bankroll: float, goal: float, max_loss: float, sessions: int,
           corner_limit: float | None, seconds_per_spin: float | None, scan_count: int) -> int:
    _settings.session(base_unit, bankroll, goal, max_loss)
    _settings.funds_a_session(bankroll, max_loss)
    count = _settings.season_sessions(sessions)
    _settings.corner_limit(corner_limit)
    _settings.seconds_per_spin(seconds_per_spin)
    _settings.scan_count(scan_count)
    return count


def _solver(base_unit: float, goal: float, max_loss: float, corner_limit: float | None,
            threads: int | None, memory: float | None) -> Callable[[float], ExactResult]:
    return lambda start: exact(base_unit, start, goal, max_loss, threads=threads, corner_limit=corner_limit,
                               memory=memory)


def _walk(classes: _Classes, base_unit: float, bankroll: float, goal: float, max_loss: float, sessions: int,
          threads: int, progress: Callable[[float], None] | None) -> dict[str, Any]:
    start = round(round(float(bankroll), 2) * 100)
    lows = [start * k // 10 for k in TENTHS]
    classes.add(start)
    while True:
        raw = _exact.walk(base_unit, bankroll, goal, max_loss, classes.native(), sessions, lows, LEVELS, threads,
                          progress)
        if "unknown_cents" not in raw:
            raw["lows"] = lows
            raw["start"] = start
            return raw
        for cents in raw["unknown_cents"]:
            classes.add(cents)


def season(base_unit: float, bankroll: float, goal: float, max_loss: float, *, sessions: int,
           corner_limit: float | None = None, seconds_per_spin: float | None = None,
           scan_count: int = _settings.SCAN_COUNT, casino: str = CASINO, threads: int | None = None,
           memory: float | None = None, progress: Callable[[float], None] | None = None) -> Season:
    """The exact law of a season: up to `sessions` sessions at these settings from `bankroll`.

    Each session's law comes from exact() (its final balance, with corner_limit when given);
    the season is a walk over the bankroll's cents, one convolution per session. A session
    costs the bankrolls held (``support``) times the values a session's profit takes, times
    the tenths of the start the lowest bankroll may have passed (the walk keeps the mass of
    each bankroll apart by that tenth, at most ten ways), on `threads` threads (None: every
    core; the figures are the same for any number). A walk whose bankrolls are all below
    1e-15 or ended costs nothing more. Ctrl-C stops it between sessions.
    Raises ValueError for settings no session can play, a bankroll below the loss limit, or
    sessions not from 1 to 100,000.
    """
    count = _check(base_unit, bankroll, goal, max_loss, sessions, corner_limit, seconds_per_spin, scan_count)
    _settings.casino(casino)
    _settings.memory(memory)
    threads = _settings.threads(threads)
    classes = _Classes(base_unit, goal, max_loss, _solver(base_unit, goal, max_loss, corner_limit, threads, memory))
    raw = _walk(classes, base_unit, bankroll, goal, max_loss, count, thread_count(threads), progress)
    return _shaped(raw, classes, base_unit, bankroll, goal, max_loss, count, corner_limit, seconds_per_spin,
                   scan_count, casino)


def _shaped(raw: dict[str, Any], classes: _Classes, base_unit: float, bankroll: float, goal: float,
            max_loss: float, sessions: int, corner_limit: float | None, seconds_per_spin: float | None,
            scan_count: int, casino: str) -> Season:
    start = raw["start"]
    final = raw["final_law_cents"]
    laws = list(classes.laws.values())
    played = raw["class_played"]
    hours = None
    if seconds_per_spin is not None:
        minutes = (r.expected_minutes(seconds_per_spin, scan_count, casino) for r in laws)
        hours = sum(n * m for n, m in zip(played, minutes, strict=True)) / 60
    by_session = tuple(tuple(c / 100 for c in row) for row in raw["quantiles_cents"])
    lowest = Law((c / 100, p) for c, p in zip(raw["lows"], raw["lowest"], strict=True))
    return Season(
        base_unit=base_unit, bankroll=bankroll, goal=goal, max_loss=max_loss, sessions=sessions,
        corner_limit=corner_limit, seconds_per_spin=seconds_per_spin, scan_count=scan_count,
        p_ahead=sum(p for c, p in final if c > start),
        p_ends_early=sum(raw["ending"][:-1]),
        expected_sessions=sum(raw["playing"]),
        expected_bankroll=sum(c * p for c, p in final) / 100,
        quantiles=Law(zip(LEVELS, by_session[-1], strict=True)),
        quantiles_by_session=by_session,
        final_law=Law((c / 100, p) for c, p in final),
        p_half=raw["lowest"][TENTHS.index(5)],
        lowest_law=lowest,
        expected_hours=hours,
        truncated_mass=raw["dropped"] + sum(n * r.truncated_mass for n, r in zip(played, laws, strict=True)),
        support=raw["widest"],
    )


def season_bankroll(base_unit: float, goal: float, max_loss: float, *, sessions: int, risk: float,
                    corner_limit: float | None = None, threads: int | None = None,
                    memory: float | None = None) -> float:
    """The smallest bankroll, to the cent, whose season of `sessions` ends early with a chance of at most `risk`.

    The chance falls as the bankroll grows (the same sessions from a cent more end no sooner),
    so the search doubles the bankroll from the least that funds a session until the risk is
    met, then halves the gap in cents. The answer meets the risk and one cent less does not,
    whatever the shape of the chance in between. Each bankroll tried is one season's walk; the
    session laws are solved once and shared. Raises ValueError when no bankroll below the
    amount limit meets the risk.
    """
    _settings.session(base_unit, max(float(max_loss), 0.01), goal, max_loss)
    count = _settings.season_sessions(sessions)
    risk = _settings.risk(risk)
    _settings.corner_limit(corner_limit)
    threads = _settings.threads(threads)
    _settings.memory(memory)
    classes = _Classes(base_unit, goal, max_loss, _solver(base_unit, goal, max_loss, corner_limit, threads, memory))
    workers = thread_count(threads)

    def ends_early(cents: int) -> float:
        return sum(_walk(classes, base_unit, cents / 100, goal, max_loss, count, workers, None)["ending"][:-1])

    low = max(round(round(float(max_loss), 2) * 100), 1)
    if ends_early(low) <= risk:
        return low / 100
    high = 2 * low
    while ends_early(high) > risk:
        low, high = high, 2 * high
        if high / 100 >= _settings.AMOUNT_LIMIT:
            raise ValueError(f"no bankroll below 1e12 keeps the chance of ending early at or below {risk:g}")
    while high - low > 1:
        mid = (low + high) // 2
        if ends_early(mid) <= risk:
            high = mid
        else:
            low = mid
    return high / 100
