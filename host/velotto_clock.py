"""Clocks for the simulated table: a virtual one that jumps, and the real one.

Both offer the two calls the strategy makes on its ``time`` module, ``time()``
and ``sleep(seconds)``, so either can be bound as ``<strategy module>.time``
and the table and the strategy then share one notion of time;
``clock_datetime(clock)`` gives the matching ``datetime`` class.
"""

import datetime as _datetime
import time as _time


class VirtualClock:
    """Time that only moves when somebody sleeps; a sleep returns at once.

    It starts at the real moment (or at ``start``), so what a session records
    carries the date and time it would have had at a real table.
    """

    real = False

    def __init__(self, start=None):
        self.now = _time.time() if start is None else float(start)
        self.slept = 0.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        seconds = float(seconds)
        if seconds < 0:
            # The same refusal as time.sleep, so a strategy bug shows here too.
            raise ValueError("sleep length must be non-negative")
        self.now += seconds
        self.slept += seconds

    def sleep_until(self, moment):
        if moment > self.now:
            self.sleep(moment - self.now)

    def __repr__(self):
        return f"VirtualClock(now={self.now!r})"


class RealClock:
    """The wall clock, for watching a session at the table's own pace."""

    real = True

    def time(self):
        return _time.time()

    def sleep(self, seconds):
        _time.sleep(seconds)

    def sleep_until(self, moment):
        delay = moment - _time.time()
        if delay > 0:
            _time.sleep(delay)

    def __repr__(self):
        return "RealClock()"


def clock_datetime(clock):
    """A datetime class whose now() reads the clock, to bind beside it as ``<strategy module>.datetime``."""
    class ClockDatetime(_datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return _datetime.datetime.fromtimestamp(clock.time(), tz)
    return ClockDatetime
