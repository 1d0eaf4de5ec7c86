"""The module as the host sees it: import, namespace, call rules, failures."""

import inspect
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import traceback

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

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


def same_signature_def(name):
    scope = {}
    exec(f"def {name}({', '.join(PARAMETERS[name])}): pass", scope)
    return scope[name]


def test_namespace_is_bound_in_order(native):
    import datetime, json, random, time  # noqa: E401

    names = [n for n in vars(native) if not n.startswith("__")]
    assert names == ["Velotto", "time", "random", "Live_Graph", "os", "json", "datetime", *PARAMETERS]
    assert native.time is time and native.random is random and native.json is json
    assert native.os is os and native.datetime is datetime.datetime


@pytest.mark.parametrize("name", PARAMETERS)
def test_callable_identity_and_signature(native, name):
    function = getattr(native, name)
    assert (function.__name__, function.__qualname__, function.__module__) == (name, name, "Zellmar_V2")
    assert list(inspect.signature(function).parameters) == PARAMETERS[name]
    assert function.__self__ is native


def refused(name, args, kwargs):
    try:
        same_signature_def(name)(*args, **kwargs)
    except TypeError:
        return True
    return False


def bad_calls(name):
    params = PARAMETERS[name]
    n = len(params)
    cases = [
        ("too many", list(range(n + 1)), {}),
        ("none", [], {}),
        ("first by keyword only", [], {params[0]: 1}),
        ("unknown keyword", list(range(n)), {"path": 1}),
        ("unknown before missing", [], {"zz": 1}),
        ("duplicate", [1], {params[0]: 2}),
        ("duplicate and too many", list(range(n + 1)), {params[0]: 2}),
        ("last missing", list(range(n - 1)), {}),
        ("last two by keyword, middle missing", [1], {params[-1]: 1}),
    ]
    return [case for case in cases if refused(name, case[1], case[2])]


@pytest.mark.parametrize("name,label,args,kwargs", [
    (name, label, args, kwargs) for name in PARAMETERS for label, args, kwargs in bad_calls(name)
], ids=lambda v: v if isinstance(v, str) else "")
def test_bad_calls_read_like_a_def(native, monkeypatch, name, label, args, kwargs):
    # A host operation must not be reached: a bad call is refused before anything runs.
    monkeypatch.setattr(native, "Velotto", None)
    monkeypatch.setattr(native, "random", None)
    with pytest.raises(TypeError) as expected:
        same_signature_def(name)(*args, **kwargs)
    with pytest.raises(TypeError) as got:
        getattr(native, name)(*args, **kwargs)
    assert str(got.value) == str(expected.value)


def test_keywords_in_any_order(native, monkeypatch):
    calls = []
    monkeypatch.setattr(native, "Zellmar_V2_Simulator", lambda *a: calls.append(a) or "yes")
    kwargs = dict(quiet=True, username="u", max_loss=50, goal=10, initial_balance=100, base_unit=1)
    assert native.Zellmar_V2_Percentage(**kwargs) == 100.0
    assert set(calls) == {(1, 100, 10, 50)}


def entries(excinfo):
    return [(f.name, f.filename) for f in traceback.extract_tb(excinfo.tb)]


@pytest.mark.parametrize("name,args,error", [
    ("Zellmar_V2_Simulator", ("x", 100, 10, 50), TypeError),
    ("Zellmar_V2_Simulator", (0, 100, 10, 50), ValueError),
    ("Zellmar_V2_Percentage", (1, None, 10, 50, "u", True), TypeError),
    ("Zellmar_V2_Optimal_Base_Unit", ("c", "t", "USD", 100, 10, 50, "u"), ZeroDivisionError),
    ("process_data", (), TypeError),
])
def test_failures_carry_a_traceback_entry(native, monkeypatch, name, args, error):
    class Velotto:
        @staticmethod
        def get_base_units(casino, table, currency):
            return 1 / 0

    monkeypatch.setattr(native, "Velotto", Velotto)
    with pytest.raises(error) as excinfo:
        getattr(native, name)(*args)
    frames = [f for f in traceback.extract_tb(excinfo.tb) if f.name == f"Zellmar_V2.{name}"]
    assert frames, entries(excinfo)
    assert frames[0].filename.startswith("strategy/") and frames[0].filename.endswith(".cpp")
    assert frames[0].lineno > 0
    assert not os.path.isabs(frames[0].filename)


def test_host_error_passes_unchanged_with_the_host_frame(native, monkeypatch):
    boom = LookupError("table gone")

    class Velotto:
        @staticmethod
        def get_base_units(casino, table, currency):
            raise boom

    monkeypatch.setattr(native, "Velotto", Velotto)
    with pytest.raises(LookupError) as excinfo:
        native.Zellmar_V2_Optimal_Base_Unit("c", "t", "USD", 100, 10, 50, "u")
    assert excinfo.value is boom
    names = [f.name for f in traceback.extract_tb(excinfo.tb)]
    assert names[-2:] == ["Zellmar_V2.Zellmar_V2_Optimal_Base_Unit", "get_base_units"]


def test_late_binding_reaches_the_other_callables(native, monkeypatch):
    verdicts = iter(["yes", "no", "yes", "yes"] * 250)
    monkeypatch.setattr(native, "Zellmar_V2_Simulator", lambda *a: next(verdicts))
    assert native.Zellmar_V2_Percentage(1, 100, 10, 50, "u", True) == 75.0

    seen = []
    monkeypatch.setattr(native, "Zellmar_V2_Percentage", lambda *a: seen.append(a) or 42.0)
    monkeypatch.setattr(native, "Velotto", type("V", (), {"get_base_units": staticmethod(lambda *a: [1, 2])}))
    assert native.Zellmar_V2_Optimal_Base_Unit("c", "t", "USD", 100, 10, 50, "u") == (1, 42.0)
    assert seen == [(1, 100, 10, 50, "u", True), (2, 100, 10, 50, "u", True)]


def test_a_deleted_name_fails_as_in_a_def(native, monkeypatch):
    monkeypatch.delattr(native, "random")
    with pytest.raises(NameError, match="name 'random' is not defined"):
        native.Zellmar_V2_Simulator(1, 100, 10, 50)


def run_python(code, cwd, env_extra=None):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(cwd), *sys.path]))
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def test_import_fails_without_the_host_and_succeeds_once_it_exists(tmp_path):
    # Only the native module is on the path: no stand-in host.
    native_dir = pathlib.Path(__import__("Zellmar_V2").__file__).parent
    code = f"""
        import sys, pathlib
        sys.path[:] = [p for p in sys.path if not p.endswith(("host", "tests", "bench"))]
        sys.path.insert(0, {str(native_dir)!r})
        try:
            import Zellmar_V2
        except ModuleNotFoundError as exc:
            print("missing", exc.name, "Zellmar_V2" in sys.modules)
        pathlib.Path("Velotto.py").write_text("")
        try:
            import Zellmar_V2
        except ModuleNotFoundError as exc:
            print("missing", exc.name)
        pathlib.Path("Live_Graph.py").write_text("")
        import importlib; importlib.invalidate_caches()
        import Zellmar_V2
        import Zellmar_V2 as again
        print("imported", again is Zellmar_V2, Zellmar_V2.Velotto.__name__)
    """
    result = run_python(code, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == ["missing Velotto False", "missing Live_Graph", "imported True Velotto"]


LONG = (0.01, 1e9, 1e9, 1e9)  # a thousand sessions of millions of spins: about a minute


def advance(rng, outputs):
    if outputs > 0:
        rng.getrandbits(32 * outputs)  # consumes exactly that many 32-bit outputs


def test_ctrl_c_interrupts_a_long_estimate_and_keeps_the_generator_consistent(native):
    import random

    random.seed(5)
    start = random.getstate()
    timer = threading.Timer(0.1, signal.raise_signal, (signal.SIGINT,))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            native.Zellmar_V2_Percentage(*LONG, "u", True)
    finally:
        timer.cancel()
    after = random.getstate()
    assert after != start
    # The state must be the seeded one advanced by whole outputs: find its twist, then its position.
    words, position = after[1][:624], after[1][624]
    random.setstate(start)
    for _ in range(1_000_000):
        state = random.getstate()[1]
        if state[:624] == words:
            break
        advance(random, 624 - state[624] + 1)  # just past the next twist
    else:
        pytest.fail("the state after the interrupt is no continuation of the seeded generator")
    advance(random, position - random.getstate()[1][624])
    assert random.getstate() == after
