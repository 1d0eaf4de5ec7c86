"""The native live session against the plain rendering on seeded tables, and what it lets go of."""

import gc
import itertools
import sys
import weakref

import pytest

from fakes import Host, Seq, session_kwargs


class Runaway(Exception):
    """A seeded table that keeps a session playing past any useful length."""


# Besides the table's integers, values a host might hand back: equal to a covered
# number (5.0), equal to an uncovered one (True), or equal to none.
ODD_RESULTS = [5.0, True, None, "5"]


def seeded_table(seed):
    """The session's arguments and the host's answers, drawn from one generator in the order asked."""
    import random

    rng = random.Random(seed)
    session = dict(base_unit=rng.choice([0.125, 0.5, 1, 2.5]), initial_balance=rng.choice([100, 250.55]),
                   goal=rng.choice([5, 20, 60]), max_loss=rng.choice([10, 50, 200]),
                   number=rng.choice([-1, 1, 2, 3]), casino=rng.choice(["Bet_co", "Stake_us"]),
                   liveStats=rng.random() < 0.5)
    corner_limit = rng.choice([1, 3, 10, 1000])
    windows = itertools.count()

    def can_I_bet(casino, table):
        if next(windows) > 2000:
            raise Runaway
        return rng.random() < 0.9

    def result_check(casino, table, position):
        return rng.choice(ODD_RESULTS) if rng.random() < 0.05 else rng.randrange(37)

    answers = dict(
        max_bets=[500, 100, 50, corner_limit],
        is_light=lambda casino, table: rng.random() < 0.3,
        can_I_bet=can_I_bet,
        bet_time_closed=lambda casino, table: rng.random() < 0.9,
        is_there_a_difference=lambda casino, table: rng.random() < 0.5,
        result_check=result_check,
        get_base_units=lambda casino, table, currency: rng.sample([0.5, 1, 5, 25], 3),
        find_best_combination=lambda casino, table, currency, amount, version:
            rng.choice([{amount: 1}, {1: 2, 0.5: 0}, {}]),
    )
    return session, answers


def play_seeded(module, monkeypatch, seed):
    host = Host(module, monkeypatch)
    session, answers = seeded_table(seed)
    host.script(**answers)
    try:
        ended = module.Zellmar_V2_Strategy(**session_kwargs(**session))
    except Runaway:
        ended = Runaway
    return ended, host.log


@pytest.mark.parametrize("seed", range(60))
def test_native_session_makes_the_plain_host_calls(plain, native, monkeypatch, seed):
    plain_ended, plain_log = play_seeded(plain, monkeypatch, seed)
    native_ended, native_log = play_seeded(native, monkeypatch, seed)
    assert native_ended == plain_ended
    assert native_log == plain_log


class Limits(list):
    pass


class Chips(dict):
    pass


def test_objects_from_the_host_are_released(strategy, host):
    handed, saved = [], []

    def keep(value):
        handed.append(weakref.ref(value))
        return value

    # The scan finds its run after a covered number and two dummy bets; the first spin wins the goal.
    host.script(max_bets=lambda casino, table: keep(Limits([0, 0, 0, 100])),
                get_base_units=lambda casino, table, currency: keep(Limits([5, 1])),
                find_best_combination=lambda casino, table, currency, amount, version: keep(Chips({amount: 1})),
                result_check=Seq(0, 17, 4, 9, 17),
                save_balance=saved.append)
    strategy.Zellmar_V2_Strategy(**session_kwargs(number=2, goal=3))
    gc.collect()
    assert len(handed) == 4 and [ref() for ref in handed] == [None] * 4
    # The two series are the host's alone now.
    references = [sys.getrefcount(saved[i]) for i in range(len(saved))]
    assert references == [2, 2]
