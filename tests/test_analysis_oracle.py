"""Offline analysis: the simulator, the estimate and the base-unit search.

The rules are checked on both renderings with scripted draws; on seeded runs the
native module must give the plain rendering's results and leave the shared
generator in the same state, on its own fast path and through a substitute.
"""

import contextlib
import random
import traceback
from decimal import Decimal
from fractions import Fraction

import pytest

from fakes import AWKWARD_SESSIONS, CASINO, CURRENCY, DELETED, TABLE, Host, Script, ScriptedRandom, swapped

WAIT_ESTIMATE = "Please wait while calculating the probability ...\n"
WAIT_SEARCH = "Please wait while calculating the optimal base unit ...\n"


class SubclassedRandom(random.Random):
    pass


# --- the rules, on both renderings -------------------------------------------------------------

@pytest.mark.parametrize("params, draws, verdict, used", [
    ((1, 100, 10, 50), [0] * 9, "no", 8),
    ((1, 100, 10, 50), [0, 17, 5, 0, 2, 2, 2, 2], "yes", 8),
    ((1, 100, 10, 50), [0, 5, 0, 5, 5, 5, 5, 5, 5], "yes", 9),
    ((0.125, 100, 1, 50), [5] * 5, "yes", 4),
    ((1, 100, 0, 50), [], "yes", 0),
    ((1, 100, -5, 50), [], "yes", 0),
    ((1, 100, 10, 5), [], "no", 0),
    ((1, 100.004, 0.004, 50), [], "yes", 0),
    ((1, 100, 10, 6), [0, 0], "no", 1),
], ids=["losses-stop-at-floor", "worked-example", "back-to-high-resets-level", "per-corner-rounding",
        "goal-0", "goal-negative", "max-loss-below-first-stake", "amounts-rounded-first", "floor-exact"])
def test_simulated_session(strategy, monkeypatch, params, draws, verdict, used):
    scripted = ScriptedRandom(draws)
    monkeypatch.setattr(strategy, "random", scripted)
    assert strategy.Zellmar_V2_Simulator(*params) == verdict
    assert scripted.calls == [(0, 36)] * used


@pytest.mark.parametrize("function, args", [
    ("Zellmar_V2_Simulator", (0, 100, 10, 50)),
    ("Zellmar_V2_Simulator", (0.0008, 100, 10, 50)),
    ("Zellmar_V2_Simulator", (-1, 100, 10, 50)),
    ("Zellmar_V2_Percentage", (0.0008, 100, 10, 50, "u", False)),
], ids=["zero", "rounds-to-zero", "negative", "estimate"])
def test_stake_below_a_cent_is_refused(strategy, monkeypatch, capsys, function, args):
    monkeypatch.setattr(strategy, "random", ScriptedRandom([]))
    with pytest.raises(ValueError):
        getattr(strategy, function)(*args)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("args, error", [
    (("1", 100, 10, 50), TypeError),
    ((1, None, 10, 50), TypeError),
    ((1, 100, 1j, 50), TypeError),
    ((1, 100, 10, b"50"), TypeError),
    ((10 ** 400, 100, 10, 50), OverflowError),
    ((10 ** 400, "100", 10, 50), OverflowError),
    ((1, 100, 10 ** 400, "50"), TypeError),
    ((1, 100, "10", 10 ** 400), OverflowError),
], ids=["text", "none", "complex", "bytes", "huge", "base-unit-first", "max-loss-before-goal",
        "max-loss-before-goal-2"])
def test_amount_errors(strategy, args, error):
    with pytest.raises(error):
        strategy.Zellmar_V2_Simulator(*args)


def test_number_like_amounts_are_accepted(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "random", ScriptedRandom([5] * 4))
    assert strategy.Zellmar_V2_Simulator(Fraction(1, 4), Decimal("100.25"), True, 50) == "yes"


@pytest.mark.parametrize("verdicts, estimate", [
    (["yes"] * 649 + ["no"] * 351, 64.9),
    (["yes"] * 1000, 100.0),
    (["no"] * 1000, 0.0),
    (["yes", "YES", True, 1, "yes "] * 200, 20.0),
    (["yes"] * 333 + [None] * 667, 33.3),
], ids=["649-of-1000", "all", "none", "only-the-text-yes-counts", "thirds"])
def test_estimate_counts_yes_verdicts(strategy, monkeypatch, verdicts, estimate):
    simulator = Script(*verdicts)
    monkeypatch.setattr(strategy, "Zellmar_V2_Simulator", simulator)
    base_unit = 0.5
    assert strategy.Zellmar_V2_Percentage(base_unit, 100, 10, 50, "who", True) == estimate
    assert simulator.calls == [(0.5, 100, 10, 50)] * 1000
    assert all(call[0] is base_unit for call in simulator.calls)


@pytest.mark.parametrize("quiet, out", [(False, WAIT_ESTIMATE), (0, WAIT_ESTIMATE), (True, ""), ("yes", "")])
def test_estimate_waiting_text(strategy, monkeypatch, capsys, quiet, out):
    monkeypatch.setattr(strategy, "Zellmar_V2_Simulator", lambda *args: "no")
    assert strategy.Zellmar_V2_Percentage(1, 100, 10, 50, "", quiet) == 0.0
    assert capsys.readouterr().out == out


@pytest.mark.parametrize("params, estimate", [
    ((1, 100, 10, 5), 0.0),
    ((1, 100, 0, 50), 100.0),
    ((1, 100, -3, 50), 100.0),
], ids=["no-first-stake", "goal-0", "goal-negative"])
def test_estimate_without_spins(strategy, params, estimate):
    state = random.getstate()
    assert strategy.Zellmar_V2_Percentage(*params, "u", True) == estimate
    assert random.getstate() == state


@pytest.fixture
def estimates(strategy, monkeypatch):
    """Replaces the estimate with a table of answers per base unit, recording its calls."""
    calls = []
    answers = {}

    def estimate(*args):
        calls.append(args)
        return answers[args[0]]

    monkeypatch.setattr(strategy, "Zellmar_V2_Percentage", estimate)
    return answers, calls


@pytest.mark.parametrize("units, answers, expected", [
    ([0.5, 1, 2.5], {0.5: 40.0, 1: 55.5, 2.5: 55.5}, (1, 55.5)),
    ([1, 2], {1: 0.0, 2: 0.0}, (1, 0.0)),
    ([60, 1], {1: 0.0}, (60, 0.0)),
    ([60, 70], {}, (60, 0.0)),
    ([10, 10.01], {10: 12.5}, (10, 12.5)),
    ((5, 2.5), {5: 30.1, 2.5: 30.2}, (2.5, 30.2)),
], ids=["tie-first-wins", "all-zero", "inadmissible-first-wins-zero-tie", "none-admissible",
        "equal-to-goal-admissible", "tuple-of-units"])
def test_search_picks_first_best(strategy, host, estimates, capsys, units, answers, expected):
    answer_table, calls = estimates
    answer_table.update(answers)
    host.script(get_base_units=units)
    result = strategy.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50, "who")
    assert result == expected and type(result) is tuple
    assert result[0] is units[list(units).index(expected[0])]
    assert host.log.of("get_base_units") == [("get_base_units", (CASINO, TABLE, CURRENCY), {})]
    assert calls == [(unit, 100, 10, 50, "who", True) for unit in units if unit in answers]
    assert capsys.readouterr().out == WAIT_SEARCH


@pytest.mark.parametrize("limits, admissible", [
    ((100, 10, 50), [True, True, True]),
    ((9.99, 10, 50), [True, True, False]),
    ((100, 9.99, 50), [True, True, False]),
    ((100, 10, 9.99), [True, True, False]),
], ids=["all-within", "initial-balance", "goal", "max-loss"])
def test_search_admissibility_is_inclusive(strategy, host, estimates, limits, admissible):
    answer_table, calls = estimates
    answer_table.update({1: 1.0, 5: 1.0, 10: 1.0})
    host.script(get_base_units=[1, 5, 10])
    initial_balance, goal, max_loss = limits
    strategy.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, initial_balance, goal, max_loss, "u")
    assert [call[0] for call in calls] == [u for u, ok in zip([1, 5, 10], admissible, strict=True) if ok]


@pytest.mark.parametrize("units, error", [([], ValueError), (None, TypeError), ([0.0008], ValueError)],
                         ids=["empty", "not-iterable", "stake-below-a-cent"])
def test_search_failures(strategy, host, capsys, units, error):
    host.script(get_base_units=units)
    with pytest.raises(error):
        strategy.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50, "u")
    assert capsys.readouterr().out == WAIT_SEARCH


def test_search_host_failure_propagates(strategy, host):
    boom = LookupError("no chips")
    host.script(get_base_units=boom)
    with pytest.raises(LookupError) as excinfo:
        strategy.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50, "u")
    assert excinfo.value is boom


# --- native against plain, same seeds ----------------------------------------------------------

SESSIONS = [
    pytest.param((1, 100, 10, 50), id="integers"),
    *AWKWARD_SESSIONS,
    pytest.param((0.0017, 1, 0.05, 0.5), id="one-cent-stake"),
    pytest.param((1, 100, 0, 50), id="goal-0"),
    pytest.param((1, 100, -5, 50), id="goal-negative"),
    pytest.param((1, 100, 10, 5), id="max-loss-below-first-stake"),
    pytest.param((Fraction(1, 4), Decimal("100.25"), True, 50), id="number-likes"),
    pytest.param((0.1, 1000, 200, 800), id="long"),
]
SEEDS = [0, 7, 20250201]


def seeded(seed, run):
    random.seed(seed)
    result = run()
    return result, random.getstate()


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("params", SESSIONS)
def test_simulator_agrees(native, plain, params, seed):
    def sessions(module):
        return lambda: [module.Zellmar_V2_Simulator(*params) for _ in range(40)]
    assert seeded(seed, sessions(native)) == seeded(seed, sessions(plain))


@pytest.mark.parametrize("params", SESSIONS)
def test_estimate_agrees(native, plain, params, capsys):
    def estimate(module):
        return lambda: module.Zellmar_V2_Percentage(*params, "who", False)
    assert seeded(11, estimate(native)) == seeded(11, estimate(plain))
    out = capsys.readouterr().out
    assert out == WAIT_ESTIMATE * 2


def test_consecutive_calls_continue_the_shared_generator(native, plain):
    random.seed(5)
    mixed = [native.Zellmar_V2_Simulator(1, 100, 10, 50), plain.Zellmar_V2_Simulator(1, 100, 10, 50),
             native.Zellmar_V2_Percentage(1, 100, 10, 50, "u", True), random.random()]
    random.seed(5)
    alone = [plain.Zellmar_V2_Simulator(1, 100, 10, 50), plain.Zellmar_V2_Simulator(1, 100, 10, 50),
             plain.Zellmar_V2_Percentage(1, 100, 10, 50, "u", True), random.random()]
    assert mixed == alone


@pytest.mark.parametrize("params", [SESSIONS[0], SESSIONS[1], SESSIONS[2], SESSIONS[5]])
def test_substitute_generator_agrees(native, plain, monkeypatch, params):
    shared = random.getstate()
    outcomes = []
    for module in (native, plain):
        substitute = SubclassedRandom(3)
        monkeypatch.setattr(module, "random", substitute)
        verdicts = [module.Zellmar_V2_Simulator(*params) for _ in range(30)]
        outcomes.append((verdicts, module.Zellmar_V2_Percentage(*params, "u", True), substitute.getstate()))
    assert outcomes[0] == outcomes[1]
    # The shared generator is not the one drawn from.
    assert random.getstate() == shared


def test_scripted_substitute_sees_the_same_draws(native, plain, monkeypatch):
    numbers = [random.Random(9).randrange(37) for _ in range(20000)]
    seen = []
    for module in (native, plain):
        scripted = ScriptedRandom(numbers)
        monkeypatch.setattr(module, "random", scripted)
        verdicts = [module.Zellmar_V2_Simulator(0.5, 100, 10, 50) for _ in range(100)]
        seen.append((verdicts, len(scripted.calls)))
    assert seen[0] == seen[1]


def test_patched_randint_is_honoured(native, plain, monkeypatch):
    real = random.randint
    seen = []
    for module in (native, plain):
        calls = []

        def counting(a, b, calls=calls):
            calls.append((a, b))
            return real(a, b)

        monkeypatch.setattr(random, "randint", counting)
        seen.append(seeded(4, lambda module=module: [module.Zellmar_V2_Simulator(1, 100, 10, 50) for _ in range(30)])
                    + (len(calls),))
        monkeypatch.setattr(random, "randint", real)
    assert seen[0] == seen[1]


@pytest.mark.parametrize("units, limits", [
    ([0.1, 0.5, 1, 2.5, 60], (100, 10, 50)),
    ([1, 1.0, 2], (100, 10, 50)),
    ([0.25, 0.125, 5], (50.005, 7.5, 20)),
    ([60, 70], (100, 10, 50)),
], ids=["mixed", "equal-units", "fractional-limits", "none-admissible"])
def test_search_agrees(native, plain, monkeypatch, capsys, units, limits):
    outcomes = []
    for module in (native, plain):
        host = Host(module, monkeypatch)
        host.script(get_base_units=units)
        search = module.Zellmar_V2_Optimal_Base_Unit
        outcomes.append(seeded(21, lambda search=search: search(CASINO, TABLE, CURRENCY, *limits, "u"))
                        + (capsys.readouterr().out, host.log))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][2] == WAIT_SEARCH


CALLABLES = ("Zellmar_V2_Simulator", "Zellmar_V2_Percentage", "Zellmar_V2_Optimal_Base_Unit")


def failure(module, monkeypatch, call, substitute):
    """The error of `call(module)` and the module's callables on its traceback, outermost first."""
    if substitute == "failing":
        # A substitute generator whose third draw raises.
        monkeypatch.setattr(module, "random", ScriptedRandom([0, 0, LookupError("no more numbers")]))
    with pytest.raises(Exception) as excinfo, swapped(module, random=DELETED) if substitute == "deleted" else \
            contextlib.nullcontext():
        call(module)
    names = [entry.name.removeprefix("Zellmar_V2.") for entry in traceback.extract_tb(excinfo.tb)]
    return type(excinfo.value), str(excinfo.value), [name for name in names if name in CALLABLES]


@pytest.mark.parametrize("call, substitute", [
    (lambda m: m.Zellmar_V2_Percentage(1.0, 10 ** 400, 0.0, 27.015, "", True), None),
    (lambda m: m.Zellmar_V2_Percentage(1, 100, 10, "50", "", True), None),
    (lambda m: m.Zellmar_V2_Percentage(1, 100, 10, 50, "", True), "failing"),
    (lambda m: m.Zellmar_V2_Percentage(1, 100, 10, 50, "", True), "deleted"),
    (lambda m: m.Zellmar_V2_Simulator(1, 100, 10, 50), "failing"),
    (lambda m: m.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50, "u"), "failing"),
    (lambda m: m.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, "50", "u"), None),
], ids=["huge-balance", "text-max-loss", "substitute-raises", "random-deleted", "simulator-alone",
        "search-substitute-raises", "search-text-max-loss"])
def test_a_failing_session_shows_the_calls_of_the_interpreter(native, plain, monkeypatch, capsys, call, substitute):
    outcomes = []
    for module in (native, plain):
        Host(module, monkeypatch).script(get_base_units=[1, 2])
        outcomes.append(failure(module, monkeypatch, call, substitute))
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("call, answer", [
    (lambda m: m.Zellmar_V2_Percentage(1, 100, 0, 50, "u", True), 100.0),
    (lambda m: m.Zellmar_V2_Percentage(1, 100, 10, 5, "u", True), 0.0),
    (lambda m: m.Zellmar_V2_Simulator(1, 100, 10, 5), "no"),
], ids=["goal-0", "no-first-stake", "simulator"])
def test_sessions_without_spins_never_look_random_up(strategy, call, answer):
    with swapped(strategy, random=DELETED):
        assert call(strategy) == answer
