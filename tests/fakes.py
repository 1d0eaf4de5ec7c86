"""Scripted, recording fakes of the host, the clock, the random module and the
module's own callables, hostile values, the one way to swap a module's names,
and Ctrl-C.

Every call lands in one shared log as ``(name, args, kwargs)``, so a test can
assert on the order of host calls, pauses and chart calls together. Answers are
scripted per operation:

- a callable is called with the operation's arguments and its value returned;
- a ``Seq`` hands out its answers in turn and raises ``ScriptExhausted`` after,
  a ``Cycle`` hands them out round and round;
- an exception instance is raised (the very object, on every call, with a
  fresh traceback each time);
- anything else is returned as it is.
"""

import contextlib
import datetime as _datetime
import faulthandler
import io
import signal
import sys
import threading

import pytest

VELOTTO_OPERATIONS = (
    "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed",
    "result_check", "save_last_results", "is_there_a_difference", "get_base_units",
    "click_at_base_unit", "click_on_square", "click_on_black", "click_at_undo",
    "click_at_repeat", "find_best_combination", "format_time", "save_balance",
    "save_data", "send_email",
)
CHART_METHODS = ("update_graph", "keep_alive", "run")


class Boom(Exception):
    """The failure that host fakes and hostile values raise in tests: one no code
    under test would raise by itself."""


# Hostile values: the protocol methods that the code under test may call on an
# argument or a host answer raise Boom (WrongFloat answers with the wrong type).

class RaisingFloat:
    def __float__(self):
        raise Boom("__float__")


class WrongFloat:
    def __float__(self):
        return "not a float"


class RaisingIndex:
    def __index__(self):
        raise Boom("__index__")


class RaisingEq:
    def __eq__(self, other):
        raise Boom("__eq__")

    def __ne__(self, other):
        raise Boom("__ne__")

    __hash__ = object.__hash__


class RaisingBool:
    def __bool__(self):
        raise Boom("__bool__")


class RaisingOrder:
    def __lt__(self, other):
        raise Boom("__lt__")

    __le__ = __gt__ = __ge__ = __lt__


class IntRaisingEq(int):
    def __eq__(self, other):
        raise Boom("int __eq__")

    __hash__ = int.__hash__


class TextRaisingEq(str):
    def __eq__(self, other):
        raise Boom("str __eq__")

    __hash__ = str.__hash__


class Everything(RaisingFloat, RaisingIndex, RaisingEq, RaisingBool, RaisingOrder):
    __hash__ = object.__hash__


class TableGone(Exception):
    """A host operation failing while a session plays: the table is gone."""


class ScriptExhausted(AssertionError):
    """The code under test asked the host more often than the script foresaw."""


class Seq:
    def __init__(self, *answers):
        self._answers = list(answers)
        self.name = "?"

    def fresh(self):
        # A script written once in a parameter table serves every run afresh.
        return Seq(*self._answers)

    def __call__(self, *args, **kwargs):
        if not self._answers:
            raise ScriptExhausted(f"no answer left for {self.name}{args}")
        return self._answers.pop(0)


class Cycle(Seq):
    def fresh(self):
        return Cycle(*self._answers)

    def __call__(self, *args, **kwargs):
        answer = self._answers[0]
        self._answers.append(self._answers.pop(0))
        return answer


class Script(Seq):
    """A stand-in callable (a simulator, an estimate, a host function) that
    answers from its script in turn, raising the exceptions in it, and records
    the positional arguments of every call in `calls`."""

    def __init__(self, *answers):
        super().__init__(*answers)
        self.calls = []

    def fresh(self):
        return Script(*self._answers)

    def __call__(self, *args, **kwargs):
        self.calls.append(args)
        answer = super().__call__(*args, **kwargs)
        if isinstance(answer, BaseException):
            raise answer
        return answer


class RandomStandIn:
    """A `random` that is not the interpreter's generator, so the native code
    calls its randint as the plain code does."""

    def __init__(self, randint):
        self.randint = randint


class ScriptedRandom(RandomStandIn):
    """A `random` that draws the numbers given, in order (an exception among
    them is raised), and records the arguments of each draw."""

    def __init__(self, numbers):
        super().__init__(Script(*numbers))

    @property
    def calls(self):
        return self.randint.calls


DELETED = object()


@contextlib.contextmanager
def swapped(module, **names):
    """Binds the names given in a module's namespace (a name given DELETED is
    removed), then puts the namespace back as it was, in its order: tests read
    that order. Where a test has no monkeypatch (a hypothesis example), or
    removes a name, this is how it swaps one."""
    namespace = vars(module)
    saved = dict(namespace)
    try:
        for name, value in names.items():
            if value is DELETED:
                delattr(module, name)
            else:
                setattr(module, name, value)
        yield
    finally:
        namespace.clear()
        namespace.update(saved)


def _snapshot(value):
    # Lists handed over are often the caller's growing series: keep them as they were.
    if isinstance(value, list):
        return list(value)
    if isinstance(value, dict):
        return dict(value)
    return value


def call(name, *args, **kwargs):
    """One log entry, for writing expected sequences."""
    return (name, args, kwargs)


class Log(list):
    def record(self, name, args, kwargs):
        self.append((name, tuple(_snapshot(a) for a in args),
                     {k: _snapshot(v) for k, v in kwargs.items()}))

    def names(self):
        return [entry[0] for entry in self]

    def of(self, *names):
        return [entry for entry in self if entry[0] in names]


class QuietLog(Log):
    """A log that keeps nothing, for tests that count the interpreter's blocks."""

    def record(self, name, args, kwargs):
        pass


def _answer(answer, args, kwargs):
    if callable(answer) and not isinstance(answer, BaseException):
        answer = answer(*args, **kwargs)
    if isinstance(answer, BaseException):
        raise answer.with_traceback(None)
    return answer


class Recorder:
    """An object whose listed operations record their call and answer from a script."""

    def __init__(self, log, operations, scripts=None, defaults=None):
        self.log = log
        self.scripts = {}
        for name, answer in {**(defaults or {}), **(scripts or {})}.items():
            self.script(name, answer)
        for name in operations:
            setattr(self, name, self._operation(name))

    def script(self, name, answer):
        self.scripts[name] = answer.fresh() if isinstance(answer, Seq) else answer
        return self

    def _operation(self, name):
        def operation(*args, **kwargs):
            self.log.record(name, args, kwargs)
            answer = self.scripts.get(name)
            if isinstance(answer, Seq):
                answer.name = name
            return _answer(answer, args, kwargs)
        operation.__name__ = name
        return operation


VELOTTO_DEFAULTS = {
    "max_bets": [100, 100, 100, 100, 100],
    "is_light": False,
    "can_I_bet": True,
    "bet_time_closed": True,
    "is_there_a_difference": False,
    "get_base_units": [1, 5, 0.5, 25],
    # One chip of exactly the amount asked for.
    "find_best_combination": lambda casino, table, currency, amount, version: {amount: 1},
    "format_time": lambda seconds: f"{seconds} s",
}


class FakeVelotto(Recorder):
    def __init__(self, log, **scripts):
        defaults = dict(VELOTTO_DEFAULTS)
        defaults["result_check"] = Seq()
        super().__init__(log, VELOTTO_OPERATIONS, scripts, defaults)


class FakeLiveGraph:
    """The Live_Graph module: its class records construction; charts record their methods."""

    def __init__(self, log, **scripts):
        self.log = log
        self.scripts = scripts
        self.charts = []

    def LiveGraph(self, *args, **kwargs):
        self.log.record("LiveGraph", args, kwargs)
        answer = self.scripts.get("LiveGraph")
        if isinstance(answer, BaseException):
            raise answer
        chart = Recorder(self.log, CHART_METHODS, self.scripts)
        if not isinstance(self.log, QuietLog):
            self.charts.append(chart)
        return chart


# The fake clock counts seconds from this moment on (naive local time).
EPOCH = _datetime.datetime(2025, 2, 1, 12, 0, 0)


class FakeTime:
    """``sleep`` records the pause and advances the clock; ``time`` reads it."""

    def __init__(self, log, now=1_000_000.0):
        self.log = log
        self.now = now
        self.start = now
        self.time_calls = 0
        self.sleep_answer = None

    def sleep(self, seconds):
        self.log.record("sleep", (seconds,), {})
        _answer(self.sleep_answer, (seconds,), {})
        self.now += seconds

    def time(self):
        self.time_calls += 1
        return self.now

    def advance(self, seconds):
        self.now += seconds

    def set_date(self, when):
        """Moves the clock so that the calendar reads ``when``."""
        self.now = self.start + (when - EPOCH).total_seconds()


def fake_datetime(clock):
    """A datetime class whose now() is the fake clock on the calendar."""
    class FakeDatetime(_datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return EPOCH + _datetime.timedelta(seconds=clock.now - clock.start)
    return FakeDatetime


class Tripwire:
    """Stands in for a module that must not be touched at all."""

    def __init__(self, name):
        self._name = name

    def __getattr__(self, attribute):
        raise AssertionError(f"{self._name}.{attribute} used")


class Host:
    """The whole fake host, installed into one strategy module."""

    def __init__(self, module, monkeypatch, log=None):
        self.module = module
        self.monkeypatch = monkeypatch
        self.log = Log() if log is None else log
        self.velotto = FakeVelotto(self.log)
        self.graph = FakeLiveGraph(self.log)
        self.clock = FakeTime(self.log)
        monkeypatch.setattr(module, "Velotto", self.velotto)
        monkeypatch.setattr(module, "Live_Graph", self.graph)
        monkeypatch.setattr(module, "time", self.clock)
        monkeypatch.setattr(module, "datetime", fake_datetime(self.clock))

    def script(self, **scripts):
        for name, answer in scripts.items():
            if name == "sleep":
                self.clock.sleep_answer = answer.fresh() if isinstance(answer, Seq) else answer
            elif name in CHART_METHODS or name == "LiveGraph":
                self.graph.scripts[name] = answer
            else:
                self.velotto.script(name, answer)
        return self

    def replace(self, name, answer=None):
        """Rebind one of the module's own callables to a recording stand-in."""
        stand_in = Recorder(self.log, (name,), {name: answer})
        self.monkeypatch.setattr(self.module, name, getattr(stand_in, name))
        return stand_in


CASINO, TABLE, CURRENCY, VERSION = "Bet_co", "T7", "USD", "v3"


def session_kwargs(**overrides):
    """A live session's eleven arguments: base unit 1, balance 100, goal 10, max loss 50."""
    kwargs = dict(casino=CASINO, table=TABLE, currency=CURRENCY, base_unit=1, initial_balance=100,
                  goal=10, max_loss=50, number=1, to_addr="player@example.org", version=VERSION,
                  liveStats=False)
    kwargs.update(overrides)
    return kwargs


# Sessions whose amounts test the rules' rounding, played by the native and the plain
# renderings side by side: (base_unit, initial_balance, goal, max_loss).
AWKWARD_SESSIONS = [
    pytest.param((0.333, 100.004, 10.006, 50.125), id="more-decimals"),
    pytest.param((0.125, 100, 10, 50), id="eighth-unit"),
    pytest.param((2.675, 500, 100.555, 250), id="half-cent-amounts"),
    pytest.param((5, 100, 10, 30), id="few-spins"),
]


def play(strategy, host, **overrides):
    """One live session of session_kwargs(**overrides), its scans answered by the
    host's script; what the strategy returns."""
    host.replace("scan_n_numbers")
    return strategy.Zellmar_V2_Strategy(**session_kwargs(**overrides))


def run_cli(*argv):
    """The command line run in this process: (status, stdout, stderr)."""
    from zellmar_analysis import cli

    out, err = io.StringIO(), io.StringIO()
    status = cli.main(list(argv), out=out, err=err)
    return status, out.getvalue(), err.getvalue()


# The seven callables and their parameters, in positional order.
PARAMETERS = {
    "read_data_from_file": ["file_path"],
    "process_data": ["data"],
    "scan_n_numbers": ["casino", "table", "currency", "balance", "initial_balance", "version", "scan_times",
                       "just_start"],
    "Zellmar_V2_Strategy": ["casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                            "number", "to_addr", "version", "liveStats"],
    "Zellmar_V2_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Zellmar_V2_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"],
    "Zellmar_V2_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal", "max_loss",
                                     "username"],
}


def interrupted(call, after=0.1, timeout=120):
    """Runs `call` with Ctrl-C pressed `after` seconds in, and returns the
    KeyboardInterrupt it must end with.

    SIGINT gets the interpreter's default handler for the call, whatever the
    process started with (a background job starts with SIGINT ignored, and the
    press would then go unheard). Should the call still not end, the process is
    stopped with a traceback after `timeout` seconds instead of hanging.
    """
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(after, signal.raise_signal, (signal.SIGINT,))
    # The real stderr: a test's captured one has no file descriptor.
    faulthandler.dump_traceback_later(timeout, exit=True, file=sys.__stderr__)
    timer.start()
    try:
        call()
    except KeyboardInterrupt as exc:
        return exc
    finally:
        timer.cancel()
        timer.join()
        faulthandler.cancel_dump_traceback_later()
        signal.signal(signal.SIGINT, previous)
    raise AssertionError("the call ended before Ctrl-C stopped it")


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def is_png(path):
    """Whether the file starts with the PNG signature: a chart, not just some bytes."""
    with open(path, "rb") as file:
        return file.read(len(PNG_SIGNATURE)) == PNG_SIGNATURE
