"""A whole live session: start wait, passes, chart, outcome, record and report."""

import datetime
import math

import pytest

from fakes import CASINO, CURRENCY, TABLE, VERSION, Boom, Seq, Tripwire, call, play, session_kwargs
from sequences import INITIAL, lay, repeat

NAME = "Zellmar V2"
TO_ADDR = session_kwargs()["to_addr"]
SENDER = {"from_addr": "zellmar-v2@localhost"}


def scan(balance, just_start, number=1):
    return [call("scan_n_numbers", CASINO, TABLE, CURRENCY, balance, INITIAL, VERSION, number, just_start)]


def result_read():
    return [call("sleep", 1), call("bet_time_closed", CASINO, TABLE), call("can_I_bet", CASINO, TABLE),
            call("result_check", CASINO, TABLE, 1)]


def ending(spins, balances, outcome, seconds, goal=10.0, base_unit=1, chart=True):
    balance = balances[-1]
    total_time = f"{seconds} s"
    calls = [call("update_graph", NAME, spins, balances, 0), call("keep_alive")] if chart else []
    calls += [
        call("format_time", seconds),
        call("save_balance", spins),
        call("save_balance", balances),
        call("save_data", ["01/02/2025", CASINO, NAME, base_unit, INITIAL, goal, balance, outcome, total_time]),
        call("send_email", CASINO, TABLE, TO_ADDR, outcome, CURRENCY, base_unit, INITIAL, balance, goal,
             total_time, NAME, **SENDER),
    ]
    return calls + ([call("run")] if chart else [])


OPENING = [call("max_bets", CASINO, TABLE), call("is_light", CASINO, TABLE)]
CHART_START = [call("LiveGraph", "Live Stats", NAME, "assets/Velotto_logo.ico", INITIAL),
               call("update_graph", NAME, [0], [INITIAL], 0), call("keep_alive")]


def test_whole_session_call_sequence(strategy, host):
    host.script(result_check=Seq(17, 2))
    assert play(strategy, host, goal=6, liveStats=True) is None
    assert host.log == (
        OPENING + CHART_START
        # pass 1: the first point is kept but not drawn
        + [call("can_I_bet", CASINO, TABLE)] + scan(100.0, 1) + lay(1.0, 100.0) + result_read()
        # pass 2: new high before it, so a scan again; won at level 1, so a repeat
        + [call("can_I_bet", CASINO, TABLE),
           call("update_graph", NAME, [0, 1], [100.0, 103.0], 6.0), call("keep_alive")]
        + scan(103.0, 0) + repeat() + result_read()
        + ending([0, 1, 2], [100.0, 103.0, 106.0], "Won", 2, goal=6.0))


def test_worked_example_balances_pass_by_pass(strategy, host):
    host.script(result_check=Seq(17, 0, 22, 5, 30, 8, 2), max_bets=[500, 100, 50, 3])
    play(strategy, host, liveStats=True)
    points = [(entry[1][1][-1], entry[1][2][-1], entry[1][3]) for entry in host.log.of("update_graph")]
    # (spins so far, balance, stake about to be laid) at every drawn point, then the final one.
    assert points == [(0, 100.0, 0), (1, 103.0, 6.0), (2, 97.0, 6.0), (3, 91.0, 6.0), (4, 94.0, 12.0),
                      (5, 100.0, 18.0), (6, 109.0, 6.0), (7, 112.0, 0)]
    assert host.log.of("save_data")[0][1][0][6:8] == [112.0, "Won"]


@pytest.mark.parametrize("is_light, wait", [
    (Seq(False), [call("is_light", CASINO, TABLE)]),
    (Seq(True, False), [call("is_light", CASINO, TABLE), call("mute", CASINO, TABLE), call("speak_message"),
                        call("sleep", 7), call("speak_message"), call("is_light", CASINO, TABLE)]),
    (Seq(True, True, True, False),
     [call("is_light", CASINO, TABLE), call("mute", CASINO, TABLE), call("speak_message"),
      call("sleep", 7), call("speak_message")] + [call("is_light", CASINO, TABLE)] * 3),
], ids=["dark-at-once", "light-once", "light-three-times"])
def test_start_wait(strategy, host, is_light, wait):
    host.script(is_light=is_light)
    play(strategy, host, goal=0)
    seconds = 7 if len(wait) > 1 else 0
    assert host.log == ([call("max_bets", CASINO, TABLE)] + wait
                        + ending([0], [INITIAL], "Won", seconds, goal=0.0, chart=False))


def test_shut_window_lays_books_and_reads_nothing(strategy, host):
    host.script(can_I_bet=Seq(False, True, True), result_check=Seq(17))
    play(strategy, host, goal=3, liveStats=True)
    assert host.log == (
        OPENING + CHART_START
        + [call("can_I_bet", CASINO, TABLE), call("sleep", 1), call("bet_time_closed", CASINO, TABLE)]
        # the first open pass is no longer the session's first: its one point is drawn
        + [call("can_I_bet", CASINO, TABLE), call("update_graph", NAME, [0], [100.0], 6.0), call("keep_alive")]
        + scan(100.0, 0) + lay(1.0, 100.0) + result_read()
        + ending([0, 1], [100.0, 103.0], "Won", 2, goal=3.0))


@pytest.mark.parametrize("scripts, undecided_tail", [
    (dict(bet_time_closed=Seq(False, True)), [call("bet_time_closed", CASINO, TABLE)]),
    (dict(can_I_bet=Seq(True, False, True, True)),
     [call("bet_time_closed", CASINO, TABLE), call("can_I_bet", CASINO, TABLE)]),
], ids=["betting-not-closed", "next-window-shut"])
def test_undecided_spin_keeps_debit_and_spin_count(strategy, host, scripts, undecided_tail):
    host.script(result_check=Seq(0), **scripts)
    play(strategy, host, max_loss=12, liveStats=True)
    assert host.log == (
        OPENING + CHART_START
        + [call("can_I_bet", CASINO, TABLE)] + scan(100.0, 1) + lay(1.0, 100.0) + [call("sleep", 1)]
        + undecided_tail
        # the point repeats x = 0, one stake lower; nothing settled, so laid fresh again
        + [call("can_I_bet", CASINO, TABLE), call("update_graph", NAME, [0, 0], [100.0, 94.0], 6.0),
           call("keep_alive")]
        + lay(1.0, 94.0) + result_read()
        + ending([0, 0, 1], [100.0, 94.0, 88.0], "Lost", 2))


@pytest.mark.parametrize("overrides, results, outcome, balances", [
    (dict(goal=0), (), "Won", [100.0]),
    (dict(goal=-5), (), "Won", [100.0]),
    (dict(max_loss=5), (), "Tied", [100.0]),
    (dict(max_bets=[1, 1, 1, 0.5]), (), "Table Limit", [100.0]),
    (dict(max_bets=[1, 1, 1, 0.5], max_loss=5), (), "Table Limit", [100.0]),
    (dict(max_bets=[1, 1, 1, 1], max_loss=5), (), "Tied", [100.0]),
    (dict(goal=3), (17,), "Won", [100.0, 103.0]),
    (dict(max_loss=10), (0,), "Lost", [100.0, 94.0]),
    (dict(max_bets=[9, 9, 9, 1]), (0, 5), "Table Limit", [100.0, 94.0, 97.0]),
    (dict(max_bets=[9, 9, 9, 1], max_loss=12), (0, 5), "Lost", [100.0, 94.0, 97.0]),
    (dict(max_loss=10), (17, 0, 5), "Tied", [100.0, 103.0, 97.0, 100.0]),
    # nan fails every comparison, so each test takes the branch its own operator gives.
    (dict(initial_balance=math.nan), (), "Tied", [math.nan]),
    (dict(max_loss=math.nan), (), "Tied", [100.0]),
], ids=["goal-0", "goal-negative", "first-stake-over-max-loss", "corner-limit", "corner-limit-and-max-loss",
        "stake-at-corner-limit-is-within",
        "won", "lost", "table-limit-in-play", "loss-and-limit-fail-together", "tied-below-last-high",
        "nan-initial-balance", "nan-max-loss"])
def test_outcome(strategy, host, overrides, results, outcome, balances):
    overrides = dict(overrides)
    if "max_bets" in overrides:
        host.script(max_bets=overrides.pop("max_bets"))
    host.script(result_check=Seq(*results))
    play(strategy, host, **overrides)
    assert len(host.log.of("result_check")) == len(results)
    spins, saved_balances = (entry[1][0] for entry in host.log.of("save_balance"))
    # By repr, so that nan equals nan.
    assert repr((spins, saved_balances)) == repr((list(range(len(balances))), balances))
    record = host.log.of("save_data")[0][1][0]
    assert repr(record[6:8]) == repr([balances[-1], outcome])
    assert host.log.of("send_email")[0][1][3] == outcome


def test_record_and_report_fields(strategy, host):
    base_unit = 0.125
    # 52.9 s in the host's start check and the 7 s message pause: 59.9 s in all.

    def max_bets(casino, table):
        host.clock.advance(52.9)
        return [0, 0, 0, 9]

    host.script(is_light=Seq(True, False), format_time="00:00:59", max_bets=max_bets)
    host.clock.set_date(datetime.datetime(2025, 1, 31, 23, 59, 30))
    strategy.Zellmar_V2_Strategy(CASINO, TABLE, CURRENCY, base_unit, 100.004, 10.006, 0.5, 1, TO_ADDR,
                                 VERSION, False)
    assert host.log.of("format_time") == [call("format_time", 59)]
    [(_, (record,), _)] = host.log.of("save_data")
    # The date is the one at the end of the session, past midnight here.
    assert record == ["01/02/2025", CASINO, NAME, 0.125, 100.0, 10.01, 100.0, "Tied", "00:00:59"]
    assert record[3] is base_unit
    assert host.log.of("send_email") == [
        call("send_email", CASINO, TABLE, TO_ADDR, "Tied", CURRENCY, 0.125, 100.0, 100.0, 10.01,
             "00:00:59", NAME, **SENDER)]
    assert not host.log.of("LiveGraph", "update_graph", "keep_alive", "run")


def test_no_pass_session_draws_start_and_final_point_only(strategy, host):
    play(strategy, host, goal=0, liveStats=True)
    assert host.log == OPENING + CHART_START + ending([0], [INITIAL], "Won", 0, goal=0.0)


@pytest.mark.parametrize("base_unit", [0, 0.0008, -1, math.nan],
                         ids=["zero", "rounds-to-zero", "negative", "nan"])
def test_stake_below_a_cent_is_refused_before_anything(strategy, host, monkeypatch, base_unit):
    monkeypatch.setattr(strategy, "os", Tripwire("os"))
    monkeypatch.setattr(strategy, "json", Tripwire("json"))
    with pytest.raises(ValueError):
        strategy.Zellmar_V2_Strategy(**session_kwargs(base_unit=base_unit, number=0))
    assert host.log == []
    assert host.clock.time_calls == 0


@pytest.mark.parametrize("amount", ["base_unit", "initial_balance", "goal", "max_loss"])
@pytest.mark.parametrize("value", ["1", None, 1j], ids=["text", "none", "complex"])
def test_amount_that_is_no_number_is_type_error(strategy, host, amount, value):
    with pytest.raises(TypeError):
        play(strategy, host, **{amount: value})
    # Amounts are converted at set-up, before the table is asked anything.
    assert host.log == []


def test_short_table_maximum_list_is_index_error(strategy, host):
    host.script(max_bets=[10, 10, 10])
    with pytest.raises(IndexError):
        play(strategy, host)
    assert host.log.names() == ["max_bets"]


@pytest.mark.parametrize("operation", [
    "max_bets", "is_light", "mute", "speak_message", "sleep", "LiveGraph", "update_graph", "keep_alive",
    "can_I_bet", "scan_n_numbers", "find_best_combination", "click_at_base_unit", "click_on_square",
    "bet_time_closed", "result_check", "format_time", "save_balance", "save_data", "send_email", "run",
])
def test_failing_host_call_propagates_and_ends_everything(strategy, host, operation):
    boom = Boom(operation)
    host.script(is_light=Seq(True, False), result_check=Seq(17))
    host.replace("scan_n_numbers", boom if operation == "scan_n_numbers" else None)
    if operation == "sleep":
        host.clock.sleep_answer = boom
    elif operation != "scan_n_numbers":
        host.script(**{operation: boom})
    with pytest.raises(Boom) as excinfo:
        strategy.Zellmar_V2_Strategy(**session_kwargs(goal=3, liveStats=True))
    assert excinfo.value is boom
    # The failing call is the last thing the session did.
    assert host.log.names()[-1] == operation
    assert host.log.names().count(operation) == 1


def test_failing_scan_propagates_from_inside(strategy, host):
    # The real scan, called through the namespace, fails on its own host call.
    boom = Boom("is_there_a_difference")
    host.script(is_there_a_difference=boom)
    with pytest.raises(Boom) as excinfo:
        strategy.Zellmar_V2_Strategy(**session_kwargs(number=3))
    assert excinfo.value is boom
    assert host.log.names() == ["max_bets", "is_light", "can_I_bet", "save_last_results", "can_I_bet",
                                "is_there_a_difference"]

