"""Waiting for a run of uncovered numbers before a series of bets."""

import pytest

from fakes import CURRENCY, TABLE, VERSION, Seq, call

BALANCE, INITIAL = 87.5, 100.0
OTHER, STAKE = "Bet_co", "Stake_us"


def head(casino):
    return [call("can_I_bet", casino, TABLE), call("is_there_a_difference", casino, TABLE)]


def read(casino, position=1):
    return [call("result_check", casino, TABLE, position)]


def dummy_bet(casino, chip=0.5):
    return [call("get_base_units", casino, TABLE, CURRENCY),
            call("click_at_base_unit", casino, TABLE, CURRENCY, chip, BALANCE, INITIAL, VERSION),
            call("click_on_black", casino, TABLE),
            call("sleep", 0.1),
            call("click_at_undo", casino, TABLE, BALANCE, INITIAL)]


def close(casino):
    return [call("bet_time_closed", casino, TABLE)]


def by_position(**numbers):
    return lambda casino, table, position: numbers[f"p{position}"]


def scan(strategy, casino, scan_times, just_start):
    return strategy.scan_n_numbers(casino, TABLE, CURRENCY, BALANCE, INITIAL, VERSION, scan_times, just_start)


CASES = [
    pytest.param(
        OTHER, 3, 1, dict(result_check=by_position(p1=0, p2=13, p3=22)),
        [call("save_last_results", OTHER, TABLE)] + head(OTHER)
        + read(OTHER, 1) + read(OTHER, 2) + read(OTHER, 3),
        id="history-satisfies-wait"),
    pytest.param(
        OTHER, 3, 1, dict(result_check=Seq(0, 5, 4, 9, 12)),
        [call("save_last_results", OTHER, TABLE)] + head(OTHER) + read(OTHER, 1) + read(OTHER, 2)
        + dummy_bet(OTHER) + close(OTHER)
        + head(OTHER) + read(OTHER) + dummy_bet(OTHER) + close(OTHER)
        + head(OTHER) + read(OTHER) + dummy_bet(OTHER) + close(OTHER)
        + head(OTHER) + read(OTHER),
        id="covered-in-history-drops-the-run"),
    pytest.param(
        # the change signal matters on Stake_us only
        OTHER, 2, 0, dict(result_check=Seq(1, 2, 4, 9), is_there_a_difference=True),
        [call("save_last_results", OTHER, TABLE)]
        + (head(OTHER) + read(OTHER) + dummy_bet(OTHER) + close(OTHER)) * 3
        + head(OTHER) + read(OTHER),
        id="covered-later-restarts-the-run"),
    pytest.param(
        OTHER, 1, 0, dict(result_check=Seq(33)),
        [call("save_last_results", OTHER, TABLE)] + head(OTHER) + read(OTHER),
        id="just-start-0-reads-latest-only"),
    pytest.param(
        OTHER, 2, True, dict(result_check=by_position(p1=4, p2=9)),
        [call("save_last_results", OTHER, TABLE)] + head(OTHER) + read(OTHER, 1) + read(OTHER, 2),
        id="just-start-true-reads-history"),
    pytest.param(
        "stake_us", 2, 1, dict(result_check=by_position(p1=4, p2=9)),
        [call("save_last_results", "stake_us", TABLE)] + head("stake_us")
        + read("stake_us", 1) + read("stake_us", 2),
        id="casino-name-is-case-sensitive"),
    pytest.param(
        STAKE, 2, 1, dict(result_check=Seq(4, 9), is_there_a_difference=Seq(False, False, True)),
        [call("save_last_results", STAKE, TABLE)]
        + head(STAKE) + read(STAKE) + close(STAKE)
        + head(STAKE) + close(STAKE)
        + head(STAKE) + [call("save_last_results", STAKE, TABLE)] + read(STAKE),
        id="stake-us-reads-on-change-only"),
    pytest.param(
        STAKE, 1, 1, dict(result_check=Seq(16), is_there_a_difference=Seq(True)),
        [call("save_last_results", STAKE, TABLE)] + head(STAKE)
        + [call("save_last_results", STAKE, TABLE)] + read(STAKE),
        id="stake-us-first-pass-refreshes-reference"),
    pytest.param(
        STAKE, 1, 0, dict(result_check=Seq(0), is_there_a_difference=Seq(False, True)),
        [call("save_last_results", STAKE, TABLE)] + head(STAKE) + close(STAKE)
        + head(STAKE) + [call("save_last_results", STAKE, TABLE)] + read(STAKE),
        id="stake-us-just-start-0"),
    pytest.param(
        STAKE, 2, 1, dict(result_check=Seq(4, 5, 4, 9), is_there_a_difference=True),
        [call("save_last_results", STAKE, TABLE)]
        + (head(STAKE) + [call("save_last_results", STAKE, TABLE)] + read(STAKE) + close(STAKE)) * 3
        + head(STAKE) + [call("save_last_results", STAKE, TABLE)] + read(STAKE),
        id="stake-us-covered-restarts-the-run"),
]


@pytest.mark.parametrize("casino, scan_times, just_start, scripts, expected", CASES)
def test_scan_call_sequence(strategy, host, casino, scan_times, just_start, scripts, expected):
    host.script(**scripts)
    assert scan(strategy, casino, scan_times, just_start) is None
    assert host.log == expected


@pytest.mark.parametrize("chips, smallest", [
    ([5, 0.5, 1], 0.5),
    ((25, 2, 10), 2),
    ([1], 1),
], ids=["list", "tuple", "single"])
def test_dummy_bet_uses_smallest_chip(strategy, host, chips, smallest):
    host.script(get_base_units=chips, result_check=Seq(0, 36))
    scan(strategy, OTHER, 2, 0)
    assert host.log.of("click_at_base_unit") == [
        call("click_at_base_unit", OTHER, TABLE, CURRENCY, smallest, BALANCE, INITIAL, VERSION)]


def test_no_chips_ends_the_wait_with_value_error(strategy, host):
    host.script(get_base_units=[], result_check=Seq(0))
    with pytest.raises(ValueError):
        scan(strategy, OTHER, 2, 0)
    assert host.log.names()[-1] == "get_base_units"

