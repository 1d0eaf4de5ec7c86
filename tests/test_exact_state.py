"""exact() from where a session stands: against a spin-by-spin brute force from
the same state, the states its stop rules decide at once, and the states no
session reaches."""

from fractions import Fraction

import pytest

import zellmar_analysis as za
from oracles import assert_agrees, brute_force, live_like

# (session, (balance, level, last high)): each reachable in play or at least
# allowed, on small chains the brute force follows to the end.
STATES = [
    pytest.param((1, 100, 10, 50), (94, 2, 100), id="below-the-high"),
    pytest.param((1, 100, 10, 50), (106, 1, 106), id="at-a-new-high"),
    pytest.param((1, 100, 10, 50), (100, 3, 100), id="at-the-high-above-level-one"),
    pytest.param((1, 100, 10, 50), (99.5, 1, 100), id="off-the-start's-lattice"),
    pytest.param((1, 100, 10, 50), (97, 2, 101.5), id="high-off-the-lattice"),
    pytest.param((1, 100, 10, 50), (105, 2, 111), id="last-high-past-the-goal"),
    pytest.param((1, 40, 9, 30), (28, 3, 43), id="returns-to-the-high"),
    pytest.param((0.333, 25, 4, 12), (21.67, 2, 25), id="sub-cent"),
    pytest.param((0.13, 20, 2.5, 7), (17.4, 4, 21.04), id="odd-amounts"),
]


@pytest.mark.parametrize("session, state", STATES)
def test_state_matches_brute_force(session, state):
    balance, level, last = state
    brute = brute_force(*session, state=(float(balance), level, float(last)))
    r = za.exact(*session, balance=balance, level=level, last_balance=last)
    assert_agrees(r, brute)
    assert r.expected_profit == pytest.approx(sum((b - balance) * p for b, p in brute[0].items()), abs=1e-9)
    assert (r.balance, r.level, r.last_balance) == (balance, level, last)
    assert float(r.p_goal_fraction) == pytest.approx(r.p_goal, rel=1e-12, abs=r.truncated_mass + 1e-15)


@pytest.mark.parametrize("session, state", [
    pytest.param((1, 100, 10, 50), (94, 2, 100), id="mid-series"),
    pytest.param((1, 100, 10, 50), (106, 1, 106), id="at-a-new-high"),
    pytest.param((1, 100, 10, 50), (100, 3, 100), id="at-the-high-above-level-one"),
    pytest.param((1, 40, 9, 30), (28, 3, 43), id="returns-to-the-high"),
    pytest.param((1, 100, 10, 50), (55, 1, 100), id="below-the-first-floor"),
])
@pytest.mark.parametrize("scan_count", [0, 2])
def test_watched_spins_from_a_state_match_a_live_like_session(session, state, scan_count):
    # Under way, the session scans before its next series only: not before its next stake.
    balance, level, last = state
    watched, staked = live_like(*session, scan_count, state=(float(balance), level, float(last)))
    r = za.exact(*session, balance=balance, level=level, last_balance=last)
    assert r.expected_watched(scan_count) == pytest.approx(watched, rel=1e-9, abs=1e-12)
    assert r.expected_spins == pytest.approx(staked, rel=1e-9, abs=1e-12)


def test_the_start_as_a_state_is_the_start():
    plain = za.exact(0.5, 100, 10, 50)
    assert za.exact(0.5, 100, 10, 50, balance=100, level=1, last_balance=100) == plain
    assert (plain.balance, plain.level, plain.last_balance) == (100, 1, 100)


def test_wald_from_a_state():
    # Each spin from here still loses a 37th of its stake on whole-cent corners.
    r = za.exact(0.1, 300, 60, 200, balance=251.5, level=12, last_balance=304.3)
    assert r.expected_profit == pytest.approx(-r.expected_staked / 37, abs=1e-9)


@pytest.mark.parametrize(
    "state, p_goal",
    [
        pytest.param(dict(balance=110, last_balance=110), 1, id="goal-met"),
        pytest.param(dict(balance=55, level=1), 0, id="below-the-first-floor"),
        pytest.param(dict(balance=70, level=4), 0, id="below-this-level's-floor"),
        pytest.param(dict(balance=99, level=10 ** 30), 0, id="beyond-every-level"),
    ],
)
def test_a_state_its_stop_rules_decide(state, p_goal):
    r = za.exact(1, 100, 10, 50, **state)
    assert r.p_goal_fraction == Fraction(p_goal) and r.p_goal == p_goal
    assert dict(r.final_balance) == {float(state["balance"]): 1.0}
    assert dict(r.max_level) == {0: 1.0}
    assert (r.expected_spins, r.states, r.series) == (0, 0, 0)


@pytest.mark.parametrize(
    "state, error, message",
    [
        pytest.param(dict(balance=106), ValueError,
                     r"balance 106 is above last_balance 100 \(the initial balance", id="above-the-default-high"),
        pytest.param(dict(balance=105, last_balance=104), ValueError, "balance 105 is above last_balance 104: a win",
                     id="above-the-high"),
        pytest.param(dict(last_balance=90), ValueError, r"last_balance 90 is below the initial balance 100:",
                     id="high-below-the-start"),
        pytest.param(dict(level=0), ValueError, "level 0 is below 1", id="level-zero"),
        pytest.param(dict(level=-(10 ** 30)), ValueError, "level -1000000000000000000000000000000 is below 1",
                     id="level-far-below"),
        pytest.param(dict(level=2.0), TypeError, "level must be a whole number, not float", id="level-float"),
        pytest.param(dict(level="2"), TypeError, "level must be a whole number, not str", id="level-text"),
        pytest.param(dict(level=True), TypeError, "level must be a whole number, not bool", id="level-bool"),
        pytest.param(dict(balance=99.995), ValueError, "balance 99.995 is not a whole number of cents",
                     id="balance-below-a-cent"),
        pytest.param(dict(last_balance=float("nan")), ValueError, "last_balance nan is not a finite amount",
                     id="high-nan"),
        pytest.param(dict(balance=-1e13), ValueError,
                     "balance -10000000000000 is too large to be played in whole cents", id="balance-huge"),
        pytest.param(dict(balance="95"), TypeError, "balance must be a number, not str", id="balance-text"),
    ],
)
def test_states_no_session_reaches_are_refused(state, error, message):
    with pytest.raises(error, match=message):
        za.exact(1, 100, 10, 50, **state)
