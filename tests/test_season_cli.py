"""The season on the command line, the choice to stop in exact's report, and --csv on every
command that has it: read back by the csv module, its figures are those of --json."""

import csv
import json

import pytest

import zellmar_analysis as za
from fakes import run_cli


def as_json(command, *argv):
    # Options first: compare's amounts come after "--".
    status, out, err = run_cli(command, "--json", *argv)
    assert status == 0, err
    return json.loads(out)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def same(cell, value):
    if value is None:
        return cell == ""
    if isinstance(value, bool):
        return cell == ("yes" if value else "no")
    if isinstance(value, int | float):
        return float(cell) == value
    return cell == value


# The columns of each command's CSV as the fields of its JSON rows.
COMPARE_FIELDS = ["chip", "admissible", "p_goal", "p_loss_limit", "p_table_limit", "flat", "ceiling",
                  "expected_profit", "expected_spins", "expected_watched", "expected_minutes", "truncated_mass",
                  "best", "near_tie", "reason"]
PLAN_FIELDS = ["chip", "goal", "max_loss", "admissible", "p_goal", "p_loss_limit", "p_table_limit",
               "expected_profit", "expected_spins", "expected_watched", "expected_minutes", "truncated_mass",
               "reason"]


def test_exact_csv_is_the_final_balance_law(tmp_path):
    args = ("exact", "1", "100", "10", "50")
    doc = as_json(*args)
    status, out, _ = run_cli(*args, "--csv", str(tmp_path / "e.csv"))
    assert status == 0 and "CSV written to" in out
    header, rows = read_csv(tmp_path / "e.csv")
    assert header == ["final balance (currency)", "probability (0 to 1)"]
    assert [[float(b), float(p)] for b, p in rows] == sorted(doc["final_balance"])


@pytest.mark.parametrize("argv, key, fields", [
    pytest.param(("compare", "--chips", "0.5", "1", "20", "--corner-limit", "4", "--", "100", "10", "50"), "rows",
                 COMPARE_FIELDS, id="compare"),
    pytest.param(("plan", "100", "--chips", "0.5", "1", "--goals", "10", "200", "--max-losses", "30", "50"), "cells",
                 PLAN_FIELDS, id="plan"),
])
def test_csv_rows_are_the_json_rows(tmp_path, argv, key, fields):
    doc = as_json(*argv)
    status, _, _ = run_cli(argv[0], "--csv", str(tmp_path / "t.csv"), *argv[1:])
    assert status == 0
    header, rows = read_csv(tmp_path / "t.csv")
    assert len(header) == len(fields) and len(rows) == len(doc[key])
    for row, want in zip(rows, doc[key], strict=True):
        for cell, field in zip(row, fields, strict=True):
            assert same(cell, want[field]), (field, cell, want[field])


def test_season_csv_holds_the_final_law_and_the_quantiles_by_session(tmp_path):
    args = ("season", "1", "100", "10", "50", "--sessions", "12")
    doc = as_json(*args)
    status, _, _ = run_cli(*args, "--csv", str(tmp_path / "s.csv"))
    assert status == 0
    header, rows = read_csv(tmp_path / "s.csv")
    assert header[0] == "table" and "bankroll (currency)" in header
    final = [[float(r[3]), float(r[4])] for r in rows if r[0] == "final"]
    assert final == doc["final_law"]
    by_session = {}
    for table, session, level, bankroll, p in rows:
        if table == "quantile":
            assert p == ""
            by_session.setdefault(int(session), []).append((float(level), float(bankroll)))
    assert [[b for _, b in by_session[n]] for n in sorted(by_session)] == doc["quantiles_by_session"]
    assert [lv for lv, _ in by_session[0]] == [level for level, _ in doc["quantiles"]]


def test_a_csv_that_cannot_be_written_is_one_line_and_status_1(tmp_path):
    (tmp_path / "a-file").write_text("")
    for where in ("missing/x.csv", "a-file/x.csv"):
        status, out, err = run_cli("season", "1", "100", "10", "50", "--sessions", "3", "--csv",
                                   str(tmp_path / where))
        assert status == 1 and out == ""
        assert err.count("\n") == 1 and err.startswith("zellmar-analysis: cannot write the CSV to")
    (tmp_path / "folder.csv").mkdir()
    status, _, err = run_cli("exact", "1", "100", "10", "50", "--csv", str(tmp_path / "folder.csv"))
    assert status == 1 and err.count("\n") == 1
    assert not list(tmp_path.glob("*.part"))


def test_the_season_report_and_its_json():
    status, out, _ = run_cli("season", "1", "100", "10", "50", "--sessions", "30", "--risk", "0.2")
    assert status == 0
    s = za.season(1, 100, 10, 50, sessions=30, seconds_per_spin=25)
    need = za.season_bankroll(1, 10, 50, sessions=30, risk=0.2)
    assert f"{100 * s.p_ahead:.2f} %" in out and f"{100 * s.p_ends_early:.2f} %" in out
    assert f"{need:.2f}: the least whose season ends early" in out
    doc = as_json("season", "1", "100", "10", "50", "--sessions", "30", "--risk", "0.2")
    assert doc["bankroll_for_risk"] == need
    for name in ("p_ahead", "p_ends_early", "expected_sessions", "expected_bankroll", "p_half", "expected_hours",
                 "truncated_mass"):
        assert doc[name] == getattr(s, name), name


CARELESS = [
    pytest.param(("--sessions", "0"), "--sessions 0 is not positive", id="no-session"),
    pytest.param(("--sessions", "1e6"), "at most 100,000", id="too-many-sessions"),
    pytest.param(("--sessions", "3", "--risk", "1"), "--risk 1 is not a chance", id="risk-one"),
    pytest.param(("--sessions", "3", "--risk", "0"), "--risk 0 is not a chance", id="risk-zero"),
    pytest.param(("--sessions", "3", "--risk", "x"), "not an amount", id="risk-text"),
    pytest.param(("--sessions", "3", "--threads", "0"), "--threads 0", id="threads-zero"),
    pytest.param(("--sessions", "3", "--seconds-per-spin", "-1"), "negative", id="seconds-negative"),
]


@pytest.mark.parametrize("extra, words", CARELESS)
def test_careless_season_input_gives_the_usage(extra, words):
    status, out, err = run_cli("season", "1", "100", "10", "50", *extra)
    assert status == 2 and out == ""
    assert "usage: zellmar-analysis season" in err and words in err and "Traceback" not in err


def test_a_bankroll_that_cannot_fund_a_session_is_refused():
    status, _, err = run_cli("season", "1", "40", "10", "50", "--sessions", "3")
    assert status == 2 and "bankroll 40 cannot fund one session" in err


STATES = [
    pytest.param(("--balance", "94", "--level", "3", "--last-high", "106"), id="down-at-level-3"),
    pytest.param(("--balance", "104", "--level", "2", "--last-high", "106"), id="above-the-start"),
    pytest.param(("--balance", "53", "--level", "4", "--last-high", "100"), id="near-the-floor"),
]


@pytest.mark.parametrize("state", STATES)
def test_the_choice_to_stop_agrees_with_exact_from_the_same_state(state):
    doc = as_json("exact", "1", "100", "10", "50", *state)
    balance, level, high = float(state[1]), int(state[3]), float(state[5])
    r = za.exact(1, 100, 10, 50, balance=balance, level=level, last_balance=high)
    finals = r.final_balance
    choice = doc["choice"]
    assert choice["stop_keeps"] == balance
    assert choice["go_on_expected"] == pytest.approx(sum(b * p for b, p in finals.items()), abs=1e-9)
    assert choice["p_above_now"] == pytest.approx(sum(p for b, p in finals.items() if b > balance), abs=1e-12)
    assert choice["p_goal"] == r.p_goal
    _, out, _ = run_cli("exact", "1", "100", "10", "50", *state)
    assert f"stopping now keeps                                  {balance:.2f}" in out
    assert f"the chance of the goal {100 * r.p_goal:.2f} %" in out


def test_no_choice_is_offered_at_the_start():
    assert "choice" not in as_json("exact", "1", "100", "10", "50")
    assert "stopping now" not in run_cli("exact", "1", "100", "10", "50")[1]
