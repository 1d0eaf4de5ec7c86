"""compare(), its chart, and the command line."""

import io
import json
import os
import re
import subprocess
import sys

import pytest

import zellmar_analysis as za
from fakes import run_cli
from zellmar_analysis._progress import ProgressBar

MONEY = (100, 10, 50)


def test_each_chip_gets_its_exact_chance_and_the_first_best_wins():
    c = za.compare([1, 0.5, 2, 0.5, 5], *MONEY)
    assert [r.p_goal for r in c.rows] == [za.exact(chip, *MONEY).p_goal for chip in (1, 0.5, 2, 0.5, 5)]
    assert c.best_chip == 0.5 and [r.best for r in c.rows] == [False, True, False, False, False]
    # The repeated 0.5 ties exactly; 2 is within half a point of it.
    assert [r.near_tie for r in c.rows] == [False, False, True, True, False]


@pytest.mark.parametrize(
    "chip, money, reason",
    [
        pytest.param(10, MONEY, None, id="equal-to-goal"),
        pytest.param(10.01, MONEY, "above the goal 10", id="above-goal"),
        pytest.param(20, (10, 30, 50), "above the balance 10", id="above-balance"),
        pytest.param(50.01, (100, 60, 50), "above the loss limit 50", id="above-max-loss"),
    ],
)
def test_admissibility_is_the_search_rule_and_says_why(chip, money, reason):
    row = za.compare([chip], *money).rows[0]
    assert (row.admissible, row.reason) == (reason is None, reason)
    if reason is not None:
        assert (row.p_goal, row.flat, row.ceiling, row.expected_minutes) == (0.0, None, None, None)


def test_no_admissible_chip_returns_the_first_with_zero():
    c = za.compare([60, 70], *MONEY)
    assert (c.best_chip, c.best_p_goal) == (60, 0.0)


def test_baselines_bound_and_flank_the_chance():
    c = za.compare([0.5, 1, 2, 5], *MONEY)
    for r in c.rows:
        assert 0 <= r.p_goal <= r.ceiling <= 1
        assert 0 <= r.flat <= 1
    five = c.rows[-1]  # one spin decides: progression and flat betting coincide
    assert five.flat == pytest.approx(five.p_goal, abs=1e-15)
    # The brief's form of the ceiling, by Wald on whole-cent corners.
    one = c.rows[1]
    assert one.ceiling == pytest.approx((50 - one.expected_staked / 37) / 60, abs=1e-12)


def test_rows_carry_the_figures_of_their_chip():
    c = za.compare([1, 2], *MONEY, corner_limit=2, seconds_per_spin=30, scan_count=3)
    for row in c.rows:
        r = za.exact(row.chip, *MONEY, corner_limit=2)
        assert (row.p_goal, row.p_loss_limit, row.p_table_limit, row.expected_profit, row.expected_watched,
                row.expected_minutes) == (r.p_goal, r.p_loss_limit, r.p_table_limit, r.expected_profit,
                                          r.expected_watched(3), r.expected_minutes(30, 3))
    assert json.loads(json.dumps(c.to_dict()))["rows"][0]["reason"] is None


def test_empty_chip_list_is_refused():
    with pytest.raises(ValueError, match="no chips to compare"):
        za.compare([], *MONEY)


NEAR_TIE_KEY = "near tie: within 0.5 points of the best"
FLAT_KEY = "flat: no progression"
CEILING_KEY = "ceiling: the most any betting\nwith this expected loss reaches"
SUB_CENT_KEY = "not whole cents: valued by the simulator's\nrounding, which no table pays; never best"


@pytest.mark.parametrize(
    "chips, legend",
    [
        pytest.param([0.5, 2, 5], ["best", NEAR_TIE_KEY, FLAT_KEY, CEILING_KEY], id="with-a-near-tie"),
        pytest.param([0.5, 5], ["best", FLAT_KEY, CEILING_KEY], id="without"),
        pytest.param([60], ["best"], id="nothing-admissible"),
        pytest.param([0.005, 5], ["best", SUB_CENT_KEY, FLAT_KEY, CEILING_KEY], id="a-sub-cent-chip"),
    ],
)
def test_chart_legend_lists_what_the_chart_shows(chips, legend):
    pytest.importorskip("matplotlib")
    from zellmar_analysis.chart import comparison_figure

    figure = comparison_figure(za.compare(chips, *MONEY))
    assert [t.get_text() for t in figure.axes[0].get_legend().get_texts()] == legend


def test_cli_exact_json_keeps_every_figure():
    status, out, _ = run_cli("exact", "5", "100", "10", "50", "--json", "--corner-limit", "5", "--scan-count", "1")
    doc = json.loads(out)
    r = za.exact(5, 100, 10, 50)
    assert status == 0
    assert doc["p_goal_fraction"] == "24/37" and (doc["corner_limit"], doc["p_table_limit"]) == (5, 0.0)
    assert doc["end_reasons"]["goal"] == pytest.approx(24 / 37)
    assert doc["final_balance"] == [[70.0, 13 / 37], [115.0, 24 / 37]]
    assert (doc["expected_watched"], doc["expected_minutes"]) == (r.expected_watched(1), r.expected_minutes(25, 1))


@pytest.mark.parametrize(
    "argv, shown",
    [
        pytest.param(("exact", "1", "100", "10", "50"), "chance of reaching the goal (balance 110.00)        71.16 %",
                     id="exact"),
        pytest.param(("exact", "1", "100", "10", "50", "--details"), "denominator has 65 digits",
                     id="exact-details"),
        pytest.param(("estimate", "1", "100", "10", "50", "--sessions", "20000", "--seed", "3"),
                     "95 % confidence range", id="estimate"),
        pytest.param(("compare", "--chips", "0.5", "1", "2", "5", "60", "--", "100", "10", "50"),
                     "best chip 0.5: 73.11 % chance of reaching the goal", id="compare"),
    ],
)
def test_cli_tables(argv, shown):
    status, out, err = run_cli(*argv)
    assert status == 0 and shown in out and err == ""


def test_precision_figures_only_with_details():
    _, plain, _ = run_cli("exact", "1", "100", "10", "50")
    _, detailed, _ = run_cli("exact", "1", "100", "10", "50", "--details")
    assert detailed.startswith(plain)
    assert "not followed" not in plain and "states" not in plain and "fraction" not in plain


def test_final_balances_are_listed_by_likelihood():
    _, out, _ = run_cli("exact", "1", "100", "10", "50", "--top", "13")
    listed = out.split("likeliest final balances")[1].replace("\n", " ")
    chances = [float(p) for p in re.findall(r": (\d+\.\d+) %", listed)]
    assert len(chances) == 13 and chances == sorted(chances, reverse=True)


@pytest.mark.parametrize(
    "argv, explained, absent",
    [
        pytest.param(("--chips", "0.5", "2"), ["flat: ", "ceiling: ", "near tie: within 0.5 points"], [],
                     id="a-near-tie"),
        pytest.param(("--chips", "0.5", "5"), ["flat: ", "ceiling: "], ["near tie"], id="no-near-tie"),
        pytest.param(("--chips", "20", "60"), ["no chip fits", "does not fit: above the goal 10"], ["best chip"],
                     id="nothing-fits"),
    ],
)
def test_cli_compare_explains_what_it_shows(argv, explained, absent):
    status, out, _ = run_cli("compare", *argv, "--", *map(str, MONEY))
    assert status == 0
    assert all(text in out for text in explained) and not any(text in out for text in absent)


def test_module_entry_point(tmp_path):
    # Run outside the checkout, whose source package would come first on the child's path.
    done = subprocess.run([sys.executable, "-m", "zellmar_analysis", "exact", "5", "100", "10", "50", "--json"],
                          capture_output=True, text=True, check=True, cwd=tmp_path,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert json.loads(done.stdout)["p_goal_fraction"] == "24/37"


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize(
    "stream, delay, drawn",
    [
        pytest.param(Terminal, 0.0, True, id="terminal-after-the-delay"),
        pytest.param(Terminal, 60.0, False, id="terminal-within-the-first-second"),
        pytest.param(io.StringIO, 0.0, False, id="not-a-terminal"),
    ],
)
def test_progress_bar(stream, delay, drawn):
    s = stream()
    with ProgressBar("exact", s, delay=delay) as bar:
        bar(0.5)
    assert ("50.0%" in s.getvalue()) is drawn
    assert s.getvalue().endswith("\r") or not drawn
