"""The simulated table's own rules that the end-to-end tests lean on."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import Velotto
from velotto_sim import DEFAULT_CHIPS, best_combination

CASINO, TABLE, CURRENCY, VERSION = "Demo Casino", "Table 1", "USD", 1


@pytest.fixture
def table(tmp_path):
    return Velotto.configure(seed=3, out_dir=str(tmp_path), start_balance=100,
                             history=[17, 0], script=[5, 2, 35, 4, 0])


def select(value):
    Velotto.click_at_base_unit(CASINO, TABLE, CURRENCY, value, 100, 100, VERSION)


def on_corner(anchor, value, times=1):
    select(value)
    for _ in range(times):
        Velotto.click_on_square(CASINO, TABLE, anchor)


def next_spin():
    """Lets betting close and the result show; the next window is open after it."""
    Velotto.bet_time_closed(CASINO, TABLE)
    Velotto.can_I_bet(CASINO, TABLE)


@pytest.mark.parametrize("chips, amount, expected", [
    pytest.param(DEFAULT_CHIPS, 7, {5: 1, 1: 2}, id="fewest-chips-largest-first"),
    pytest.param(DEFAULT_CHIPS, 1234.5, {100: 12, 25: 1, 5: 1, 2.5: 1, 1: 2}, id="large"),
    pytest.param((1, 2.5), 3, {1: 3}, id="largest-first-greedy-would-miss"),
    pytest.param(DEFAULT_CHIPS, 0.12, {0.1: 1}, id="closest-below-when-not-exact"),
    pytest.param(DEFAULT_CHIPS, 0.05, {}, id="below-the-smallest-chip"),
    pytest.param(DEFAULT_CHIPS, 0, {}, id="nothing"),
])
def test_find_best_combination(tmp_path, chips, amount, expected):
    Velotto.configure(chips=list(chips), out_dir=str(tmp_path))
    combination = Velotto.find_best_combination(CASINO, TABLE, CURRENCY, amount, VERSION)
    assert combination == expected
    assert list(combination) == sorted(combination, reverse=True)


@settings(max_examples=300, deadline=None)
@given(chips=st.sets(st.integers(1, 40), min_size=1, max_size=4), amount=st.integers(0, 3000))
def test_combination_is_the_fewest_chips_for_the_closest_total(chips, amount):
    # Plain table of the fewest chips for every total up to the amount.
    fewest = [0] + [None] * amount
    for total in range(1, amount + 1):
        options = [fewest[total - c] for c in chips if c <= total and fewest[total - c] is not None]
        fewest[total] = min(options) + 1 if options else None
    reach = max(t for t in range(amount + 1) if fewest[t] is not None)

    combination = best_combination(chips, amount)
    assert set(combination) <= chips
    assert sum(c * n for c, n in combination.items()) == reach
    assert sum(combination.values()) == fewest[reach]


@pytest.mark.parametrize("number, balance_after", [
    pytest.param(5, 106, id="corner-pays-8-to-1"),
    pytest.param(2, 108, id="corner-and-black"),
    pytest.param(35, 108, id="last-corner-and-black"),
    pytest.param(4, 99, id="black-pays-1-to-1"),
    pytest.param(0, 97, id="zero-takes-all"),
])
def test_payout_at_the_result(table, number, balance_after):
    table._script = [number]
    on_corner(2, 1)
    on_corner(31, 1)
    Velotto.click_on_black(CASINO, TABLE)
    assert table.balance == 97  # chips are paid for when laid
    next_spin()
    assert Velotto.result_check(CASINO, TABLE, 1) == number
    assert Velotto.result_check(CASINO, TABLE, 2) == 0  # the history shown before
    assert table.balance == balance_after
    assert (table.spins[-1].corners[2], table.spins[-1].corners[31], table.spins[-1].black) == (1, 1, 1)


def test_undo_takes_back_the_last_chip_while_betting_is_open(table):
    on_corner(2, 1)
    on_corner(7, 0.5)
    Velotto.click_at_undo(CASINO, TABLE, 100, 100)
    assert table.balance == 99
    Velotto.click_at_undo(CASINO, TABLE, 100, 100)
    Velotto.click_at_undo(CASINO, TABLE, 100, 100)  # nothing left to take back
    assert table.balance == 100
    on_corner(14, 1)
    Velotto.bet_time_closed(CASINO, TABLE)
    Velotto.click_at_undo(CASINO, TABLE, 100, 100)
    on_corner(20, 1)  # too late: refused, not paid for
    assert table.balance == 99 and len(table.refusals) == 1
    Velotto.can_I_bet(CASINO, TABLE)
    assert table.spins[-1].corners == {2: 0, 7: 0, 14: 1, 20: 0, 26: 0, 31: 0}


def test_repeat_relays_the_last_spin_that_had_chips_standing(table):
    on_corner(2, 1)
    on_corner(31, 0.5, times=2)
    next_spin()
    # A watching spin: the chip on black is undone, so nothing stands at its close.
    select(0.1)
    Velotto.click_on_black(CASINO, TABLE)
    Velotto.click_at_undo(CASINO, TABLE, 100, 100)
    next_spin()
    before = table.balance
    Velotto.click_at_repeat(CASINO, TABLE, 100, VERSION)
    assert table.balance == before - 2
    next_spin()
    assert table.spins[-1].corners == table.spins[0].corners
    assert table.spins[1].staked == 0


@pytest.mark.parametrize("faults, answers", [
    pytest.param({}, [True, True, True, True], id="no-fault"),
    pytest.param({"shut": {2}}, [True, True, False, True], id="shut-window"),
    pytest.param({"late_close": {1}}, [True, False, True, True], id="late-close"),
])
def test_phases_wait_on_the_clock(tmp_path, faults, answers):
    table = Velotto.configure(out_dir=str(tmp_path), faults=faults)
    Velotto.save_last_results(CASINO, TABLE)
    seen = [Velotto.can_I_bet(CASINO, TABLE), Velotto.bet_time_closed(CASINO, TABLE)]
    assert Velotto.clock.time() == table.closes_at(1)
    assert not Velotto.is_there_a_difference(CASINO, TABLE)
    seen += [Velotto.can_I_bet(CASINO, TABLE), Velotto.bet_time_closed(CASINO, TABLE)]
    assert seen == answers
    assert Velotto.clock.time() == table.closes_at(2)
    assert Velotto.is_there_a_difference(CASINO, TABLE)
