"""Laying the stake on the six corners, and the progression that chooses how."""

import itertools

import pytest

from fakes import VERSION, Seq, TableGone, call, play
from sequences import CORNERS, INITIAL, StopSession, lay, layings, repeat


def saved_series(log):
    spins, balances = (entry[1][0] for entry in log.of("save_balance"))
    return spins, balances


def test_worked_example_pass_by_pass(strategy, host):
    host.script(result_check=Seq(17, 0, 22, 5, 30, 8, 2), max_bets=[500, 100, 50, 3])
    play(strategy, host)
    log = host.log
    assert layings(log) == [
        lay(1.0, 100.0),                   # first bet of the session: fresh
        repeat(),                          # new high won at level 1: repeat
        repeat(),
        repeat(),
        repeat() + lay(1.0, 94.0),         # level 2: previous bet plus one unit a corner
        repeat() + lay(1.0, 100.0),        # level 3
        lay(1.0, 109.0),                   # new high from level 3: one unit, laid fresh
    ]
    assert saved_series(log) == ([0, 1, 2, 3, 4, 5, 6, 7],
                                 [100.0, 103.0, 97.0, 91.0, 94.0, 100.0, 109.0, 112.0])
    # A scan before the first bet and before the first bet after every new high.
    assert [entry[1][3] for entry in log.of("scan_n_numbers")] == [100.0, 103.0, 109.0]


def test_loss_repeats_at_same_level_and_pass_without_result_tops_up_again(strategy, host):
    host.script(result_check=Seq(0, 0, 5, 5, 0, 0, 0),
                bet_time_closed=Seq(True, True, True, True, True, False, True, True))
    play(strategy, host, max_loss=80)
    log = host.log
    assert layings(log) == [
        lay(1.0, 100.0),
        repeat(),                          # loss on record: repeat, flag cleared
        repeat(),
        repeat() + lay(1.0, 91.0),         # level 2
        repeat() + lay(1.0, 97.0),         # level 3
        repeat(),                          # level 3 after a loss: repeat only
        repeat() + lay(1.0, 61.0),         # previous pass read no result: topped up once more
        repeat(),
    ]
    assert saved_series(log) == ([0, 1, 2, 3, 4, 5, 5, 6, 7],
                                 [100.0, 94.0, 88.0, 91.0, 97.0, 79.0, 61.0, 43.0, 25.0])


def test_win_back_to_last_high_counts_as_new_high(strategy, host):
    host.script(result_check=Seq(0, 5, 0, 5, 5), bet_time_closed=Seq(True, True, True, True, True, StopSession()))
    with pytest.raises(StopSession):
        play(strategy, host, number=2)
    log = host.log
    assert layings(log) == [
        lay(1.0, 100.0),
        repeat(),
        repeat() + lay(1.0, 97.0),
        repeat(),
        repeat() + lay(1.0, 91.0),
        lay(1.0, 100.0),                   # 100 again equals the high: level 1, laid fresh
    ]
    assert [entry[1][3:] for entry in log.of("scan_n_numbers")] == [
        (100.0, INITIAL, VERSION, 2, 1), (100.0, INITIAL, VERSION, 2, 0)]


def test_per_corner_amounts_are_rounded(strategy, host):
    # 0.125 a corner: the stake 0.75 lays 0.12 a corner and a win pays 9 * 0.12.
    host.script(result_check=Seq(0, 5), can_I_bet=Seq(True, True, True, True, True, StopSession()))
    with pytest.raises(StopSession):
        play(strategy, host, base_unit=0.125, liveStats=True)
    log = host.log
    assert layings(log) == [lay(0.12, 100.0), repeat(), repeat() + lay(0.12, 99.58)]
    assert log.of("update_graph")[1:] == [
        call("update_graph", "Zellmar V2", [0, 1], [100.0, 99.25], 0.75),
        call("update_graph", "Zellmar V2", [0, 1, 2], [100.0, 99.25, 99.58], 1.5),
    ]


@pytest.mark.parametrize("base_unit, chips", [
    (7, {5: 1, 1: 2}),
    (1, {1: 0}),
    (1, {}),
    (2.5, {2: 1, 0.5: 1}),
], ids=["two-chip-values", "count-zero", "empty-mapping", "fraction-chip"])
def test_fresh_bet_follows_the_chip_mapping(strategy, host, base_unit, chips):
    # One losing pass; the stake is booked whatever the mapping laid.
    host.script(result_check=Seq(0), find_best_combination=chips)
    play(strategy, host, base_unit=base_unit, max_loss=6 * base_unit)
    log = host.log
    assert layings(log) == [lay(float(base_unit), 100.0, chips)]
    assert log.of("save_data")[0][1][0][6] == 100.0 - 6 * base_unit


def test_two_chip_values_give_six_selections_each_and_eighteen_clicks(strategy, host):
    host.script(result_check=Seq(0), find_best_combination={5: 1, 1: 2})
    play(strategy, host, base_unit=7, max_loss=42)
    log = host.log
    selections = [entry[1][3] for entry in log.of("click_at_base_unit")]
    assert selections == [5, 1] * 6
    assert [entry[1][2] for entry in log.of("click_on_square")] == [a for a in CORNERS for _ in range(3)]


@pytest.mark.parametrize("chips, error", [
    (None, AttributeError),
    ({1: 1.5}, TypeError),
    ({1: "2"}, TypeError),
], ids=["none", "float-count", "text-count"])
def test_unusable_chip_mapping_ends_session(strategy, host, chips, error):
    host.script(result_check=Seq(0), find_best_combination=chips)
    with pytest.raises(error):
        play(strategy, host)
    assert call("sleep", 1) not in host.log
    assert not {"bet_time_closed", "save_data", "send_email"} & set(host.log.names())
    assert host.log.names()[-1] in ("find_best_combination", "click_at_base_unit")


def pair_then_gone():
    yield 1
    raise TableGone("table gone")


class NotIterable:
    __iter__ = None


class Items:
    """A chip mapping whose items() yields the given items."""

    def __init__(self, *items):
        self._items = items

    def items(self):
        return iter(self._items)


def unpacked(item):
    """What `key, value = item` raises: type, text and the exception it was raised in."""
    try:
        _key, _value = item
    except Exception as exc:
        return type(exc), str(exc), exc.__context__
    pytest.fail(f"{item!r} unpacks")


@pytest.mark.parametrize("make_item", [
    lambda: 5,
    lambda: None,
    lambda: NotIterable(),
    lambda: (1,),
    lambda: [],
    lambda: (1, 1, 1),
    lambda: {1: 1, 2: 2, 3: 3},
    lambda: itertools.count(1),
    lambda: pair_then_gone(),
], ids=["int", "none", "iter-none", "one-value", "no-value", "three-values", "three-keys", "endless",
        "raising-iterator"])
def test_chip_item_that_is_no_pair_fails_as_unpacking_does(strategy, host, make_item):
    host.script(result_check=Seq(0), find_best_combination=lambda *args: Items(make_item()))
    with pytest.raises(Exception) as info:
        play(strategy, host)
    assert (type(info.value), str(info.value), info.value.__context__) == unpacked(make_item())
    assert host.log.names()[-1] == "find_best_combination"
