"""The one check of a session's settings, shared by exact(), estimate(),
compare(), plan() and every command line, the demo's included.

Each check takes the parameter's name as its caller shows it and the value,
and returns the value to use. A value that is no number at all raises
TypeError; a number that no session can play raises ValueError. Both name
the parameter, its value and the reason.
"""

import math
import operator
from collections.abc import Iterable
from numbers import Real

from . import _exact

# The chain and the session loop count in whole cents of a double, which is
# exact only while every amount stays below this.
AMOUNT_LIMIT = 1e12
LEAST_STAKE = 0.01
# A billion short sessions take about a minute natively; more is a typo.
MOST_SESSIONS = 10**9
# A season longer than this is a typo: a hundred thousand sessions are years at the table.
MOST_SEASON_SESSIONS = 100_000
# The demo's scan count: two uncovered numbers in a row before each series.
SCAN_COUNT = 2
# The native pool's bound on its threads.
MOST_THREADS = 1024
# The expected wait for n uncovered numbers in a row grows as (37/13)^n: past this count it
# leaves what a float can hold once turned into minutes.
MOST_SCAN_COUNT = 600
# A day per spin: any slower table is a typo, and keeps every time at the table a finite float.
MOST_SECONDS_PER_SPIN = 86_400


def shown(value: object) -> str:
    """A value as a message quotes it: integers whole, floats to 15 digits."""
    if isinstance(value, int):
        return str(value)
    try:
        return f"{float(value):.15g}"
    except (TypeError, ValueError, OverflowError):
        return repr(value)


def converted(value: object, name: str) -> object:
    """An amount as both the checks and the native chain take it: a value of any other type than int
    or float converted once, by the interpreter's float conversion of an argument (text is no number),
    so that a value answering differently each time is checked as it is played. None stays None."""
    if value is None or type(value) in (int, float, bool):
        return value
    try:
        return math.ldexp(value, 0)
    except OverflowError:
        raise ValueError(f"{name} {shown(value)} is too large to be played in whole cents") from None
    except TypeError:
        raise TypeError(f"{name} must be a number, not {type(value).__name__}") from None


def _real(name: str, value: object) -> float:
    # math.isfinite converts as the interpreter's float conversion of an argument does: text is no number.
    # A bool converts too, but True as an amount is a slip, not a 1.
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number, not bool")
    try:
        math.isfinite(value)
    except OverflowError:
        raise ValueError(f"{name} {shown(value)} is too large to be played in whole cents") from None
    except TypeError:
        raise TypeError(f"{name} must be a number, not {type(value).__name__}") from None
    return float(value)


def _finite(name: str, value: object) -> float:
    real = _real(name, value)
    if not math.isfinite(real):
        raise ValueError(f"{name} {shown(value)} is not a finite amount")
    return real


def _in_cents(name: str, value: object) -> float:
    real = _finite(name, value)
    if not abs(round(real, 2)) < AMOUNT_LIMIT:
        raise ValueError(f"{name} {shown(value)} is too large to be played in whole cents "
                         f"(amounts must stay below 1e12)")
    return real


def _stake_of(subject: str, unit: float) -> None:
    # The level-1 stake as a session lays it. The simulator refuses a base unit of nan with this
    # same text, so the check of a stake comes first.
    stake, _ = _exact.stake(unit, 1)
    if not stake >= LEAST_STAKE:
        raise ValueError(f"{subject} gives a stake of {stake!r} per spin; at least 0.01 is needed")
    if not stake < AMOUNT_LIMIT:
        raise ValueError(f"{subject} gives a stake of {shown(stake)} per spin, too large to be played "
                         f"in whole cents (amounts must stay below 1e12)")


def base_unit(value: Real, name: str = "base_unit") -> Real:
    """The stake per corner at level 1: its stake per spin at least a cent and playable in cents."""
    _stake_of(name, _real(name, value))
    return value


def chips(values: Iterable[Real], name: str = "chips") -> tuple[Real, ...]:
    """Chips to try as base units, each checked as a base unit; empty is refused."""
    values = tuple(values)
    if not values:
        raise ValueError(f"{name}: no chip given")
    for chip in values:
        _stake_of(f"chip {shown(chip)}", _real("chip", chip))
    return values


def balance(value: Real, name: str = "initial_balance") -> Real:
    """The balance a session starts from: positive once rounded to cents."""
    real = _in_cents(name, value)
    if not round(real, 2) > 0:
        raise ValueError(f"{name} {shown(value)} is not positive" + (" once rounded to cents" if real > 0 else ""))
    return value


def distance(value: Real, name: str) -> Real:
    """A goal or a loss limit: how far above or below the balance a session stops; not negative."""
    real = _in_cents(name, value)
    if real < 0:
        raise ValueError(f"{name} {shown(value)} is negative")
    return value


def distances(values: Iterable[Real], name: str) -> tuple[Real, ...]:
    """Goals or loss limits to plan over, each checked as one."""
    return tuple(distance(v, name) for v in values)


def loss_within_balance(max_loss: Real, initial_balance: Real, name: str = "max_loss") -> None:
    """A loss limit the balance can pay: the command lines' rule.

    The functions accept a larger one: the simulated balance then goes below
    zero, as a player on credit would, where a live table refuses the stake.
    """
    if round(float(max_loss), 2) > round(float(initial_balance), 2):
        raise ValueError(f"{name} {shown(max_loss)} is above the balance {shown(initial_balance)}: "
                         "a session cannot lose more than it has")


def session(unit: Real, initial_balance: Real, goal: Real, max_loss: Real) -> tuple[Real, Real, Real, Real]:
    """The four amounts of one session, in the order the native preparation reads them; each as
    converted() gives it, to be played as checked."""
    unit = base_unit(converted(unit, "base_unit"))
    initial_balance = balance(converted(initial_balance, "initial_balance"))
    max_loss = distance(converted(max_loss, "max_loss"), "max_loss")
    goal = distance(converted(goal, "goal"), "goal")
    return unit, initial_balance, goal, max_loss


def _whole(name: str, value: object) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}") from None


def sessions(value: int, name: str = "sessions") -> int:
    """How many sessions an estimate plays: from 1 to MOST_SESSIONS."""
    count = _whole(name, value)
    if count < 1:
        raise ValueError(f"{name} {count} is not positive")
    if count > MOST_SESSIONS:
        raise ValueError(f"{name} {count} is more than one estimate plays (at most {MOST_SESSIONS:,})")
    return count


def season_sessions(value: int, name: str = "sessions") -> int:
    """How many sessions a season plays at most: from 1 to MOST_SEASON_SESSIONS."""
    count = _whole(name, value)
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not bool")
    if count < 1:
        raise ValueError(f"{name} {count} is not positive")
    if count > MOST_SEASON_SESSIONS:
        raise ValueError(f"{name} {count} is more than one season plays (at most {MOST_SEASON_SESSIONS:,})")
    return count


def funds_a_session(bankroll: Real, max_loss: Real, name: str = "bankroll") -> None:
    """A bankroll that covers the loss limit, so that a season's first session can be funded."""
    if round(float(bankroll), 2) < round(float(max_loss), 2):
        raise ValueError(f"{name} {shown(bankroll)} cannot fund one session: it is below the loss limit "
                         f"{shown(max_loss)}")


def risk(value: Real, name: str = "risk") -> float:
    """A chance of ending a season early to stay within: strictly between 0 and 1."""
    real = _finite(name, value)
    if not 0 < real < 1:
        raise ValueError(f"{name} {shown(value)} is not a chance strictly between 0 and 1")
    return real


def _not_negative(value: Real | None, name: str) -> Real | None:
    if value is not None and _finite(name, value) < 0:
        raise ValueError(f"{name} {shown(value)} is negative")
    return value


def seconds_per_spin(value: Real | None, name: str = "seconds_per_spin") -> Real | None:
    """Seconds from one spin to the next at the table, or None for no time figure."""
    if _not_negative(value, name) is not None and float(value) > MOST_SECONDS_PER_SPIN:
        raise ValueError(f"{name} {shown(value)} is more than a day per spin (at most {MOST_SECONDS_PER_SPIN:,})")
    return value


def corner_limit(value: Real | None, name: str = "corner_limit") -> Real | None:
    """The table's most per corner, or None for a table without one; converted once, as an amount is."""
    return _not_negative(converted(value, name), name)


def scan_count(value: int, name: str = "scan_count") -> int:
    """Uncovered numbers in a row watched for before each series; 0 for no scan."""
    count = _whole(name, value)
    if count < 0:
        raise ValueError(f"{name} {count} is negative (0 means no scan)")
    if count > MOST_SCAN_COUNT:
        raise ValueError(f"{name} {count} is more than the time at the table can be counted for "
                         f"(at most {MOST_SCAN_COUNT}: each more uncovered number makes the wait 37/13 times longer)")
    return count


def casino(value: str, name: str = "casino") -> str:
    """The casino of the table, as the live session compares it: a text."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a text, not {type(value).__name__}")
    return value


def rows(value: int, name: str = "--top") -> int:
    """How many rows of a distribution to show: at least one."""
    if value < 1:
        raise ValueError(f"{name} {value} is below 1")
    return value


def share(value: Real, name: str = "near_tie") -> Real:
    """A share of probability, as a fraction from 0 up to, not including, 1 (0.005 is half a point)."""
    real = _finite(name, value)
    if not 0 <= real < 1:
        raise ValueError(f"{name} {shown(value)} is not a fraction from 0 to below 1 (0.005 is half a point)")
    return value


def threads(value: int | None, name: str = "threads") -> int | None:
    """Native threads for a solve: None for every core, else a whole number from 1."""
    if value is None:
        return None
    try:
        if isinstance(value, bool):
            raise TypeError
        count = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number or None, not {type(value).__name__}") from None
    if not 1 <= count <= MOST_THREADS:
        raise ValueError(f"{name} {count} is not from 1 to {MOST_THREADS}")
    return count


def memory(value: Real | None, name: str = "memory") -> Real | None:
    """The memory an exact solve may take, in bytes: None for the default share of the machine's, else a
    positive amount."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number of bytes or None, not bool")
    try:
        real = _finite(name, value)
    except TypeError:
        raise TypeError(f"{name} must be a number of bytes or None, not {type(value).__name__}") from None
    if not real > 0:
        raise ValueError(f"{name} {shown(value)} is not a positive number of bytes")
    return value


def _cents_of_state(name: str, value: Real) -> float:
    real = _in_cents(name, value)
    if round(real, 2) != real:
        raise ValueError(f"{name} {shown(value)} is not a whole number of cents")
    return real


def state(initial_balance: Real, balance: Real | None = None, level: int | None = 1,
          last_balance: Real | None = None, names: tuple[str, str, str] = ("balance", "level", "last_balance"),
          ) -> None:
    """Where a session stands, to solve from: its balance, level and last recorded high, each None
    for the session's start. Amounts in whole cents, a level from 1, no balance above the last
    high (a win that passes it records it) and no last high below the initial balance."""
    balance_name, level_name, high_name = names
    start = round(float(initial_balance), 2)
    now = start if balance is None else _cents_of_state(balance_name, balance)
    if level is not None:
        if isinstance(level, bool):
            raise TypeError(f"{level_name} must be a whole number, not bool")
        if _whole(level_name, level) < 1:
            raise ValueError(f"{level_name} {level} is below 1, the first level")
    high = start if last_balance is None else _cents_of_state(high_name, last_balance)
    if high < start:
        raise ValueError(f"{high_name} {shown(last_balance)} is below the initial balance {shown(start)}: "
                         "the last high starts there and only rises")
    if now > high:
        given = "" if last_balance is not None else f" (the initial balance, when {high_name} is not given)"
        raise ValueError(f"{balance_name} {shown(balance)} is above {high_name} {shown(high)}{given}: "
                         "a win that passes the last high records it")
