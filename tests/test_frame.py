"""The module as the host sees it: import, namespace, call rules, failures."""

import inspect
import os
import pathlib
import subprocess
import sys
import textwrap
import traceback

import pytest

from fakes import DELETED, PARAMETERS, swapped

ROOT = pathlib.Path(__file__).resolve().parent.parent

def test_namespace_is_bound_in_order(native):
    import datetime
    import json
    import random
    import time

    names = [n for n in vars(native) if not n.startswith("__")]
    assert names == ["Velotto", "time", "random", "Live_Graph", "os", "json", "datetime", *PARAMETERS]
    assert native.time is time and native.random is random and native.json is json
    assert native.os is os and native.datetime is datetime.datetime


@pytest.mark.parametrize("name", PARAMETERS)
def test_signatures_and_owner(native, name):
    function = getattr(native, name)
    assert list(inspect.signature(function).parameters) == PARAMETERS[name]
    assert function.__self__ is native


def test_keywords_in_any_order_reach_the_simulator(native, monkeypatch):
    calls = []
    monkeypatch.setattr(native, "Zellmar_V2_Simulator", lambda *a: calls.append(a) or "yes")
    kwargs = dict(quiet=True, username="u", max_loss=50, goal=10, initial_balance=100, base_unit=1)
    assert native.Zellmar_V2_Percentage(**kwargs) == 100.0
    assert set(calls) == {(1, 100, 10, 50)}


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


def test_a_deleted_name_fails_as_in_a_def(native):
    with swapped(native, random=DELETED), pytest.raises(NameError, match="name 'random' is not defined"):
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


