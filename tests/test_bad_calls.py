"""Every callable of Zellmar_V2, Add_strategy_Zellmar_V2 and zellmar_analysis._exact
refuses a bad call with the TypeError that a def of the same signature raises: the
same text, no traceback entry of the callable (a def refuses its arguments before
its frame exists), and nothing done."""

import importlib
import traceback

import pytest

from fakes import PARAMETERS, Host

INSERTION = ["file_path", "code_to_add", "target_line"]
REMOVAL = ["file_path", "start_markers"]
SESSION = ["base_unit", "initial_balance", "goal", "max_loss"]

# module: (renderings, {callable: parameters})
SIGNATURES = {
    "Zellmar_V2": (("native", "plain"), PARAMETERS),
    "Add_strategy_Zellmar_V2": (("native", "plain"), {
        "add_code_after_line": INSERTION,
        "add_code_after_two_lines": INSERTION,
        "add_code_after_three_lines": INSERTION,
        "delete_blocks_from_html_file": REMOVAL,
        "delete_blocks_from_js_file": REMOVAL,
    }),
    "zellmar_analysis._exact": (("native",), {
        "solve": [*SESSION, "balance", "level", "last_balance", "corner_limit", "threads", "kernel", "progress"],
        "solve_cells": ["cells", "corner_limit", "threads", "kernel", "progress"],
        "forecast": [*SESSION, "balance", "level", "last_balance", "corner_limit", "workers"],
        "ladder": [*SESSION, "corner_limit"],
        "stake": ["base_unit", "level"],
        "flat": [*SESSION, "corner_limit"],
        "play": [*SESSION, "sessions", "state", "corner_limit"],
        "walk_shape": SESSION,
        "walk": ["base_unit", "bankroll", "goal", "max_loss", "classes", "sessions", "lows", "levels", "threads",
                 "progress"],
        "play_season": ["base_unit", "bankroll", "goal", "max_loss", "sessions", "state"],
    }),
}

# Each shape of bad call, as (positional arguments, keyword arguments) for a parameter list.
BAD_CALLS = {
    "no-arguments": lambda names: ((), {}),
    "only-the-first": lambda names: ((1,), {}),
    "only-the-first-two": lambda names: ((1, 1), {}),
    "one-too-many": lambda names: ((1,) * (len(names) + 1), {}),
    "last-missing": lambda names: ((1,) * (len(names) - 1), {}),
    "first-by-keyword-only": lambda names: ((), {names[0]: 1}),
    "first-two-by-keyword-only": lambda names: ((), dict.fromkeys(names[:2], 1)),
    "unknown-keyword": lambda names: ((1,) * len(names), {"path": 2}),
    "keyword-and-unknown": lambda names: ((), {names[0]: 1, "path": 2}),
    "unknown-keyword-and-missing": lambda names: ((1, 1), {"path": 2}),
    "given-twice": lambda names: ((1,) * len(names), {names[0]: 1}),
    "first-twice-and-missing": lambda names: ((1,), {names[0]: 1}),
    "third-twice": lambda names: ((1,) * min(4, len(names)), {names[min(2, len(names) - 1)]: 1}),
    "last-given-twice": lambda names: ((1,) * len(names), {names[-1]: 1}),
    "too-many-and-keyword": lambda names: ((1,) * (len(names) + 2), {names[-1]: 1}),
}


def same_signature_def(name, names):
    namespace = {}
    exec(f"def {name}({', '.join(names)}):\n    pass", namespace)
    return namespace[name]


def rejection(function, args, kwargs):
    """The TypeError text of a call and the names of the traceback entries below
    this frame, or None when the call is accepted."""
    try:
        function(*args, **kwargs)
    except TypeError as exc:
        return str(exc), [entry.name for entry in traceback.extract_tb(exc.__traceback__)[1:]]
    return None


def def_error(name, names, shape):
    return rejection(same_signature_def(name, names), *BAD_CALLS[shape](names))


CASES = [pytest.param((module, rendering), names, name, shape, id=f"{module}-{rendering}-{name}-{shape}")
         for module, (renderings, callables) in SIGNATURES.items()
         for rendering in renderings
         for name, names in callables.items()
         for shape in BAD_CALLS if def_error(name, names, shape)]


@pytest.fixture
def loaded(request, monkeypatch):
    """The module under test, and a check that the call did nothing: for the
    strategy, no host call."""
    module, rendering = request.param
    if module == "Zellmar_V2":
        strategy = importlib.import_module("Zellmar_V2" if rendering == "native" else "zellmar_plain")
        host = Host(strategy, monkeypatch)
        return strategy, lambda: host.log == []
    if module == "Add_strategy_Zellmar_V2":
        return request.getfixturevalue(f"{rendering}_installer"), lambda: True
    return importlib.import_module(module), lambda: True


@pytest.mark.parametrize("loaded, names, name, shape", CASES, indirect=["loaded"])
def test_bad_call_is_rejected_like_a_def(loaded, capsys, names, name, shape):
    module, nothing_done = loaded
    assert rejection(getattr(module, name), *BAD_CALLS[shape](names)) == def_error(name, names, shape)
    assert nothing_done()
    assert capsys.readouterr().out == ""
