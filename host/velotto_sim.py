"""A simulated single-zero roulette table, the engine behind the stand-in ``Velotto``.

The table lives on a clock (see ``velotto_clock``).  Each spin k has a betting
window that opens at ``t0 + (k - 1) * cycle`` and lasts ``window`` seconds; then
betting is closed while the ball runs for ``spin_time`` seconds; then the result
is shown, the chips that stood at the close are settled, and the window of spin
k + 1 opens.  Nothing runs in the background: every operation first brings the
table up to the clock's present (``_sync``), and the two blocking operations
sleep the clock up to the phase they wait for.  So a strategy that dawdles
between calls finds the table further on, exactly as at a real table.

Money is kept in integer cents so payouts and the balance never drift.
"""

import json
import math
import os
import random
import tempfile
from dataclasses import dataclass
from email.message import EmailMessage
from email.utils import formatdate

from velotto_clock import RealClock, VirtualClock

CORNERS = {
    2: (2, 3, 5, 6),
    7: (7, 8, 10, 11),
    14: (14, 15, 17, 18),
    20: (20, 21, 23, 24),
    26: (26, 27, 29, 30),
    31: (31, 32, 34, 35),
}
BLACK_NUMBERS = frozenset({2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35})
BLACK = "black"
# Returned per chip on a win, the chip itself included: a corner pays 8 to 1,
# black 1 to 1.
RETURN_FACTOR = {**{anchor: 9 for anchor in CORNERS}, BLACK: 2}

DEFAULT_CHIPS = (0.1, 0.5, 1, 2.5, 5, 25, 100)
DEFAULT_OUT_DIR = os.path.join(tempfile.gettempdir(), "velotto-standin")
RECORDS_FILE = "records.jsonl"
OUTBOX = "outbox"
HOST_SENDER = "velotto-standin@localhost"
# Results already on the board when the table is opened, so a history read
# at the very start finds numbers.
SHOWN_HISTORY = 30


def to_cents(amount):
    return round(float(amount) * 100)


def from_cents(cents):
    return cents / 100


def best_combination(chips, amount):
    """Fewest chips (cents -> count, largest first) that make up ``amount`` cents.

    When the chips cannot make the amount exactly, the closest total below it
    is made instead; nothing at all for an amount below the smallest chip.
    """
    chips = sorted({c for c in chips if c > 0}, reverse=True)
    if amount <= 0 or not chips:
        return {}
    unit = math.gcd(*chips)
    units = [c // unit for c in chips]
    target = amount // unit
    largest = units[0]
    # In a fewest-chip answer every smaller chip occurs fewer than `largest`
    # times (that many of it could be swapped for fewer largest chips), so
    # beyond `bound` the surplus is all largest chips and only the remainder
    # needs the exhaustive table.
    bound = largest * (sum(units[1:]) + 1)
    bulk = max(0, (target - bound) // largest)
    rest = target - bulk * largest
    fewest = [0] + [None] * rest
    last_chip = [None] * (rest + 1)
    for total in range(1, rest + 1):
        for u in units:  # largest first: ties keep the larger chip
            if u <= total and fewest[total - u] is not None:
                count = fewest[total - u] + 1
                if fewest[total] is None or count < fewest[total]:
                    fewest[total] = count
                    last_chip[total] = u
    reach = rest
    while fewest[reach] is None:
        reach -= 1
    counts = {u: 0 for u in units}
    counts[largest] += bulk
    while reach:
        u = last_chip[reach]
        counts[u] += 1
        reach -= u
    return {u * unit: n for u, n in counts.items() if n}


def format_duration(seconds):
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours:02d}:{minutes:02d}:{secs:02d}"


@dataclass
class Faults:
    """Scripted misbehaviour of the host, each a set of live spin numbers (1 = first)."""

    shut: frozenset = frozenset()        # can_I_bet answers False for these windows
    late_close: frozenset = frozenset()  # bet_time_closed sees the close, answers False
    misread: frozenset = frozenset()     # the latest result of these spins reads as None

    @classmethod
    def coerce(cls, faults):
        if faults is None:
            return cls()
        if isinstance(faults, cls):
            return faults
        unknown = set(faults) - {"shut", "late_close", "misread"}
        if unknown:
            raise ValueError(f"unknown faults: {sorted(unknown)}")
        return cls(**{name: frozenset(spins) for name, spins in faults.items()})


@dataclass
class SpinRecord:
    """What stood on the layout when betting closed on one spin, and how it paid."""

    spin: int
    number: int
    corners: dict          # anchor -> amount standing (every anchor present)
    black: float
    staked: float
    returned: float
    balance: float         # the table's balance once the spin was paid
    time: float

    @property
    def corner_total(self):
        return round(sum(self.corners.values()), 2)


@dataclass
class Refusal:
    time: float
    spin: int
    what: str


class Table:
    """One table with its wheel, clock, layout, balance and records.

    Options: ``seed`` of the wheel; ``chips`` the chip values; ``max_corner``
    the corner limit; ``start_balance``; ``out_dir`` for records, chart and
    outbox; ``real_time`` (or an explicit ``clock``); ``light_calls``, how many
    times ``is_light`` answers true; ``faults`` (a ``Faults`` or a mapping of
    its field names to spin numbers); ``window`` and ``spin_time`` in seconds;
    ``script``, numbers the first live spins draw; ``history``, the results
    shown at the start, oldest first; ``start_offset``, how far into the first
    window the table is when opened; ``goal_line`` and ``floor_line``, the
    balances of the session's goal and loss limit that the stand-in chart marks.
    """

    def __init__(self, seed=1, chips=DEFAULT_CHIPS, max_corner=100, start_balance=100,
                 out_dir=DEFAULT_OUT_DIR, real_time=False, clock=None, light_calls=0,
                 faults=None, window=15.0, spin_time=10.0, script=(), history=None,
                 start_offset=0.0, goal_line=None, floor_line=None):
        if not chips:
            raise ValueError("a table needs at least one chip")
        if window <= 0 or spin_time <= 0:
            raise ValueError("window and spin_time must be positive")
        self.chips = list(chips)
        self._chip_by_cents = {}
        for value in self.chips:
            cents = to_cents(value)
            if cents <= 0:
                raise ValueError(f"chip value {value!r} is not a positive amount")
            self._chip_by_cents.setdefault(cents, value)
        self.max_corner = max_corner
        self.out_dir = out_dir
        self.goal_line = goal_line
        self.floor_line = floor_line
        self.clock = clock if clock is not None else (RealClock() if real_time else VirtualClock())
        self.light_calls = light_calls
        self.faults = Faults.coerce(faults)
        self.window = float(window)
        self.spin_time = float(spin_time)
        self.wheel = random.Random(seed)  # the table's own; never the shared generator
        self._script = list(script)

        self.balance_cents = to_cents(start_balance)
        # Shown before the first live spin, oldest first; `script` rigs the live spins.
        self.results = (list(history) if history is not None
                        else [self.wheel.randint(0, 36) for _ in range(SHOWN_HISTORY)])
        self.spin = 1
        self.is_open = True
        self._t0 = self.clock.time() - float(start_offset)
        self.placed = []          # (position, cents) laid in the open window, in order
        self.standing = []        # what stood at the close of the running spin
        self.repeatable = []      # the last spin that had chips standing at its close
        self.selected = None      # cents of the selected chip
        self.reference = None     # the shown-results reference of save_last_results

        self.spins = []           # SpinRecord per settled live spin
        self.refusals = []
        self.calls = []           # (name, args) of every host operation
        self.saved_balances = []
        self.saved_data = []
        self.mails = []           # paths of the .eml files written
        self.muted = False
        self.spoken = 0
        self.on_settle = []       # callbacks taking a SpinRecord

    # -- the table's own course ------------------------------------------------

    def _draw(self):
        if self._script:
            return self._script.pop(0)
        return self.wheel.randint(0, 36)

    def opens_at(self, spin):
        return self._t0 + (spin - 1) * (self.window + self.spin_time)

    def closes_at(self, spin):
        return self.opens_at(spin) + self.window

    @property
    def balance(self):
        return from_cents(self.balance_cents)

    def _sync(self):
        now = self.clock.time()
        while True:
            if self.is_open and now >= self.closes_at(self.spin):
                self.is_open = False
                self.standing, self.placed = self.placed, []
                if self.standing:
                    self.repeatable = list(self.standing)
            elif not self.is_open and now >= self.opens_at(self.spin + 1):
                self._settle()
                self.spin += 1
                self.is_open = True
            else:
                return

    def _settle(self):
        number = self._draw()
        on = {anchor: 0 for anchor in CORNERS}
        on[BLACK] = 0
        for position, cents in self.standing:
            on[position] += cents
        returned = 0
        for position, cents in on.items():
            covered = number in CORNERS[position] if position in CORNERS else number in BLACK_NUMBERS
            if covered:
                returned += cents * RETURN_FACTOR[position]
        self.balance_cents += returned
        self.results.append(number)
        self.standing = []
        record = SpinRecord(
            spin=self.spin, number=number,
            corners={anchor: from_cents(on[anchor]) for anchor in CORNERS},
            black=from_cents(on[BLACK]), staked=from_cents(sum(on.values())),
            returned=from_cents(returned), balance=self.balance,
            time=self.opens_at(self.spin + 1))
        self.spins.append(record)
        for callback in self.on_settle:
            callback(record)

    def finish(self):
        """Let the table run until nothing of the session stands on it any more."""
        self._sync()
        if self.placed or self.standing:
            target = self.spin + 1
            self.clock.sleep_until(self.opens_at(target))
            self._sync()

    def _refuse(self, what):
        self.refusals.append(Refusal(self.clock.time(), self.spin, what))

    def _lay(self, position, cents):
        if not self.is_open:
            self._refuse(f"chip on {position} after the close")
        elif cents > self.balance_cents:
            self._refuse(f"chip on {position} beyond the balance")
        else:
            self.balance_cents -= cents
            self.placed.append((position, cents))

    # -- phases ----------------------------------------------------------------

    def can_I_bet(self):
        self._sync()
        if not self.is_open:
            self.clock.sleep_until(self.opens_at(self.spin + 1))
            self._sync()
        return self.spin not in self.faults.shut

    def bet_time_closed(self):
        self._sync()
        if self.is_open:
            self.clock.sleep_until(self.closes_at(self.spin))
            self._sync()
        return self.spin not in self.faults.late_close

    # -- reading ---------------------------------------------------------------

    def result_check(self, position):
        self._sync()
        if not isinstance(position, int) or position < 1:
            raise ValueError(f"history position must be an integer of at least 1, not {position!r}")
        if position > len(self.results):
            raise IndexError(f"the board shows {len(self.results)} results, not {position}")
        if position == 1 and self.spins and self.spins[-1].spin in self.faults.misread:
            return None
        return self.results[-position]

    def save_last_results(self):
        self._sync()
        # The count of results shown stands in for the board's strip: a new
        # spin always changes it, even when it repeats the strip's numbers.
        self.reference = len(self.results)

    def is_there_a_difference(self):
        self._sync()
        return self.reference != len(self.results)

    def is_light(self):
        self._sync()
        if self.light_calls > 0:
            self.light_calls -= 1
            return True
        return False

    # -- chips -----------------------------------------------------------------

    def click_at_base_unit(self, value):
        cents = to_cents(value)
        if cents not in self._chip_by_cents:
            raise ValueError(f"the table has no chip of {value!r}; chips: {self.chips}")
        self.selected = cents

    def _selected(self):
        if self.selected is None:
            raise RuntimeError("a chip was placed before any chip was selected")
        return self.selected

    def click_on_square(self, square):
        if square not in CORNERS:
            raise ValueError(f"{square!r} anchors no corner of the layout")
        cents = self._selected()
        self._sync()
        self._lay(square, cents)

    def click_on_black(self):
        cents = self._selected()
        self._sync()
        self._lay(BLACK, cents)

    def click_at_undo(self):
        self._sync()
        if self.is_open and self.placed:
            _, cents = self.placed.pop()
            self.balance_cents += cents

    def click_at_repeat(self):
        self._sync()
        for position, cents in self.repeatable:
            self._lay(position, cents)

    def find_best_combination(self, amount):
        combination = best_combination(self._chip_by_cents, to_cents(amount))
        return {self._chip_by_cents[cents]: count for cents, count in combination.items()}

    def max_bets(self):
        # min bet, straight, split, corner, line, dozen, even chance
        return [min(self.chips), 50, 100, self.max_corner, 200, 500, 1000]

    # -- records and report ----------------------------------------------------

    def _out(self, *parts):
        folder = os.path.join(self.out_dir, *parts)
        os.makedirs(folder, exist_ok=True)
        return folder

    def _append_record(self, kind, values):
        line = json.dumps({"record": kind, "time": self.clock.time(), "values": values}, default=repr)
        with open(os.path.join(self._out(), RECORDS_FILE), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def save_balance(self, values):
        self.saved_balances.append(list(values))
        self._append_record("balance", list(values))

    def save_data(self, values):
        self.saved_data.append(list(values))
        self._append_record("data", list(values))

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                   balance, goal, duration, strategy_name, from_addr):
        msg = EmailMessage()
        msg["From"] = from_addr
        msg["To"] = to_addr
        msg["Date"] = formatdate(self.clock.time(), localtime=True)
        msg["Subject"] = (f"{strategy_name} session {outcome}: balance {float(balance):.2f} {currency}"
                          f" ({casino}, {table})")
        profit = float(balance) - float(initial_balance)
        msg.set_content("\n".join([
            f"Strategy:        {strategy_name}",
            f"Casino / table:  {casino} / {table}",
            f"Outcome:         {outcome}",
            f"Base unit:       {base_unit} {currency}",
            f"Initial balance: {float(initial_balance):.2f} {currency}",
            f"Goal:            {float(goal):.2f} {currency}",
            f"Final balance:   {float(balance):.2f} {currency}",
            f"Profit:          {profit:+.2f} {currency}",
            f"Duration:        {duration}",
        ]) + "\n")
        outbox = self._out(OUTBOX)
        stem = f"{strategy_name}-{outcome}".replace(" ", "_")
        serial = len(os.listdir(outbox)) + 1
        while True:  # never overwrite an earlier report in the same outbox
            path = os.path.join(outbox, f"{serial:03d}-{stem}.eml")
            try:
                with open(path, "xb") as f:
                    f.write(bytes(msg))
                break
            except FileExistsError:
                serial += 1
        self.mails.append(path)
        return path


_current = None


def current_table():
    """The table the module-level operations play on (a default one on first use)."""
    global _current
    if _current is None:
        _current = Table()
    return _current


def open_table(**options):
    global _current
    _current = Table(**options)
    return _current
