"""The exact chain: known answers, its own bookkeeping, a spin-by-spin brute
force over the simulator's double-precision rules, and the rational pass."""

import gc
import math
import traceback
import weakref
from fractions import Fraction

import pytest

import zellmar_analysis as za
from oracles import assert_agrees, brute_force, live_like
from zellmar_analysis import _exact


@pytest.mark.parametrize(
    "args, expected",
    [
        pytest.param((5, 100, 10, 50), Fraction(24, 37), id="one-spin-decides"),
        pytest.param((1, 100, 0, 50), Fraction(1), id="goal-zero"),
        pytest.param((1, 100, 10, 5), Fraction(0), id="max-loss-below-first-stake"),
        pytest.param((1, 100, 0, 5), Fraction(1), id="goal-zero-and-no-room"),
        pytest.param((1, 100.004, 10, 50), None, id="balance-rounded-like-the-simulator"),
    ],
)
def test_known_answers(args, expected):
    r = za.exact(*args)
    if expected is None:  # 100.004 plays as 100.00
        expected = za.exact(1, 100, 10, 50).p_goal_fraction
    assert r.p_goal_fraction == expected
    assert r.p_goal == pytest.approx(float(expected), abs=1e-15)
    assert r.truncated_mass == 0


def test_one_spin_session_in_full():
    r = za.exact(5, 100, 10, 50)
    assert dict(r.final_balance) == {70.0: 13 / 37, 115.0: 24 / 37}
    assert dict(r.max_level) == {1: 1.0}
    assert dict(r.max_corner_stake) == {5.0: 1.0}
    assert r.expected_spins == 1 and r.expected_staked == 30
    assert r.p_table_limit_at(4.99) == 1.0 and r.p_table_limit_at(5) == 0.0


def test_no_spin_is_tied_and_reaches_level_zero():
    r = za.exact(1, 100, 10, 5)
    assert dict(r.end_reasons) == {"goal": 0.0, "loss_limit": 0.0, "table_limit": 0.0, "tied": 1.0}
    assert dict(r.max_level) == {0: 1.0}
    assert r.expected_spins == 0 and r.p_table_limit_at(0) == 0.0


SETS = {
    "whole-units": (1, 100, 10, 50),
    "half-unit": (0.5, 100, 10, 50),
    "two-units": (2, 100, 10, 50),
    "tenth": (0.1, 100, 10, 50),
    "cent-corners": (0.01, 20, 1, 3),
    "odd-amounts": (0.07, 30, 4.2, 11.5),
    "eighth-sub-cent": (0.125, 100, 10, 50),
    "third-sub-cent": (0.333, 25, 4, 12),
}


@pytest.mark.parametrize("args", SETS.values(), ids=SETS.keys())
def test_every_law_adds_up(args):
    r = za.exact(*args)
    whole = 1 - r.truncated_mass
    assert sum(r.final_balance.values()) == pytest.approx(whole, abs=1e-12)
    assert sum(r.max_level.values()) == pytest.approx(whole, abs=1e-12)
    assert sum(r.max_corner_stake.values()) == pytest.approx(whole, abs=1e-12)
    assert sum(r.end_reasons.values()) == pytest.approx(whole, abs=1e-12)
    assert r.end_reasons["goal"] == pytest.approx(r.p_goal, abs=1e-15)
    goal_line = round(args[1], 2) + round(args[2], 2)
    assert sum(p for b, p in r.final_balance.items() if b >= goal_line) == pytest.approx(r.p_goal, abs=1e-15)
    # No stop leaves the balance below the loss line.
    assert min(r.final_balance) >= round(args[1], 2) - round(args[3], 2)
    profit = sum((b - round(args[1], 2)) * p for b, p in r.final_balance.items())
    assert r.expected_profit == pytest.approx(profit, abs=1e-9)


# Wald: each spin's expected net is 24/37 * 9c - 6c = -6c/37 for a corner stake c
# of whole cents, so E[profit] = -E[staked]/37 exactly.
WHOLE_CENT = ["whole-units", "half-unit", "two-units", "tenth", "cent-corners", "odd-amounts"]


@pytest.mark.parametrize("args", [SETS[k] for k in WHOLE_CENT], ids=WHOLE_CENT)
def test_wald_identity_on_whole_cent_corners(args):
    r = za.exact(*args)
    assert r.whole_cent_corners
    assert r.truncated_mass < 1e-12
    assert r.expected_profit == pytest.approx(-r.expected_staked / 37, abs=1e-9)


def test_sub_cent_corners_break_wald():
    # 0.125 per corner is paid as 0.12: worse than the table's -1/37 per unit staked.
    r = za.exact(0.125, 100, 10, 50)
    assert not r.whole_cent_corners
    assert r.expected_profit < -r.expected_staked / 37 - 0.5


def test_long_session_chain():
    r = za.exact(0.1, 1000, 200, 800)
    assert r.truncated_mass < 1e-8
    assert r.whole_cent_corners
    assert abs(r.expected_profit + r.expected_staked / 37) <= 1e-9 + 1e3 * r.truncated_mass
    assert r.p_goal_fraction is None  # far too many states for the rational pass
    assert 0 < r.p_goal < 1 and r.series > 100


# ---- Brute force: the distribution spin by spin, by the simulator's rules -----

@pytest.mark.parametrize("args", [(1, 40, 9, 30), (0.333, 25, 4, 12), (0.13, 20, 2.5, 7)],
                         ids=["returns-to-the-high", "sub-cent", "odd-amounts"])
def test_chain_matches_brute_force(args):
    assert_agrees(za.exact(*args), brute_force(*args))


# ---- Time at the table: a live-like session, scans included -------------------

@pytest.mark.parametrize("args, scan_count", [
    pytest.param((1, 40, 9, 30), 2, id="the-demo-scan"),
    pytest.param((1, 100, 10, 50), 2, id="the-demo-settings"),
    pytest.param((0.5, 30, 4, 12), 3, id="three-uncovered"),
    pytest.param((0.333, 25, 4, 12), 1, id="sub-cent"),
    pytest.param((1, 100, 10, 50), 0, id="no-scan"),
    pytest.param((1, 100, 10, 5), 2, id="never-stakes"),
])
def test_watched_spins_match_a_live_like_session(args, scan_count):
    watched, staked = live_like(*args, scan_count)
    r = za.exact(*args)
    assert r.expected_watched(scan_count) == pytest.approx(watched, rel=1e-9, abs=1e-12)
    assert r.expected_spins == pytest.approx(staked, rel=1e-9, abs=1e-12)
    assert r.expected_minutes(30, scan_count) == pytest.approx((watched + staked) / 2, rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("args, scan_count, state", [
    pytest.param((1, 100, 10, 50), 2, None, id="the-demo-settings"),
    pytest.param((1, 100, 10, 50), 1, None, id="one-uncovered"),
    pytest.param((0.5, 30, 4, 12), 3, None, id="three-uncovered"),
    pytest.param((0.333, 25, 4, 12), 2, None, id="sub-cent"),
    pytest.param((1, 100, 10, 50), 0, None, id="no-scan"),
    pytest.param((1, 100, 10, 5), 2, None, id="never-stakes"),
    pytest.param((1, 100, 10, 50), 2, (94, 3, 106), id="under-way"),
])
def test_watched_spins_on_stake_us_match_a_live_like_session(args, scan_count, state):
    # There the first scan reads one number of the board, whatever the scan count.
    watched, staked = live_like(*args, scan_count, state=state, casino="Stake_us")
    at = {} if state is None else dict(zip(("balance", "level", "last_balance"), state, strict=True))
    r = za.exact(*args, **at)
    assert r.expected_watched(scan_count, "Stake_us") == pytest.approx(watched, rel=1e-9, abs=1e-12)
    assert r.expected_minutes(30, scan_count, casino="Stake_us") == pytest.approx((watched + staked) / 2,
                                                                                rel=1e-9, abs=1e-12)
    if state is None:
        unit, *money = args
        row = za.compare([unit], *money, seconds_per_spin=30, scan_count=scan_count, casino="Stake_us").rows[0]
        cell = za.plan(money[0], [unit], [money[1]], [money[2]], seconds_per_spin=30, scan_count=scan_count,
                       casino="Stake_us").cells[0]
        for figure in (row, cell):
            assert figure.expected_watched == pytest.approx(watched, rel=1e-9, abs=1e-12)


# ---- The rational pass -------------------------------------------------------

@pytest.mark.parametrize("args", [(1, 100, 10, 50), (2, 100, 10, 50), (0.5, 100, 10, 50), (0.333, 25, 4, 12)],
                         ids=["1", "2", "0.5", "0.333"])
def test_fraction_is_the_float(args):
    r = za.exact(*args)
    assert isinstance(r.p_goal_fraction, Fraction)
    assert float(r.p_goal_fraction) == pytest.approx(r.p_goal, rel=1e-12, abs=r.truncated_mass + 1e-15)


def test_rational_pass_gives_up_past_its_state_budget():
    from zellmar_analysis import _rational

    ladder = _exact.ladder(0.1, 100, 10, 50, None)
    assert _rational.goal_probability(ladder, max_states=100) is None


# ---- Refusals (the settings' own are in test_settings.py) -------------------

def test_a_chain_too_large_is_refused():
    with pytest.raises(ValueError, match="too many levels for the exact chain"):
        za.exact(0.002, 1e9, 1e8, 1e9)


def test_a_loss_limit_above_the_balance_plays_on_credit():
    # Accepted by the function: the simulated balance goes below zero, down to 100 - 150.
    r = za.exact(5, 100, 10, 150)
    assert min(r.final_balance) < 0 <= min(r.final_balance) + 50


def test_native_errors_name_the_callable():
    with pytest.raises(ValueError) as info:
        _exact.solve(0, 100, 10, 50, None, 1, None, None, 1, None, None)
    names = [frame.name for frame in traceback.extract_tb(info.tb)]
    assert "zellmar_analysis._exact.solve" in names


def test_progress_is_reported_and_may_stop_the_pass():
    shares = []
    za.exact(0.1, 300, 60, 200, progress=shares.append)
    assert shares and all(0 <= s <= 1 for s in shares) and shares == sorted(shares)

    class Stop(Exception):
        pass

    def stop(share):
        raise Stop

    with pytest.raises(Stop):
        za.exact(0.1, 300, 60, 200, progress=stop)


def test_progress_callable_is_released():
    class Callback:
        def __call__(self, share):
            pass

    callback = Callback()
    ref = weakref.ref(callback)
    za.exact(0.1, 300, 60, 200, progress=callback)
    del callback
    gc.collect()
    assert ref() is None


def test_flat_baseline():
    # With one spin deciding, flat betting is the progression.
    assert _exact.flat(5, 100, 10, 50, None) == pytest.approx(24 / 37, abs=1e-15)
    # A fair-looking walk: +3 on a win, -6 on a loss, 50 below and 10 above the start.
    p = _exact.flat(1, 100, 10, 50, None)
    reached, left = brute_force_flat(1, 100, 10, 50)
    assert p == pytest.approx(reached, abs=left + 1e-12)
    assert math.isclose(_exact.flat(1, 100, 0, 50, None), 1.0)
    # A table whose corner limit is below the first stake per corner: flat betting never stakes.
    assert _exact.flat(1, 100, 10, 50, 0.99) == 0.0 and _exact.flat(1, 100, 10, 50, 1) == p


def brute_force_flat(unit, initial_balance, goal, max_loss, tail=1e-13):
    bet = round(6 * unit, 2)
    playing = {float(initial_balance): 1.0}
    reached = 0.0
    while sum(playing.values()) > tail:
        after = {}
        for balance, mass in playing.items():
            if balance >= initial_balance + goal:
                reached += mass
                continue
            if balance < (initial_balance - max_loss) + bet:
                continue
            lost = round(balance - bet, 2)
            won = round(lost + 9 * round(bet / 6, 2), 2)
            after[lost] = after.get(lost, 0.0) + mass * 13 / 37
            after[won] = after.get(won, 0.0) + mass * 24 / 37
        playing = after
    return reached, sum(playing.values())


@pytest.mark.parametrize("base_unit, level", [
    pytest.param(1, 1, id="whole"),
    pytest.param(0.1, 3, id="tenth-at-level-3"),
    pytest.param(0.33, 7, id="sub-cent-corner"),
    pytest.param(0.0015, 1, id="below-a-cent"),
    pytest.param(2.5, 10**12, id="level-a-trillion"),
    pytest.param(0.07, 2**62 + 12345, id="level-past-the-long-product"),
    pytest.param(0.01, 2**63 - 1, id="the-largest-level"),
    pytest.param(1e308, 1, id="overflow"),
    pytest.param(math.nan, 1, id="nan"),
    pytest.param(-math.inf, 2, id="minus-infinity"),
])
def test_the_stake_of_a_level_is_the_sessions(plain, base_unit, level):
    # The plain rendering's rule, its product an exact int turned into a float once.
    stake = float(plain._round2((level * 6) * base_unit))
    assert repr(_exact.stake(base_unit, level)) == repr((stake, plain._round2(stake / 6)))
