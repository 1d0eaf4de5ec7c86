"""Fuzzing: every callable of both native modules, given arbitrary Python values
and a host that answers with arbitrary values, returns a result or raises a
Python exception, and does what the plain rendering does with the same input.

ZELLMAR_FUZZ=long runs many more examples per test than CI does."""

import contextlib
import gc
import importlib
import importlib.util
import io
import json
import math
import os
import random
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

from fakes import (
    VELOTTO_OPERATIONS,
    Boom,
    Cycle,
    Everything,
    Host,
    IntRaisingEq,
    Log,
    RaisingBool,
    RaisingEq,
    RaisingFloat,
    RaisingIndex,
    RaisingOrder,
    Script,
    TextRaisingEq,
    WrongFloat,
    swapped,
)

pytestmark = pytest.mark.native_only

# Applied to these tests only; the other tests keep their own settings.
fuzz = settings(max_examples={"ci": 60, "long": 3000}[os.environ.get("ZELLMAR_FUZZ", "ci")], deadline=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])


HOSTILE = [RaisingFloat(), WrongFloat(), RaisingIndex(), RaisingEq(), RaisingBool(), RaisingOrder(),
           IntRaisingEq(5), TextRaisingEq("Stake_us"), Everything(), object()]

scalars = st.one_of(
    st.none(), st.booleans(),
    st.integers(min_value=-40, max_value=40), st.integers(), st.just(10**400), st.just(-(10**400)),
    st.floats(), st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -0.0, 1e-300, 1e300]),
    st.text(max_size=8), st.sampled_from(["", " ", "3", "Stake_us", "x"]), st.binary(max_size=8),
    st.complex_numbers(allow_nan=False, max_magnitude=10), st.sampled_from(HOSTILE),
)
values = st.recursive(
    scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.tuples(inner, inner),
                            st.dictionaries(st.one_of(st.text(max_size=4), st.integers(0, 36)), inner, max_size=3)),
    max_leaves=6,
)


@st.composite
def spoiled(draw, *plausible):
    """Plausible arguments of which up to two are replaced by arbitrary
    values: wholly arbitrary ones would almost all fail at the first check."""
    args = [draw(p) for p in plausible]
    for i in draw(st.sets(st.integers(0, len(args) - 1), max_size=2)):
        args[i] = draw(values)
    return tuple(args)


def outcome(call):
    """("ok", value) or ("raised", exception type); a hang or crash fails the run itself."""
    try:
        return "ok", call()
    except Exception as exc:
        return "raised", type(exc)


def same_outcome(native, plain):
    assert native[0] == plain[0], (native, plain)
    if native[0] == "raised":
        assert native[1] is plain[1]
    else:
        assert same_value(native[1], plain[1]), (native, plain)


def same_value(a, b):
    if a is b:
        return True
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, (tuple, list)) and type(a) is type(b):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b, strict=True))
    try:
        return type(a) is type(b) and bool(a == b)
    except Exception:
        return False


@pytest.fixture(scope="module")
def both():
    native = pytest.importorskip("Zellmar_V2")
    return native, importlib.import_module("zellmar_plain")


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()):
        return call()


# ---- Analysis -----------------------------------------------------------------------------

def amount(x):
    if isinstance(x, (str, bytes, bytearray)):
        raise TypeError
    return float(x)


def runs_briefly(base_unit, initial_balance, goal, max_loss):
    """Whether one simulated session is sure to end soon. Arguments that fail
    to convert or refuse the stake end it at once. Otherwise two kinds of
    input keep a session going without bound, and only Ctrl-C ends it: a
    loss limit that is infinite or huge against the stake (the goal does not
    bound the walk, whose drift is downwards), and a balance so large that
    subtracting a stake leaves it unchanged (above about 2**53 cents)."""
    try:
        stake = round(6 * amount(base_unit), 2)
        if not stake >= 0.01:
            return True
        balance, loss = amount(initial_balance), amount(max_loss)
        amount(goal)
    except Exception:
        return True
    return not loss > 30 * stake and not abs(balance) > 1e6


units = st.one_of(st.sampled_from([0.125, 0.5, 1, 2, 5, 0.001, 0, -1]), st.floats(0.001, 10))
balances = st.one_of(st.sampled_from([100, 100.004, 0, -5]), st.floats(-10, 500))
goals = st.one_of(st.sampled_from([10, 0, -1, 2.675]), st.floats(-10, 100))
losses = st.one_of(st.sampled_from([50, 5, 0, 12]), st.floats(-10, 100))
analysis_args = spoiled(units, balances, goals, losses)


@fuzz
@given(args=analysis_args, seed=st.integers(0, 2**32 - 1))
def test_simulator_agrees_with_plain(both, args, seed):
    assume(runs_briefly(*args))
    native, plain = both
    random.seed(seed)
    expected = outcome(lambda: plain.Zellmar_V2_Simulator(*args))
    plain_state = random.getstate()
    random.seed(seed)
    got = outcome(lambda: native.Zellmar_V2_Simulator(*args))
    same_outcome(got, expected)
    # The native draws continue the interpreter's generator exactly.
    assert random.getstate() == plain_state


@fuzz
@given(args=analysis_args, username=values, quiet=values)
def test_percentage_of_own_sessions(both, args, username, quiet):
    assume(runs_briefly(*args))
    native, _ = both
    kind, value = outcome(lambda: quietly(lambda: native.Zellmar_V2_Percentage(*args, username, quiet)))
    if kind == "ok":
        assert isinstance(value, float) and 0.0 <= value <= 100.0 and round(value, 1) == value


verdicts = st.lists(st.one_of(st.sampled_from(["yes", "no", "Yes", b"yes"]), values,
                              st.just(Boom("simulator"))), max_size=6)


@fuzz
@given(args=spoiled(units, balances, goals, losses, values, st.booleans()), answers=verdicts, repeat=st.booleans())
def test_percentage_agrees_with_plain(both, args, answers, repeat):
    # A short script repeated to 1000 verdicts, or left short so the stand-in runs dry.
    answers = (answers * 1000)[:1000] if repeat and answers else answers
    results = []
    for module in both:
        # A stand-in that cannot run forever: once its answers are used up, it raises.
        with swapped(module, Zellmar_V2_Simulator=Script(*answers)):
            results.append(outcome(lambda module=module: quietly(lambda: module.Zellmar_V2_Percentage(*args))))
    same_outcome(*results)


@fuzz
@given(args=spoiled(values, values, values, balances, goals, losses, values),
       base_units=st.one_of(values, st.lists(st.one_of(st.integers(-5, 20), st.floats(0, 20), values), max_size=5)),
       estimates=st.lists(st.one_of(st.floats(0, 100), values, st.just(Boom("estimate"))), max_size=6))
def test_optimal_base_unit_agrees_with_plain(both, args, base_units, estimates):
    results = []
    for module in both:
        velotto = type("Velotto", (), {"get_base_units": staticmethod(Script(base_units))})
        with swapped(module, Velotto=velotto, Zellmar_V2_Percentage=Script(*estimates)):
            results.append(outcome(lambda module=module: quietly(lambda: module.Zellmar_V2_Optimal_Base_Unit(*args))))
    same_outcome(*results)


# ---- Hand-over file --------------------------------------------------------------------------

json_texts = st.one_of(
    st.binary(max_size=40),
    st.recursive(st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=5)),
                 lambda inner: st.one_of(st.lists(inner, max_size=3),
                                         st.dictionaries(st.sampled_from(["wait", "x"]), inner, max_size=2)),
                 max_leaves=5).map(lambda v: json.dumps(v).encode()),
    st.sampled_from([b"", b" ", b"\xef\xbb\xbf{}", b'{"wait": NaN}', b"\xff", b'{"wait": "3"}']),
)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("fuzz")


def json_equal(a, b):
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True)


@fuzz
@given(content=json_texts)
def test_read_data_from_file_agrees_with_plain(both, folder, content):
    path = folder / "form_data.txt"
    path.write_bytes(content)
    native, plain = (outcome(lambda m=m: m.read_data_from_file(str(path))) for m in both)
    assert native[0] == plain[0]
    if native[0] == "ok":
        assert json_equal(native[1], plain[1])
    else:
        assert native[1] is plain[1]


# An int is a file descriptor to open(): the edit would read and close pytest's own.
paths = values.filter(lambda v: not isinstance(v, int))


@fuzz
@given(file_path=paths)
def test_read_data_from_file_with_any_path(both, file_path):
    same_outcome(*(outcome(lambda m=m: m.read_data_from_file(file_path)) for m in both))


@fuzz
@given(data=st.one_of(values, st.dictionaries(st.just("wait"), values, max_size=1)))
def test_process_data_agrees_with_plain(both, data):
    same_outcome(*(outcome(lambda m=m: m.process_data(data)) for m in both))


# ---- Table reading and the live session ------------------------------------------------------

OPERATIONS = VELOTTO_OPERATIONS


class Budget(Exception):
    """Raised by the fake host once its budget of calls is spent: the end of a session."""


class BudgetLog(Log):
    """The names of the host calls, in order; past `budget` of them every call raises Budget."""

    def __init__(self, budget):
        super().__init__()
        self.budget = budget

    def record(self, name, args, kwargs):
        self.append(name)
        if len(self) > self.budget:
            raise Budget(name)


@st.composite
def host_scripts(draw):
    plausible = {
        "max_bets": st.one_of(st.just([100, 100, 100, 100]), st.lists(st.integers(0, 5), min_size=4, max_size=4)),
        "is_light": st.one_of(st.booleans(), values),
        "can_I_bet": st.one_of(st.booleans(), values),
        "bet_time_closed": st.one_of(st.booleans(), values),
        "is_there_a_difference": st.one_of(st.booleans(), values),
        "result_check": st.one_of(st.integers(0, 36), values),
        "get_base_units": st.just([1, 5]),
        "find_best_combination": st.one_of(
            st.dictionaries(st.floats(0, 10), st.one_of(st.integers(0, 3), values), max_size=2), values),
        "format_time": values,
    }
    scripts = {}
    for name, strategy in plausible.items():
        # Mostly plausible answers, so that sessions get past their first pass.
        answer = st.one_of(strategy, strategy, strategy, values, st.just(Boom(name)))
        scripts[name] = draw(st.lists(answer, max_size=4))
    for name in draw(st.sets(st.sampled_from((*OPERATIONS, "update_graph", "sleep")), max_size=1)):
        scripts.setdefault(name, []).append(Boom(name))
    return scripts


def play(module, call, scripts, budget):
    """The host answers each operation from its script in turn, round and round."""
    with pytest.MonkeyPatch.context() as patch:
        host = Host(module, patch, log=BudgetLog(budget))
        host.script(**{name: Cycle(*answers) if answers else None for name, answers in scripts.items()})
        result = outcome(lambda: quietly(call(module)))
    return result, host.log


casinos = st.sampled_from(["Stake_us", "Bet_co"])
identifiers = st.one_of(st.sampled_from(["T7", "USD", "v3"]), st.text(max_size=3))


@fuzz
@given(args=spoiled(casinos, identifiers, identifiers, balances, balances, identifiers, st.integers(-1, 4),
                    st.sampled_from([0, 1, True, False])),
       scripts=host_scripts())
def test_scan_agrees_with_plain(both, args, scripts):
    native, plain = (play(m, lambda m: lambda: m.scan_n_numbers(*args), scripts, 60) for m in both)
    assert native[1] == plain[1]
    same_outcome(native[0], plain[0])


@fuzz
@given(args=spoiled(casinos, identifiers, identifiers, st.sampled_from([0.5, 1, 2, 0.125]), balances, goals, losses,
                    st.integers(-1, 3), identifiers, identifiers, st.booleans()),
       scripts=host_scripts(), hand_over=json_texts)
def test_live_session_agrees_with_plain(both, folder, monkeypatch_module, args, scripts, hand_over):
    # A hand-over that reads as None (empty, or JSON null) is waited for without
    # end and without a host call: only a new file or Ctrl-C ends that wait.
    try:
        assume(hand_over.strip() and json.loads(hand_over) is not None)
    except ValueError:
        pass
    data = folder / "Quorlane_Roulette" / "form_data.txt"
    data.parent.mkdir(exist_ok=True)
    runs = []
    for module in both:
        data.write_bytes(hand_over)
        runs.append(play(module, lambda m: lambda: m.Zellmar_V2_Strategy(*args), scripts, 120))
    native, plain = runs
    assert native[1] == plain[1]
    same_outcome(native[0], plain[0])


@pytest.fixture(scope="module")
def monkeypatch_module(folder):
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("APPDATA", str(folder))
        yield patch


# ---- Installer -----------------------------------------------------------------------------------

@pytest.fixture(scope="session")
def installers(native_installer, plain_installer):
    return native_installer, plain_installer


FRAGMENTS = [b"ANCHOR", b"ANCHOR ", b"<div", b"</div>", b"{", b"}", b"m", b" ", b"\xc3\xa9", b"\xff", b"\xed\xa0\x80",
             b"\r", b"\n", b"\r\n", b"\n\r", b"\t", b"\x00"]
short_contents = st.lists(st.sampled_from(FRAGMENTS), max_size=30).map(b"".join)
# Files stay below the reader's 8 KiB chunk: past it the two renderings word a
# decode error differently (test_decode_error_past_the_first_chunk).
file_contents = st.one_of(short_contents,
                          st.tuples(short_contents, short_contents).map(lambda p: p[0] + b"x" * 6000 + p[1]))
texts = st.one_of(st.sampled_from(["ANCHOR", "ANCHOR ", "m", "<div", "{", "", "\n", "é", "\r\n"]),
                  st.text(max_size=6), values)
OPERATIONS_INSTALLER = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
                        "delete_blocks_from_html_file", "delete_blocks_from_js_file"]


def edit(module, operation, path, content, second, third):
    path.write_bytes(content)
    call = getattr(module, operation)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        if operation.startswith("add"):
            result = outcome(lambda: call(str(path), second, third))
        else:
            result = outcome(lambda: call(str(path), second))
    error = None
    if result[0] == "raised":
        error = result[1]
    return path.read_bytes(), out.getvalue(), error, sorted(os.listdir(path.parent))


@fuzz
@given(operation=st.sampled_from(OPERATIONS_INSTALLER), content=file_contents, code=texts, target=texts,
       markers=st.one_of(st.lists(texts, max_size=3), values))
def test_installer_agrees_with_plain(installers, folder, operation, content, code, target, markers):
    native, plain = installers
    second = markers if operation.startswith("delete") else code
    path = folder / "installer" / "page.html"
    path.parent.mkdir(exist_ok=True)
    expected = edit(plain, operation, path, content, second, target)
    got = edit(native, operation, path, content, second, target)
    assert got == expected


@fuzz
@given(args=st.one_of(st.tuples(paths, values), st.tuples(paths, values, values), st.lists(paths, max_size=4)),
       operation=st.sampled_from(OPERATIONS_INSTALLER))
def test_installer_with_any_arguments(installers, args, operation):
    native, plain = installers
    results = []
    for module in (native, plain):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            results.append((outcome(lambda module=module: getattr(module, operation)(*args)), out.getvalue()))
    (got, got_out), (expected, expected_out) = results
    same_outcome(got, expected)
    assert got_out == expected_out


def test_decode_error_past_the_first_chunk(installers, folder):
    # readlines() decodes in 8 KiB chunks, so its error counts the position
    # from the start of the chunk; read() counts from the start of the file.
    native, plain = installers
    path = folder / "installer" / "long.html"
    path.parent.mkdir(exist_ok=True)
    content = b"x" * 15000 + b"\xff\n"
    assert edit(native, "add_code_after_line", path, content, "\nNEW\n", "x") == \
        edit(plain, "add_code_after_line", path, content, "\nNEW\n", "x")


# ---- The chain's boundary: conversions that run Python code --------------------------------

class Answers:
    """A number whose float (and int) conversion answers each of `answers` in turn, then the last again;
    an answer that is an exception is raised; `then(cells)` runs on the first conversion with the list
    of cells being read, which it may change."""

    def __init__(self, *answers, then=None):
        self.answers, self.then, self.cells, self.calls = list(answers), then, None, 0

    def _next(self):
        self.calls += 1
        if self.then is not None and self.cells is not None and self.calls == 1:
            self.then(self.cells)
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def __float__(self):
        return float(self._next())

    def __index__(self):
        return int(self._next())


def emptied(cells):
    cells.clear()
    gc.collect()


def refilled(cells):
    cells[:] = [object()] * 3
    gc.collect()


def grown(cells):
    cells.extend([(1, 100, 10, 50)] * 50)


HOSTILE_CELLS = [
    pytest.param(lambda: Answers(10, then=emptied), id="empties-the-list"),
    pytest.param(lambda: Answers(10, then=refilled), id="refills-the-list"),
    pytest.param(lambda: Answers(10, then=grown), id="grows-the-list"),
    pytest.param(lambda: Answers(10, -50), id="answers-10-then-minus-50"),
    pytest.param(lambda: Answers(-50, 10), id="answers-minus-50-then-10"),
    pytest.param(lambda: Answers(Boom("__float__"), 10), id="raises-then-answers"),
]

# Each (chip, balance, goal, max loss) played once, on its own, when every amount is a plain float.
PLAIN_CELLS = [(1, 100, 10, 50), (0.5, 100, 20, 50), (2, 100, 10, 30)]


def _plain_solve(cell):
    from zellmar_analysis import _exact

    (raw,) = _exact.solve_cells([tuple(float(v) for v in cell)], None, 1, None, None)
    return raw if isinstance(raw, BaseException) else law(raw)


def law(raw):
    # What a cell's solve says, without what the solve held in memory beside the others.
    return {k: v for k, v in raw.items() if k != "peak_bytes"}


@pytest.mark.parametrize("make", HOSTILE_CELLS)
@pytest.mark.parametrize("place", [0, 1, 2, 3], ids=["chip", "balance", "goal", "max-loss"])
@pytest.mark.parametrize("threads", [1, 4])
def test_solve_cells_reads_each_amount_once_from_a_list_of_its_own(make, place, threads):
    from zellmar_analysis import _exact

    hostile = make()
    first = hostile.answers[0]
    cells = [list(c) for c in PLAIN_CELLS]
    cells[1][place] = hostile
    cells = [tuple(c) for c in cells]
    hostile.cells = cells
    expected = [_plain_solve(c) for c in PLAIN_CELLS]
    if isinstance(first, BaseException):
        with pytest.raises(Boom):
            _exact.solve_cells(cells, None, threads, None, None)
        return
    got = _exact.solve_cells(cells, None, threads, None, None)
    assert hostile.calls == 1
    played = list(PLAIN_CELLS[1])
    played[place] = first
    alone = _plain_solve(played)
    if isinstance(alone, BaseException):
        # The first answer refuses the cell: only its refusal is reported, the rest solve nothing.
        assert [type(r) for r in got] == [type(None), ValueError, type(None)]
        assert str(got[1]) == str(alone)
    else:
        assert [law(r) for r in got] == [expected[0], alone, expected[2]]


@pytest.mark.parametrize("make", HOSTILE_CELLS)
@pytest.mark.parametrize("place", [0, 1, 2, 3], ids=["chip", "balance", "goal", "max-loss"])
def test_exact_and_plan_check_what_they_play(make, place):
    import zellmar_analysis as za

    args, plan_args = list(PLAIN_CELLS[0]), [100, [1], [10], [50]]
    hostile = make()
    first = hostile.answers[0]
    args[place] = hostile
    got = outcome(lambda: za.exact(*args))
    if isinstance(first, BaseException):
        assert got == ("raised", Boom)
    else:
        played = list(PLAIN_CELLS[0])
        played[place] = first
        assert hostile.calls == 1
        assert got == outcome(lambda: za.exact(*played))
    hostile = make()
    if place == 1:
        plan_args[0] = hostile
    else:
        plan_args[place if place else 1] = [hostile]
    got = outcome(lambda: za.plan(*plan_args).to_dict())
    if isinstance(first, BaseException):
        assert got == ("raised", Boom)
    else:
        played = [100, [1], [10], [50]]
        if place == 1:
            played[0] = first
        else:
            played[place if place else 1] = [first]
        assert hostile.calls == 1
        assert got == outcome(lambda: za.plan(*played).to_dict())


def test_a_chip_that_empties_the_plans_list_ends_in_a_result_or_an_exception():
    # Found through the garbage collector, as any code could find the list plan() hands to the chain.
    child = textwrap.dedent("""
        import gc
        import zellmar_analysis as za

        class Chip:
            def __float__(self):
                for holder in gc.get_referrers(self):
                    for outer in gc.get_referrers(holder):
                        if isinstance(outer, list) and holder in outer:
                            outer.clear()
                gc.collect()
                return 1.0

        try:
            plan = za.plan(100, [0.5, Chip(), 2], [10, 20], [50])
            print("solved", len(plan.cells))
        except Exception as error:
            print("raised", type(error).__name__)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONSAFEPATH="1")
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0] in ("solved", "raised")


cell_values = st.one_of(st.sampled_from([1, 0.5, 100, 10, 50, -1, 0]), st.floats(-5, 200),
                        st.sampled_from(HOSTILE), values)


@fuzz
@given(cells=st.one_of(values, st.lists(st.one_of(st.tuples(cell_values, cell_values, cell_values, cell_values),
                                                   values), max_size=4)),
       answers=st.lists(st.one_of(st.sampled_from([1, 10, 50, 100, -50, math.nan, 0]), st.just(Boom("x"))),
                        min_size=1, max_size=3),
       where=st.integers(0, 15), change=st.sampled_from([None, emptied, refilled, grown]),
       threads=st.sampled_from([1, 3]))
def test_solve_cells_with_any_cells(cells, answers, where, change, threads):
    from zellmar_analysis import _exact

    if isinstance(cells, list) and cells and isinstance(cells[where % len(cells)], tuple) \
            and len(cells[where % len(cells)]) == 4:
        i = where % len(cells)
        hostile = Answers(*answers, then=change)
        cell = list(cells[i])
        cell[where // 4 % 4] = hostile
        cells[i] = tuple(cell)
        hostile.cells = cells
    try:
        small = isinstance(cells, list) and all(runs_briefly(*c) for c in cells if isinstance(c, tuple) and len(c) == 4)
    except Exception:
        small = False
    assume(small)
    outcome(lambda: _exact.solve_cells(cells, None, threads, None, None))
