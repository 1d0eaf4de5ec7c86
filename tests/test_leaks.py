"""Reference leaks: every callable of both native modules, called thousands of
times on good arguments and on each kind of failing one, leaves the number of
allocated blocks and the reference counts of what it was given where they were.

A leak of one object per call shows as hundreds of blocks in every batch of
calls; the interpreter's own caches settle within the first batches and then
move by a few dozen blocks either way."""

import gc
import json
import sys

import pytest

from fakes import Boom, Cycle, Host, QuietLog, RaisingBool, RaisingEq, RaisingFloat, RandomStandIn

pytestmark = pytest.mark.native_only

WARMUP = 50
BATCHES = 4
ROUNDS = 400  # calls per batch
FILE_ROUNDS = 200  # for the callables that rewrite a file on every call


def steady(call, watched=(), expected=(), rounds=ROUNDS):
    """Runs `call` WARMUP times, then BATCHES x ROUNDS times, each ending
    normally or with one of `expected`. A leak grows every batch; the
    interpreter's caches settle after the first one or two."""
    def once():
        try:
            call()
        except expected:
            pass

    for _ in range(WARMUP):
        once()
    gc.collect()
    refs = [sys.getrefcount(o) for o in watched]
    grown = []
    for _ in range(BATCHES):
        blocks = sys.getallocatedblocks()
        for _ in range(rounds):
            once()
        gc.collect()
        grown.append(sys.getallocatedblocks() - blocks)
        assert [sys.getrefcount(o) for o in watched] == refs
    # A leak of one block in four calls or more; without pymalloc
    # (PYTHONMALLOC=malloc, as in the sanitizer run) the count is always 0.
    assert min(grown) < rounds // 4, f"blocks grown per {rounds} calls: {grown}"


class Sink:
    """A stdout that keeps nothing, so printed lines do not look like a leak."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


@pytest.fixture
def quiet_stdout(monkeypatch):
    monkeypatch.setattr(sys, "stdout", Sink())


def fresh(value):
    # An object of our own, so that its reference count means something
    # (small ints and literals are shared with the whole interpreter).
    if isinstance(value, str):
        return "".join(list(value))
    if isinstance(value, float):
        return float(repr(value))
    return value


# Host operations and hostile values raise a new Boom each time, as a host would
# (re-raising one instance grows its traceback).
def boom(*args, **kwargs):
    raise Boom("host failure")


class BadGet:
    def get(self, key):
        raise Boom("no get")


# ---- A host that records nothing ----------------------------------------------

# The table alternates 0 and 5: every scan ends on its first read and every spin
# wins, so a session with goal 10 and base unit 1 is won in four passes.
TABLE_NUMBERS = Cycle(0, 5)


@pytest.fixture
def zellmar(native, monkeypatch):
    Host(native, monkeypatch, log=QuietLog()).script(result_check=TABLE_NUMBERS)
    return native


def with_host(module, monkeypatch, **answers):
    host = Host(module, monkeypatch, log=QuietLog())
    host.script(**{"result_check": TABLE_NUMBERS, **answers})
    return host.velotto


# ---- Analysis -------------------------------------------------------------------

ANALYSIS_ARGS = (1.0, 100.0, 3.0, 12.0)  # short sessions: two stakes of loss room


SIMULATOR_CASES = [
    pytest.param((), None, (), id="valid"),
    pytest.param((), RandomStandIn(lambda a, b: 17), (), id="valid-stand-in-random"),
    pytest.param((), RandomStandIn(boom), Boom, id="randint-raises"),
    pytest.param((), RandomStandIn(lambda a, b: RaisingEq()), Boom, id="draw-with-raising-eq"),
    pytest.param(("x",), None, TypeError, id="text-base-unit"),
    pytest.param((None,), None, TypeError, id="none-base-unit"),
    pytest.param((0,), None, ValueError, id="zero-stake"),
    pytest.param((10**400,), None, OverflowError, id="huge-int"),
    pytest.param((RaisingFloat(),), None, Boom, id="raising-float"),
    pytest.param((1.0, 100.0, 3.0, b"50"), None, TypeError, id="bytes-max-loss"),
]


@pytest.mark.parametrize("args, random_stand_in, expected", SIMULATOR_CASES)
def test_simulator(zellmar, monkeypatch, args, random_stand_in, expected):
    if random_stand_in is not None:
        monkeypatch.setattr(zellmar, "random", random_stand_in)
    args = tuple(fresh(a) for a in args) + tuple(fresh(a) for a in ANALYSIS_ARGS[len(args):])
    steady(lambda: zellmar.Zellmar_V2_Simulator(*args), args, expected)


PERCENTAGE_CASES = [
    pytest.param(True, None, (), id="valid"),
    pytest.param(False, None, (), id="valid-printing"),
    pytest.param(True, lambda *a: "yes", (), id="stand-in-simulator"),
    pytest.param(True, boom, Boom, id="simulator-raises"),
    pytest.param(True, lambda *a: RaisingEq(), Boom, id="verdict-with-raising-eq"),
    pytest.param(RaisingBool(), None, Boom, id="raising-quiet"),
]


@pytest.mark.parametrize("quiet, simulator, expected", PERCENTAGE_CASES)
def test_percentage(zellmar, monkeypatch, quiet_stdout, quiet, simulator, expected):
    if simulator is not None:
        monkeypatch.setattr(zellmar, "Zellmar_V2_Simulator", simulator)
    args = (*(fresh(a) for a in ANALYSIS_ARGS), fresh("player"), quiet)
    steady(lambda: zellmar.Zellmar_V2_Percentage(*args), args, expected)


OPTIMAL_CASES = [
    pytest.param(lambda *a: [1, 5, 200], (), id="valid"),
    pytest.param(lambda *a: (2, 1), (), id="tuple"),
    pytest.param(boom, Boom, id="host-raises"),
    pytest.param(lambda *a: 5, TypeError, id="not-iterable"),
    pytest.param(lambda *a: [], ValueError, id="empty"),
    pytest.param(lambda *a: ["x"], TypeError, id="text-candidate"),
    pytest.param(lambda *a: (u for u in [1, 2]), TypeError, id="not-indexable"),
    pytest.param(lambda *a: [RaisingEq()], TypeError, id="uncomparable"),
]


@pytest.mark.parametrize("estimate", ["stand-in", "own"])
@pytest.mark.parametrize("get_base_units, expected", OPTIMAL_CASES)
def test_optimal_base_unit(zellmar, monkeypatch, quiet_stdout, get_base_units, expected, estimate):
    if estimate == "stand-in":
        monkeypatch.setattr(zellmar, "Zellmar_V2_Percentage", lambda *a: 50.0)
    with_host(zellmar, monkeypatch, get_base_units=get_base_units)
    args = (fresh("Bet_co"), fresh("T7"), fresh("USD"), fresh(100.0), fresh(3.0), fresh(12.0), fresh("player"))
    steady(lambda: zellmar.Zellmar_V2_Optimal_Base_Unit(*args), args, expected)


# ---- Hand-over file ---------------------------------------------------------------

FILES = [
    pytest.param(b'{"wait": 3}', (), id="object"),
    pytest.param(b"", (), id="empty"),
    pytest.param(b"[1, 2]", (), id="array"),
    pytest.param(b'{"wait": ', json.JSONDecodeError, id="truncated"),
    pytest.param(b"\xff\xfe{}", (UnicodeDecodeError, json.JSONDecodeError), id="undecodable"),
    pytest.param(None, FileNotFoundError, id="missing"),
]


@pytest.mark.parametrize("content, expected", FILES)
def test_read_data_from_file(zellmar, tmp_path, content, expected):
    path = tmp_path / "form_data.txt"
    if content is not None:
        path.write_bytes(content)
    file_path = str(path)
    steady(lambda: zellmar.read_data_from_file(file_path), [file_path], expected)


@pytest.mark.parametrize("data, expected", [
    pytest.param({"wait": 3}, (), id="present"),
    pytest.param({}, (), id="absent"),
    pytest.param([1], AttributeError, id="list"),
    pytest.param(BadGet(), Boom, id="raising-get"),
])
def test_process_data(zellmar, data, expected):
    steady(lambda: zellmar.process_data(data), [data], expected)


# ---- Scan and live session ----------------------------------------------------------

SCAN_CASES = [
    pytest.param("Bet_co", {}, 1, (), id="history"),
    pytest.param("Stake_us", {"is_there_a_difference": lambda *a: True}, 1, (), id="stake-us"),
    pytest.param("Bet_co", {"result_check": boom}, 1, Boom, id="host-raises"),
    pytest.param("Bet_co", {"get_base_units": lambda *a: []}, 3, ValueError, id="no-chips"),
    pytest.param("Bet_co", {}, "3", TypeError, id="text-scan-times"),
    pytest.param("Bet_co", {"is_there_a_difference": lambda *a: RaisingBool()}, 1, (), id="difference-unused"),
    pytest.param("Stake_us", {"is_there_a_difference": lambda *a: RaisingBool()}, 1, Boom, id="raising-difference"),
]


@pytest.mark.parametrize("casino, answers, scan_times, expected", SCAN_CASES)
def test_scan_n_numbers(zellmar, monkeypatch, casino, answers, scan_times, expected):
    velotto = with_host(zellmar, monkeypatch, **answers)
    args = (fresh(casino), fresh("T7"), fresh("USD"), fresh(100.0), fresh(100.0), fresh("v3"), scan_times, 1)
    steady(lambda: zellmar.scan_n_numbers(*args), [*args, velotto], expected)


def session_args(**overrides):
    args = dict(casino="Bet_co", table="T7", currency="USD", base_unit=1.0, initial_balance=100.0, goal=10.0,
                max_loss=50.0, number=1, to_addr="player@example.org", version="v3", liveStats=True)
    args.update(overrides)
    return {name: fresh(value) for name, value in args.items()}


SESSION_CASES = [
    pytest.param({}, {}, (), id="won-with-chart"),
    pytest.param({}, {"liveStats": False}, (), id="won-without-chart"),
    pytest.param({}, {"max_loss": 3.0}, (), id="tied"),
    pytest.param({"bet_time_closed": lambda *a: False}, {}, (), id="no-result-until-lost"),
    pytest.param({"find_best_combination": lambda *a: {1.0: 2, 0.5: 0}}, {}, (), id="two-chips"),
    pytest.param({}, {"base_unit": "x"}, TypeError, id="text-base-unit"),
    pytest.param({}, {"base_unit": 0.0}, ValueError, id="zero-stake"),
    pytest.param({}, {"goal": RaisingFloat()}, Boom, id="raising-goal"),
    pytest.param({}, {"liveStats": RaisingBool()}, Boom, id="raising-live-stats"),
    pytest.param({"can_I_bet": boom}, {}, Boom, id="host-raises"),
    pytest.param({"max_bets": lambda *a: [1]}, {}, IndexError, id="short-limits"),
    pytest.param({"find_best_combination": lambda *a: None}, {}, AttributeError, id="no-chip-mapping"),
    pytest.param({"find_best_combination": lambda *a: {1.0: "2"}}, {}, TypeError, id="text-count"),
    pytest.param({"send_email": boom}, {}, Boom, id="mail-fails"),
    pytest.param({"result_check": lambda *a: RaisingEq()}, {"number": -1}, Boom, id="result-with-raising-eq"),
]


@pytest.mark.parametrize("answers, overrides, expected", SESSION_CASES)
def test_live_session(zellmar, monkeypatch, answers, overrides, expected):
    velotto = with_host(zellmar, monkeypatch, **answers)
    args = session_args(**overrides)
    steady(lambda: zellmar.Zellmar_V2_Strategy(**args), [*args.values(), velotto], expected)


@pytest.mark.parametrize("content, expected", [
    pytest.param('{"wait": "1"}', (), id="scan-count"),
    pytest.param('{"wait": false}', (), id="no-scan"),
    pytest.param('{"wait": "many"}', ValueError, id="unconvertible"),
    pytest.param('{"wait": [1]}', TypeError, id="array-count"),
    pytest.param("[1]", AttributeError, id="array-document"),
    pytest.param("{", json.JSONDecodeError, id="truncated"),
])
def test_live_session_hand_over(zellmar, monkeypatch, tmp_path, content, expected):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    velotto = with_host(zellmar, monkeypatch)
    path = tmp_path / "Quorlane_Roulette" / "form_data.txt"
    path.parent.mkdir()
    args = session_args(number=0)

    def session():
        path.write_text(content)
        zellmar.Zellmar_V2_Strategy(**args)

    steady(session, [*args.values(), velotto], expected, FILE_ROUNDS)


def test_live_session_without_appdata(zellmar, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    args = session_args(number=0)
    steady(lambda: zellmar.Zellmar_V2_Strategy(**args), list(args.values()), TypeError)


# ---- Installer ---------------------------------------------------------------------------

@pytest.fixture(scope="session")
def installer(native_installer):
    return native_installer


PAGE = "<div>\nANCHOR \n<div id=m>\n</div>\nend\n"

INSERTION_CASES = [
    pytest.param(PAGE, "\nNEW\n", "ANCHOR ", id="inserted"),
    pytest.param(PAGE, "\nNEW\n", "nowhere", id="not-found"),
    pytest.param(PAGE, "\nNEW\n", 7, id="target-not-text"),
    pytest.param(PAGE, b"NEW", "ANCHOR", id="code-not-text"),
    pytest.param(b"\xff\xfe\n", "\nNEW\n", "ANCHOR", id="undecodable"),
    pytest.param(None, "\nNEW\n", "ANCHOR", id="missing"),
]


@pytest.mark.parametrize("operation", ["add_code_after_line", "add_code_after_two_lines",
                                       "add_code_after_three_lines"])
@pytest.mark.parametrize("content, code, target", INSERTION_CASES)
def test_insertion(installer, tmp_path, quiet_stdout, operation, content, code, target):
    path = tmp_path / "index.html"
    file_path, code, target = str(path), fresh(code), fresh(target)
    insert = getattr(installer, operation)

    def edit():
        if content is not None:
            path.write_bytes(content.encode() if isinstance(content, str) else content)
        insert(file_path, code, target)

    steady(edit, [file_path, code, target], rounds=FILE_ROUNDS)


REMOVAL_CASES = [
    pytest.param(PAGE, ["id=m"], (), id="removed"),
    pytest.param(PAGE, [], (), id="no-markers"),
    pytest.param(PAGE, ["<div>"], ValueError, id="block-never-closed"),
    pytest.param(PAGE, 5, TypeError, id="markers-not-iterable"),
    pytest.param(PAGE, [b"m"], TypeError, id="marker-not-text"),
    pytest.param(b"\xff\xfe\n", ["m"], UnicodeDecodeError, id="undecodable"),
    pytest.param(None, ["m"], FileNotFoundError, id="missing"),
]


@pytest.mark.parametrize("operation", ["delete_blocks_from_html_file", "delete_blocks_from_js_file"])
@pytest.mark.parametrize("content, markers, expected", REMOVAL_CASES)
def test_removal(installer, tmp_path, operation, content, markers, expected):
    path = tmp_path / "index.html"
    file_path = str(path)
    remove = getattr(installer, operation)

    def edit():
        if content is not None:
            path.write_bytes(content.encode() if isinstance(content, str) else content)
        remove(file_path, markers)

    if operation == "delete_blocks_from_js_file" and expected is ValueError:
        expected = ()  # the page holds no brace: the marker line alone is removed
    steady(edit, [file_path, markers], expected, FILE_ROUNDS)
