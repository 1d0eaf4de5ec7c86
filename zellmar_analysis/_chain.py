"""exact(): the law of one simulated session from the native chain."""

import os
from collections.abc import Callable, Iterable, Iterator, Mapping
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, TypeVar

from . import _budget, _exact, _json, _rational, _settings

# Above this many states the rational pass (pure Python, numbers of thousands
# of digits) would take seconds; the float result stands alone then.
FRACTION_MAX_STATES = 20_000
# A spin shows an uncovered number (0 or one of the 12 off the six corners) 13 times in 37.
UNCOVERED = 13 / 37
# The demo's casino, and the one casino whose table the live session reads in its own way.
CASINO = "Demo Casino"
STAKE_US = "Stake_us"

K = TypeVar("K")


class Law(Mapping[K, float]):
    """A read-only mapping of outcomes to their probability, in the chain's order."""

    __slots__ = ("_items",)

    def __init__(self, items: Iterable[tuple[K, float]] | Mapping[K, float] = ()) -> None:
        self._items = dict(items)

    def __getitem__(self, key: K) -> float:
        return self._items[key]

    def __iter__(self) -> Iterator[K]:
        return iter(self._items)

    def __len__(self) -> int:
        return len(self._items)

    def __repr__(self) -> str:
        return f"Law({self._items!r})"

    def __deepcopy__(self, memo: dict[int, Any]) -> "Law[K]":
        return self  # immutable: dataclasses.asdict may share it


def spins_to_see(scan_count: int) -> float:
    """Expected spins until the table shows scan_count uncovered numbers in a row, counting from
    none: sum over k = 1..n of (37/13)^k."""
    return sum(UNCOVERED ** -k for k in range(1, scan_count + 1))


@dataclass(frozen=True)
class ExactResult:
    """What one session of the simulator does, in law.

    Amounts are in the table's currency. Every expectation and distribution
    misses at most ``truncated_mass`` of probability: the mass of the states
    dropped, whose fate is not followed (a state is dropped when its mass is
    below 1e-15 of what entered its series, a series being the play from one
    high at level 1 until the next).

    ``balance``, ``level`` and ``last_balance`` are where the session was
    taken up: its start (the initial balance, level 1, the initial balance as
    its last high) unless exact() was given another state. Every figure then
    counts from that state on: the spins, stakes and series still to come, the
    highest level staked from there (0: no more spin), and ``expected_profit``
    as the expected final balance less ``balance``.

    ``end_reasons`` names the ways a session stops, as the live session
    reports them: "goal" (won), "loss_limit" (the next stake could take the
    loss past max_loss; the live session's "Lost"), "table_limit" (the next
    stake per corner is above ``corner_limit``, the table's most per corner;
    never without one) and "tied" (the loss limit's stop, with the balance
    exactly at its start). ``p_table_limit`` is the chance of "table_limit".
    At a table with a corner limit every figure is that of the live session
    there: it never stakes a corner above the limit.
    ``max_level`` is the law of the highest level at which a stake is laid
    (0: no spin), ``max_corner_stake`` the same as the stake per corner.
    ``expected_series`` is the expected number of series: the times a
    session stands at its start or at a new high below the goal, at level 1,
    about to stake; a live session scans the table before each.

    A max_loss above the initial balance is accepted: the simulated balance
    then goes below zero, as a player's on credit would, where a live table
    refuses a stake beyond the balance.
    """

    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    p_goal: float
    p_goal_fraction: Fraction | None
    truncated_mass: float
    expected_spins: float
    expected_staked: float
    expected_profit: float
    expected_series: float
    final_balance: Mapping[float, float]
    end_reasons: Mapping[str, float]
    max_level: Mapping[int, float]
    max_corner_stake: Mapping[float, float]
    whole_cent_corners: bool
    states: int
    series: int
    balance: float | None = None
    level: int = 1
    last_balance: float | None = None
    corner_limit: float | None = None
    p_table_limit: float = 0.0
    # What the simulator's rounding of a stake per corner that is not whole cents adds to the expected
    # profit: E[profit] + E[staked] / 37, which a table paying 9 x the stake per corner makes 0.
    rounding_gain: float = 0.0

    def p_table_limit_at(self, max_corner: float) -> float:
        """P(largest corner stake > max_corner) of this law: for a law without a corner
        limit, the chance that a table with that limit would have had to refuse a stake.
        The figures at such a table are exact(..., corner_limit=max_corner)'s."""
        return _unit(sum(p for stake, p in self.max_corner_stake.items() if stake > max_corner))

    @property
    def p_loss_limit(self) -> float:
        """Chance that the session stops because the next stake could pass the loss limit
        ("Lost", or "Tied" when the balance is back at its start)."""
        return self.end_reasons["loss_limit"] + self.end_reasons["tied"]

    def expected_watched(self, scan_count: int = _settings.SCAN_COUNT, casino: str = CASINO) -> float:
        """Expected spins a live session watches without staking, scanning for scan_count uncovered
        numbers in a row before each series, at a table of the casino.

        Each scan counts from none: a series starts after a covered number (a new high is a win).
        Only the session's first reads the board first: the latest scan_count numbers, so that when
        all are uncovered it waits no spin at all; on "Stake_us" the latest number only, whose run
        of one saves (13/37) * (37/13) = 1 spin on average. A session taken up under way scans
        before its next series, not before its next stake, and reads no board.
        """
        _settings.scan_count(scan_count)
        _settings.casino(casino)
        watched = spins_to_see(scan_count) * self.expected_series
        if self.from_the_start and scan_count > 0:
            first_scan = 1 - self.max_level.get(0, 0.0)
            saved = 1.0 if casino == STAKE_US else spins_to_see(scan_count) * UNCOVERED ** scan_count
            watched -= first_scan * saved
        return watched

    @property
    def from_the_start(self) -> bool:
        """Whether the law is the session's from its start (exact() given no other state)."""
        start = round(self.initial_balance, 2)
        return (self.balance, self.level, self.last_balance) in ((None, 1, None), (start, 1, start))

    def expected_minutes(self, seconds_per_spin: float, scan_count: int = _settings.SCAN_COUNT,
                         casino: str = CASINO) -> float:
        """Expected time at the table: the watched and the staked spins, at seconds_per_spin each."""
        _settings.seconds_per_spin(seconds_per_spin)
        return (self.expected_watched(scan_count, casino) + self.expected_spins) * seconds_per_spin / 60

    def to_dict(self) -> dict[str, Any]:
        """Plain JSON-ready values: mappings with number keys as [key, probability] pairs, the fraction as text."""
        return _json.plain(self)


def _cents(c: int) -> float:
    return c / 100


def _unit(p: float) -> float:
    """A probability that float sums may push a hair past [0, 1], put back in it."""
    return min(1.0, max(0.0, p))


def cores() -> int:
    """The cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def thread_count(threads: int | None) -> int:
    """threads as the native solve takes it: None is every core this process may use, up to the pool's bound."""
    count = _settings.threads(threads)
    return min(cores(), _settings.MOST_THREADS) if count is None else count


def exact(base_unit: float, initial_balance: float, goal: float, max_loss: float, *,
          progress: Callable[[float], None] | None = None, threads: int | None = None,
          balance: float | None = None, level: int | None = 1, last_balance: float | None = None,
          corner_limit: float | None = None, memory: float | None = None) -> ExactResult:
    """The exact law of one session of Zellmar_V2_Simulator with these arguments.

    From the session's start, or from where a session stands: about to stake
    at `level` with `balance`, `last_balance` being its last recorded high
    (amounts in whole cents; None for the start's balance and high). A state
    whose stop rules already hold answers at once. corner_limit: the table's
    most per corner (None: no limit); the session stops at "Table Limit" before
    a stake per corner above it, as a live session does.

    threads: how many native threads solve it (None: every core; 1: this
    thread alone); the figures are the same for any number. progress(share),
    if given, is called now and then with the share done (0..1).
    memory: the bytes the solve may take (None: half the machine's physical
    memory); a chain whose forecast is above it, or above _budget.MOST_STATES
    states, is refused before anything is solved.
    Raises ValueError for settings no session can play (see _settings), for
    parameters whose chain is too large to hold or to solve in good time
    (use estimate() then), or for
    a state no session reaches (a level below 1, a balance above its last
    high, a last high below the initial balance); TypeError for a level that
    is no int.
    """
    base_unit, initial_balance, goal, max_loss = _settings.session(base_unit, initial_balance, goal, max_loss)
    balance, last_balance = _settings.converted(balance, "balance"), _settings.converted(last_balance, "last_balance")
    _settings.state(initial_balance, balance, level, last_balance)
    corner_limit = _settings.corner_limit(corner_limit)
    _settings.memory(memory)
    count = thread_count(threads)
    subject = (f"base unit {_settings.shown(base_unit)}, balance {_settings.shown(initial_balance)}, "
               f"goal {_settings.shown(goal)}, loss limit {_settings.shown(max_loss)}")
    _budget.check(subject, (base_unit, initial_balance, goal, max_loss), _budget.workers(count, cores()), memory,
                  balance=balance, level=level, last_balance=last_balance, corner_limit=corner_limit)
    raw = _exact.solve(base_unit, initial_balance, goal, max_loss, balance, level, last_balance, corner_limit,
                       count, None, progress)
    return shape(raw, base_unit, initial_balance, goal, max_loss, with_fraction=True, corner_limit=corner_limit)


def shape(raw: dict[str, Any], base_unit: float, initial_balance: float, goal: float, max_loss: float, *,
          with_fraction: bool, corner_limit: float | None = None) -> ExactResult:
    """The ExactResult of a raw native result, with the rational pass only when
    with_fraction (it is pure Python and holds the interpreter lock for most of
    a small chain's time)."""
    rungs = raw["rungs"]
    start = raw["start_cents"]
    at = (raw["balance_cents"], raw["level"], raw["last_balance_cents"])

    # c / 100 written out: a plan shapes thousands of laws of dozens of balances each.
    final_balance = {c / 100: p for c, p in raw["final_balance_cents"]}
    goal_cents = raw["goal_cents"]
    ends = {"goal": 0.0, "loss_limit": 0.0, "table_limit": 0.0, "tied": 0.0}
    for c, p in raw["final_balance_cents"]:
        ends["goal" if c >= goal_cents else "tied" if c == start else "loss_limit"] += p
    # The stops at the corner limit, out of the final balances they landed on.
    limited, at_start = raw["p_table_limit"], raw["table_limit_at_start"]
    ends["table_limit"] = limited
    ends["tied"] -= at_start
    ends["loss_limit"] -= limited - at_start
    ends = {k: _unit(p) for k, p in ends.items()}

    max_level = {k: p for k, p in enumerate(raw["max_level"]) if p}
    corners = raw["corner_stakes_cents"]
    corner = {}
    for k, p in max_level.items():
        stake = 0.0 if k == 0 else _cents(corners[k - 1])
        corner[stake] = corner.get(stake, 0.0) + p

    whole = sub_cent_rung(raw) is None
    fraction = None
    if with_fraction and raw["states"] <= FRACTION_MAX_STATES:
        ladder = {"start": start, "goal": goal_cents, "rungs": rungs}
        fraction = _rational.goal_probability(ladder, FRACTION_MAX_STATES, at)

    return ExactResult(
        base_unit=base_unit,
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        p_goal=_unit(raw["p_goal"]),
        p_goal_fraction=fraction,
        truncated_mass=raw["truncated_mass"],
        expected_spins=raw["expected_spins"],
        expected_staked=_cents(raw["expected_staked_cents"]),
        expected_profit=_cents(raw["expected_profit_cents"]),
        expected_series=raw["expected_series"],
        final_balance=Law(final_balance),
        end_reasons=Law(ends),
        max_level=Law(max_level),
        max_corner_stake=Law(corner),
        whole_cent_corners=whole,
        states=raw["states"],
        series=raw["series"],
        balance=_cents(at[0]),
        level=at[1],
        last_balance=_cents(at[2]),
        corner_limit=corner_limit,
        p_table_limit=ends["table_limit"],
        rounding_gain=0.0 if whole else _cents(raw["expected_profit_cents"] + raw["expected_staked_cents"] / 37),
    )


def sub_cent_rung(ladder: Mapping[str, Any]) -> tuple[int, float, float] | None:
    """The first level whose stake per spin is not six whole-cent corners, with its stake per spin and what
    a covered number pays it by the simulator's rounding; None when every corner is whole cents. ladder:
    a native result holding "rungs" and "corner_stakes_cents" (_exact.ladder()'s or a solve's)."""
    for level, ((stake, payout, _), corner) in enumerate(zip(ladder["rungs"], ladder["corner_stakes_cents"],
                                                             strict=True), start=1):
        if stake != 6 * corner:
            return level, _cents(stake), _cents(payout)
    return None


def rounding_line(ladder: Mapping[str, Any], gain: float | None = None) -> str | None:
    """One line for a player whose stakes per corner are not whole cents, or None."""
    found = sub_cent_rung(ladder)
    if found is None:
        return None
    level, stake, payout = found
    line = (f"a table takes whole cents: these figures follow the simulator's rounding, which pays {payout:.2f} "
            f"on a {stake:.2f} stake at level {level} (a table pays 9 x the stake per corner, {1.5 * stake:g})")
    if gain is not None:
        line += f", {gain:+.2f} of expected profit a session in the {'player' if gain > 0 else 'house'}'s favour"
    return line


def why_not_best(r: "ExactResult") -> str | None:
    """Why a chip's figures cannot be the best, or None."""
    if r.whole_cent_corners:
        return None
    return f"stakes per corner not whole cents: rounding adds {r.rounding_gain:+.2f} a session; never best"
