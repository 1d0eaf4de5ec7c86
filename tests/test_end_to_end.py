"""Whole live sessions of the strategy on the simulated table."""

import argparse
import email
import json
import math
import os
import re
import tempfile
import time

import pytest

import Live_Graph
import play
import Velotto
from fakes import is_png
from velotto_clock import VirtualClock
from velotto_sim import CORNERS

COVERED = frozenset(n for numbers in CORNERS.values() for n in numbers)
OUTCOMES = {"Won", "Lost", "Table Limit", "Tied"}
CASINO, TABLE, CURRENCY, VERSION, TO = "Demo Casino", "Table 1", "USD", "v1", "player@example.com"


class BoundedClock(VirtualClock):
    """A virtual clock that calls a session that never ends a failure instead of hanging."""

    LIMIT = 90 * 24 * 3600

    def sleep(self, seconds):
        super().sleep(seconds)
        if self.slept > self.LIMIT:
            raise RuntimeError("the session is still playing after 90 days at the table")


@pytest.fixture
def play_session(strategy, monkeypatch, tmp_path):
    monkeypatch.setattr(strategy, "Velotto", Velotto)
    monkeypatch.setattr(strategy, "Live_Graph", Live_Graph)

    def play_session(base_unit, initial_balance, goal, max_loss, number, seed, wait=None,
                     **table_options):
        if wait is not None:
            appdata = tmp_path / "appdata"
            (appdata / "Quorlane_Roulette").mkdir(parents=True)
            (appdata / "Quorlane_Roulette" / "form_data.txt").write_text(json.dumps({"wait": wait}))
            monkeypatch.setenv("APPDATA", str(appdata))
        table = Velotto.configure(seed=seed, start_balance=initial_balance, out_dir=str(tmp_path),
                                  clock=BoundedClock(), **table_options)
        monkeypatch.setattr(strategy, "time", table.clock)
        strategy.Zellmar_V2_Strategy(CASINO, TABLE, CURRENCY, base_unit, initial_balance,
                                     goal, max_loss, number, TO, VERSION, True)
        return table

    return play_session


SESSIONS = [
    pytest.param(dict(base_unit=1, initial_balance=100, goal=10, max_loss=50, number=2), id="unit-1"),
    pytest.param(dict(base_unit=0.5, initial_balance=100, goal=20, max_loss=40, number=1), id="unit-0.5"),
    pytest.param(dict(base_unit=5, initial_balance=1000, goal=200, max_loss=600, number=3), id="unit-5"),
    pytest.param(dict(base_unit=1, initial_balance=100, goal=15, max_loss=60, number=-1), id="no-scan"),
    pytest.param(dict(base_unit=1, initial_balance=100, goal=10, max_loss=50, number=0, wait=2),
                 id="hand-over"),
    pytest.param(dict(base_unit=1, initial_balance=100, goal=100, max_loss=90, number=1, max_corner=3),
                 id="corner-limit-3"),
]


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
@pytest.mark.parametrize("session", SESSIONS)
def test_table_holds_what_the_session_booked(play_session, session, seed):
    table = play_session(seed=seed, **session)

    record = table.saved_data[-1]
    spins, balances = table.saved_balances
    assert record[7] in OUTCOMES
    assert table.balance == record[6]
    assert table.refusals == []

    # Every answer was true, so each pass laid its bet and had one spin settled.
    bets = [spin for spin in table.spins if spin.staked]
    assert spins == list(range(len(balances)))
    assert len(bets) == len(balances) - 1
    for spin, before, after in zip(bets, balances, balances[1:], strict=False):
        stake = spin.corner_total
        assert spin.black == 0
        assert len(set(spin.corners.values())) == 1, f"uneven corners on spin {spin.spin}"
        payout = 9 * round(stake / 6, 2) if spin.number in COVERED else 0
        assert after == round(round(before - stake, 2) + payout, 2), (
            f"spin {spin.spin} ({spin.number}) had {stake} on the corners")

    chart = Live_Graph.graphs[-1]
    assert (chart.xs, chart.ys) == (spins, balances)
    assert is_png(chart.png_path)

    # The demo's replay of the money rules from the series: the stakes laid, then the one that stopped play.
    *laid, following = play.replay_stakes(session["base_unit"], session["initial_balance"], spins, balances)
    assert laid == [spin.corner_total for spin in bets]
    floor = session["initial_balance"] - session["max_loss"]
    if record[7] in ("Lost", "Tied"):
        assert record[6] < floor + following
    elif record[7] == "Table Limit":
        assert round(following / 6, 2) > table.max_corner
    [mail_path] = table.mails
    with open(mail_path, "rb") as f:
        mail = email.message_from_binary_file(f)
    assert mail["To"] == TO and record[7] in mail["Subject"]


FAULTS = [
    pytest.param(dict(faults={"shut": {3, 8, 9}}), id="shut-windows"),
    pytest.param(dict(faults={"late_close": {2, 6}}), id="late-closes"),
    pytest.param(dict(faults={"misread": {4, 5}}), id="misread-results"),
    pytest.param(dict(light_calls=4, faults={"shut": {1, 5}, "late_close": {4, 7}, "misread": {6}}),
                 id="everything"),
]


@pytest.mark.parametrize("seed", [1, 5])
@pytest.mark.parametrize("table_options", FAULTS)
def test_session_with_faults_ends_and_reports(play_session, table_options, seed):
    table = play_session(base_unit=1, initial_balance=100, goal=20, max_loss=50, number=1,
                         seed=seed, **table_options)
    assert table.saved_data[-1][7] in OUTCOMES
    assert len(table.mails) == 1
    if table_options.get("light_calls"):
        assert table.muted and table.spoken == 2


def test_demo_plays_a_session_and_the_analysis(strategy, monkeypatch, tmp_path, capsys):
    for name in ("time", "datetime", "Velotto", "Live_Graph"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))  # the demo points it at its own folder
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(temporary))
    argv = ["--seed", "2", "--number", "0", "--wait", "1", "--out", str(tmp_path / "out")]
    if strategy.__name__ == "zellmar_plain":
        argv.append("--plain")
    table = play.main(argv)

    out = capsys.readouterr().out
    assert f"outcome   {table.saved_data[-1][7]}: " in out
    assert f"tracked balance {table.saved_data[-1][6]:.2f}, table balance {table.balance:.2f}" in out
    assert "hand-over now 0 bytes" in out
    assert "win chance " in out and "optimal base unit " in out
    assert is_png(tmp_path / "out" / "Zellmar_V2-balance.png")
    # The virtual clock starts at the real moment: every record's time falls on its session's date.
    with open(tmp_path / "out" / "records.jsonl", encoding="utf-8") as f:
        records = [json.loads(line) for line in f]
    [date] = {r["values"][0] for r in records if r["record"] == "data"}
    assert {time.strftime("%d/%m/%Y", time.localtime(r["time"])) for r in records} == {date}
    assert abs(records[0]["time"] - time.time()) < 7 * 24 * 3600
    # The chart marks the goal and the loss limit, and says what its x-axis counts.
    figure = Live_Graph.graphs[-1].figure()
    axes = figure.axes[0]
    assert {"goal 110.00", "loss limit 50.00"} <= {t.get_text() for t in axes.get_legend().get_texts()}
    assert axes.get_xlabel().startswith("spins the session staked and settled")
    # Its temporary APPDATA is gone, and APPDATA is the caller's again.
    assert list(temporary.iterdir()) == []
    assert os.environ["APPDATA"] == str(tmp_path / "appdata")


ARGS = {"base_unit": 1, "balance": 100, "goal": 10, "max_loss": 50}


@pytest.mark.parametrize("settings, outcome, balances, max_corner, reason", [
    pytest.param({}, "Won", [100, 94, 103, 97, 106, 112], 100, "Won: the balance 112.00 reached the goal (110.00)",
                 id="won"),
    # Four losses, three wins below the high (levels 2 to 4), then 24 would take 70 below 50.
    pytest.param({}, "Lost", [100, 94, 88, 82, 76, 79, 85, 94, 70], 100,
                 "Lost: the next stake 24.00 would pass the loss limit (floor 50.00)", id="lost"),
    pytest.param({"max_loss": 5}, "Tied", [100], 100,
                 "Tied: the first stake 6.00 would pass the loss limit (floor 95.00); no spin was staked",
                 id="tied-from-the-start"),
    pytest.param({"max_loss": 10}, "Tied", [100, 103, 97, 100], 100,
                 "Tied: the next stake 12.00 would pass the loss limit (floor 90.00), with the balance back at "
                 "its start", id="tied-later"),
    pytest.param({}, "Table Limit", [100, 94, 88, 91, 97], 2,
                 "Table Limit: the next stake per corner 3.00 would pass the table's corner limit 2.00",
                 id="table-limit"),
    # 88 after one spin is no outcome of a 6.00 stake: a pass the series do not show (a shut window).
    pytest.param({}, "Lost", [100, 88], 100, "Lost: the next stake would pass the loss limit (floor 50.00)",
                 id="stake-in-doubt"),
])
def test_the_demo_says_why_the_session_stopped(settings, outcome, balances, max_corner, reason):
    args = argparse.Namespace(**(ARGS | settings))
    record = [None] * 6 + [balances[-1], outcome]
    assert play.outcome_reason(args, record, list(range(len(balances))), balances, max_corner) == reason


def test_the_live_session_watches_as_long_as_the_chain_says(native, monkeypatch, tmp_path):
    # The time at the table counts the spins watched before each series: the live session itself,
    # on the stand-in table, against the chain's figure.
    import zellmar_analysis as za

    monkeypatch.setattr(native, "Velotto", Velotto)
    monkeypatch.setattr(native, "Live_Graph", Live_Graph)
    args, scan_count, sessions = (1, 40, 9, 30), 2, 1000
    spins = []
    for seed in range(sessions):
        table = Velotto.configure(seed=seed, start_balance=args[1], out_dir=str(tmp_path), clock=BoundedClock())
        monkeypatch.setattr(native, "time", table.clock)
        native.Zellmar_V2_Strategy(CASINO, TABLE, CURRENCY, *args, scan_count, TO, VERSION, False)
        spins.append(len(table.spins))
    mean = sum(spins) / sessions
    spread = math.sqrt(sum((s - mean) ** 2 for s in spins) / (sessions - 1) / sessions)
    r = za.exact(*args)
    assert abs(mean - (r.expected_watched(scan_count) + r.expected_spins)) < 4 * spread


def test_the_demo_gives_the_exact_chance_beside_each_estimate(monkeypatch, tmp_path, capsys):
    import Zellmar_V2

    from oracles import brute_force

    for name in ("time", "datetime", "Velotto", "Live_Graph"):
        monkeypatch.setattr(Zellmar_V2, name, getattr(Zellmar_V2, name))
    play.main(["--balance", "40", "--goal", "9", "--max-loss", "30", "--chips", "1,2,5", "--no-chart",
               "--out", str(tmp_path / "out")])
    lines = capsys.readouterr().out.splitlines()
    estimate = re.compile(r"(?:win chance [\d.]+ % with base unit (?P<unit>[\d.]+)|optimal base unit (?P<best>[\d.]+) "
                          r"of \[.*\]: [\d.]+ %) \(an estimate(?: of 1000 sessions)?, ±2\.8 points\); "
                          r"exact (?P<exact>[\d.]+) %")
    shown = [m for m in map(estimate.fullmatch, lines) if m]
    assert len(shown) == 2
    for m in shown:
        final, *_ = brute_force(float(m["unit"] or m["best"]), 40, 9, 30)
        p_goal = sum(p for balance, p in final.items() if balance >= 49)
        assert m["exact"] == f"{100 * p_goal:.2f}"
