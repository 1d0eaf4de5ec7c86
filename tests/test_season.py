"""The season's walk against a dynamic programme over the bankroll written from the session's law,
and against seasons played session by session on the native loop."""

import math
import os
import random
import signal
import sys
import threading

import pytest

import zellmar_analysis as za
from zellmar_analysis import _exact
from zellmar_analysis._estimate import wilson

LEVELS = (0.05, 0.25, 0.5, 0.75, 0.95)


def programme(base_unit, bankroll, goal, max_loss, sessions, seconds_per_spin=25, **extra):
    """The season by brute force: each bankroll's session solved from that bankroll itself (no shared
    law), the state being (bankroll, lowest so far), nothing pruned."""
    cents = round(bankroll * 100)
    fund = round(max_loss * 100)
    laws = {}

    def law(b):
        if b not in laws:
            r = za.exact(base_unit, b / 100, goal, max_loss, **extra)
            laws[b] = ([(round(x * 100), p) for x, p in r.final_balance.items()],
                       r.expected_minutes(seconds_per_spin))
        return laws[b]

    states = {(cents, cents): 1.0}
    ended = {}
    played = minutes = early = 0.0
    by_session = [quantiles({cents: 1.0})]
    for _ in range(sessions):
        step = {}
        for (b, low), p in states.items():
            finals, mins = law(b)
            played += p
            minutes += p * mins
            for x, q in finals:
                key = (x, min(low, x))
                if x < fund:
                    ended[key] = ended.get(key, 0.0) + p * q
                else:
                    step[key] = step.get(key, 0.0) + p * q
        states = step
        early = sum(ended.values()) if _ < sessions - 1 else early
        by_session.append(quantiles(marginal(states) | {}, marginal(ended)))
    both = dict(ended)
    for k, p in states.items():
        both[k] = both.get(k, 0.0) + p
    final = marginal(both)
    return {
        "final": final,
        "p_ahead": sum(p for b, p in final.items() if b > cents),
        "p_ends_early": early,
        "expected_sessions": played,
        "expected_bankroll": sum(b * p for b, p in final.items()) / 100,
        "lowest": {cents * k // 10: sum(p for (_, low), p in both.items() if low <= cents * k // 10)
                   for k in range(9, 0, -1)},
        "by_session": by_session,
        "hours": minutes / 60,
    }


def marginal(states):
    out = {}
    for (b, _), p in states.items():
        out[b] = out.get(b, 0.0) + p
    return out


def quantiles(*laws):
    merged = {}
    for law in laws:
        for b, p in law.items():
            merged[b] = merged.get(b, 0.0) + p
    out, cum, it = [], 0.0, iter(sorted(merged.items()))
    for level in LEVELS:
        while cum < level:
            b, p = next(it)
            cum += p
            last = b
        out.append(last)
    return tuple(c / 100 for c in out)


# (base_unit, bankroll, goal, max_loss, sessions)
SEASONS = {
    "whole-units": (1, 100, 10, 50, 8),
    "often-ends-early": (1, 60, 10, 50, 10),
    "half-unit-odd-cents": (0.5, 73.5, 10.5, 31, 6),
    "floors-move-by-a-cent": (0.1, 10.7, 2.3, 8.1, 5),
    "one-class-more": (0.1, 12.3, 2.1, 9.7, 6),
}


def _agrees(s, want):
    tol = 1e-9 + s.truncated_mass
    final = {round(b * 100): p for b, p in s.final_law.items()}
    assert set(final) <= set(want["final"])
    for b, p in want["final"].items():
        assert final.get(b, 0.0) == pytest.approx(p, abs=tol)
    for name in ("p_ahead", "p_ends_early", "expected_sessions"):
        assert getattr(s, name) == pytest.approx(want[name], abs=tol), name
    assert s.expected_bankroll == pytest.approx(want["expected_bankroll"], abs=1e-9 * s.bankroll)
    assert s.expected_hours == pytest.approx(want["hours"], rel=1e-9)
    assert {round(x * 100): p for x, p in s.lowest_law.items()} == pytest.approx(want["lowest"], abs=tol)
    assert s.p_half == pytest.approx(want["lowest"][round(s.bankroll * 100) // 2], abs=tol)
    assert list(s.quantiles_by_session) == want["by_session"]
    assert tuple(s.quantiles.values()) == want["by_session"][-1]


@pytest.mark.parametrize("args", SEASONS.values(), ids=SEASONS.keys())
def test_the_walk_agrees_with_a_programme_over_the_bankroll(args):
    *settings, sessions = args
    _agrees(za.season(*settings, sessions=sessions, seconds_per_spin=25), programme(*settings, sessions))


@pytest.mark.parametrize("args, limit", [
    pytest.param((1, 100, 10, 50, 8), 4, id="whole-units"),
    pytest.param((1, 60, 10, 50, 10), 3, id="often-ends-early"),
])
def test_the_walk_agrees_at_a_corner_limit(args, limit):
    *settings, sessions = args
    s = za.season(*settings, sessions=sessions, seconds_per_spin=25, corner_limit=limit)
    _agrees(s, programme(*settings, sessions, corner_limit=limit))


def test_several_session_laws_meet_in_one_season():
    # At these amounts the floors found in doubles move by a cent for many bankrolls, onto another
    # balance the session can hold: the walk solves each such ladder apart.
    base_unit, bankroll, goal, max_loss = 0.1, 10.7, 2.3, 8.1
    shapes = {tuple(_exact.walk_shape(base_unit, bankroll + k * 0.3, goal, max_loss)) for k in range(40)}
    assert len(shapes) > 1


@pytest.mark.parametrize("args", [
    pytest.param((1, 100, 10, 50, 100), id="whole-units"),
    pytest.param((0.5, 500, 100, 300, 40), id="half-unit"),
    pytest.param((1, 60, 10, 50, 30), id="often-ends-early"),
])
def test_wald_identity(args):
    *settings, sessions = args
    s = za.season(*settings, sessions=sessions)
    profit = za.exact(*settings).expected_profit
    # Mass not followed moves the mean by at most its share of the largest bankroll held.
    tol = 1e-9 + s.truncated_mass * max(s.final_law)
    assert s.expected_bankroll == pytest.approx(s.bankroll + profit * s.expected_sessions, abs=tol)


def seasons_played(base_unit, bankroll, goal, max_loss, sessions, seasons, seed):
    state = random.Random(seed).getstate()[1]
    runs = []
    for _ in range(seasons):
        bankrolls, state = _exact.play_season(base_unit, bankroll, goal, max_loss, sessions, state)
        runs.append(bankrolls)
    return runs


@pytest.mark.parametrize("args, seasons", [
    pytest.param((1, 100, 10, 50, 20), 20000, id="whole-units"),
    pytest.param((0.1, 100, 10, 50, 5), 3000, id="tenth"),
])
def test_seasons_played_on_the_native_loop_agree(args, seasons):
    *settings, sessions = args
    s = za.season(*settings, sessions=sessions)
    runs = seasons_played(*settings, sessions, seasons, seed=20270102)
    start = round(s.bankroll * 100)
    events = {
        "p_ahead": sum(r[-1] > start for r in runs),
        "p_ends_early": sum(len(r) <= sessions for r in runs),
        "p_half": sum(min(r) <= start // 2 for r in runs),
    }
    for name, hits in events.items():
        low, high = wilson(hits, seasons, z=4)
        assert low <= getattr(s, name) <= high, name
    finals = [r[-1] / 100 for r in runs]
    mean = sum(finals) / seasons
    sd = math.sqrt(sum((x - mean) ** 2 for x in finals) / (seasons - 1))
    assert abs(mean - s.expected_bankroll) <= 4 * sd / math.sqrt(seasons)
    played = sum(len(r) - 1 for r in runs) / seasons
    assert played == pytest.approx(s.expected_sessions, rel=0.05)


@pytest.mark.parametrize("args, risk", [
    pytest.param((1, 10, 50, 20), 0.5, id="whole-units"),
    pytest.param((1, 10, 50, 10), 0.05, id="small-risk"),
    pytest.param((0.5, 10.5, 31, 6), 0.2, id="half-unit"),
])
def test_season_bankroll_is_the_least_that_meets_the_risk(args, risk):
    *settings, sessions = args
    need = za.season_bankroll(*settings, sessions=sessions, risk=risk)
    assert za.season(settings[0], need, *settings[1:], sessions=sessions).p_ends_early <= risk
    less = round(need - 0.01, 2)
    if less >= settings[2]:
        assert za.season(settings[0], less, *settings[1:], sessions=sessions).p_ends_early > risk


BAD = [
    pytest.param(dict(bankroll=40), ValueError, "cannot fund one session", id="below-the-loss-limit"),
    pytest.param(dict(sessions=0), ValueError, "not positive", id="no-session"),
    pytest.param(dict(sessions=10**6), ValueError, "at most 100,000", id="too-many-sessions"),
    pytest.param(dict(sessions=2.5), TypeError, "whole number", id="sessions-not-whole"),
    pytest.param(dict(sessions=True), TypeError, "bool", id="sessions-bool"),
    pytest.param(dict(bankroll="100"), TypeError, "must be a number", id="bankroll-text"),
    pytest.param(dict(bankroll=float("nan")), ValueError, "not a finite amount", id="bankroll-nan"),
    pytest.param(dict(base_unit=0.0001), ValueError, "at least 0.01", id="stake-below-a-cent"),
    pytest.param(dict(goal=-1), ValueError, "negative", id="goal-negative"),
    pytest.param(dict(seconds_per_spin=-1), ValueError, "negative", id="seconds-negative"),
    pytest.param(dict(threads=0), ValueError, "not from 1", id="threads-zero"),
]


@pytest.mark.parametrize("change, error, words", BAD)
def test_careless_settings_are_refused(change, error, words):
    args = dict(base_unit=1, bankroll=100, goal=10, max_loss=50, sessions=10) | change
    with pytest.raises(error, match=words):
        za.season(**args)


@pytest.mark.parametrize("risk, words", [
    (0, "strictly between 0 and 1"), (1, "strictly between 0 and 1"), (-0.1, "strictly between 0 and 1"),
    (1.5, "strictly between 0 and 1"), (float("nan"), "not a finite"),
])
def test_a_risk_outside_zero_to_one_is_refused(risk, words):
    with pytest.raises(ValueError, match=words):
        za.season_bankroll(1, 10, 50, sessions=10, risk=risk)


GOOD_CLASSES = [([1], [(100, 0.5), (-100, 0.5)])]
HOSTILE_WALKS = {
    "classes-not-a-sequence": (dict(classes=3), TypeError),
    "class-not-a-pair": (dict(classes=[(1, 2, 3)]), TypeError),
    "shape-of-text": (dict(classes=[(["a"], [])]), TypeError),
    "profit-not-a-pair": (dict(classes=[([1], [1])]), TypeError),
    "probability-text": (dict(classes=[([1], [(1, "p")])]), TypeError),
    "cents-too-large": (dict(classes=[([1], [(2**70, 0.5)])]), OverflowError),
    "lows-not-a-sequence": (dict(lows=None), TypeError),
    "levels-of-text": (dict(levels=["x"]), TypeError),
    "sessions-negative": (dict(sessions=-1), ValueError),
    "threads-zero": (dict(threads=0), ValueError),
}


@pytest.mark.parametrize("change, error", HOSTILE_WALKS.values(), ids=HOSTILE_WALKS.keys())
def test_the_native_walk_refuses_hostile_values(change, error):
    args = dict(base_unit=1, bankroll=100, goal=10, max_loss=50, classes=GOOD_CLASSES, sessions=3, lows=[50],
                levels=[0.5], threads=1, progress=None) | change
    with pytest.raises(error):
        _exact.walk(**args)


class Emptying:
    """A whole number that empties the list it stands in when read."""

    def __init__(self, value, seq=None):
        self.value, self.seq = value, seq

    def __index__(self):
        if self.seq is not None:
            self.seq.clear()
        return self.value


def _emptying(values):
    """`values` as Emptying numbers in a list that the first of them empties."""
    seq = []
    seq.extend(Emptying(v, seq if k == 0 else None) for k, v in enumerate(values))
    return seq


LOWS = [50] + [60 + k for k in range(200)]
SHAPE = [1] + [2] * 200
EMPTIED_LISTS = {
    "lows": (lambda: dict(lows=_emptying(LOWS)), dict(lows=LOWS)),
    "a shape": (lambda: dict(classes=[(_emptying(SHAPE), GOOD_CLASSES[0][1])]),
                dict(classes=[(SHAPE, GOOD_CLASSES[0][1])])),
}


@pytest.mark.parametrize("hostile, plain", EMPTIED_LISTS.values(), ids=EMPTIED_LISTS.keys())
def test_a_list_emptied_while_it_is_read_is_read_as_it_was(hostile, plain):
    # The walk reads its own copy of the list: no item is touched after it is freed.
    args = dict(base_unit=1, bankroll=100, goal=10, max_loss=50, classes=GOOD_CLASSES, sessions=3, lows=[50],
                levels=[0.5], threads=1, progress=None)
    assert _exact.walk(**args | hostile()) == _exact.walk(**args | plain)


def test_the_walk_is_the_same_on_any_number_of_threads():
    # Wide enough (thousands of bankrolls, a thousand profits) that each session is split.
    one = za.season(0.1, 1000, 200, 800, sessions=10, threads=1)
    assert one.support > 5000
    assert za.season(0.1, 1000, 200, 800, sessions=10, threads=7).to_dict() == one.to_dict()


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is raised as SIGINT, which Windows lacks")
def test_ctrl_c_stops_a_long_walk():
    # Pressed once the walk reports (its session laws solved), so that it lands in the walk itself.
    timers = []

    def walking(share):
        if not timers:
            timers.append(threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)))
            timers[0].start()

    try:
        with pytest.raises(KeyboardInterrupt):
            # Long enough (seconds, uninterrupted) that the press lands in the walk on a loaded machine too.
            za.season(0.1, 1000, 200, 800, sessions=50_000, progress=walking)
    finally:
        for t in timers:
            t.cancel()


ODD_VALUES = {
    "none": None, "text": "100", "object": object(), "inf": float("inf"), "huge-int": 10**400,
    "complex": 1j, "list": [100], "bool": True, "negative": -5,
}


@pytest.mark.parametrize("name", ["base_unit", "bankroll", "goal", "max_loss", "sessions", "corner_limit",
                                  "seconds_per_spin", "scan_count", "threads"])
@pytest.mark.parametrize("value", ODD_VALUES.values(), ids=ODD_VALUES.keys())
def test_any_value_gives_a_result_or_a_clear_error(name, value):
    args = dict(base_unit=1, bankroll=100, goal=10, max_loss=50, sessions=3) | {name: value}
    try:
        s = za.season(**args)
    except (TypeError, ValueError) as exc:
        assert str(exc)
    else:
        assert 0 <= s.p_ends_early <= 1


@pytest.mark.parametrize("args", [
    pytest.param((1, 100, 10, 50), id="whole-units"),
    pytest.param((0.1, 10.7, 2.3, 8.1), id="floors-move-by-a-cent"),
    pytest.param((0.1, 1000, 200, 800), id="long-ladder"),
    pytest.param((0.07, 30.17, 5.03, 20.11), id="odd-amounts"),
])
def test_a_shape_is_the_start_s_own_ladder_less_the_start(args):
    # The walk finds each start's floors without building its ladder; the ladder is the reference.
    base_unit, bankroll, goal, max_loss = args
    for k in range(0, 400, 7):
        start = round(bankroll * 100) + k
        ladder = _exact.ladder(base_unit, start / 100, goal, max_loss, None)
        step, at = ladder["step"], ladder["start"]

        def on_lattice(line, step=step, at=at):
            return -((at - line) // step) * step

        want = [step, on_lattice(ladder["goal"])]
        for stake, payout, floor in ladder["rungs"]:
            want += [stake, payout, on_lattice(floor)]
        assert _exact.walk_shape(base_unit, start / 100, goal, max_loss) == want, start
