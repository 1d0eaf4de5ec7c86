"""compare(), its chart, and the command line."""

import io
import json
import os
import subprocess
import sys

import pytest

import zellmar_analysis as za
from zellmar_analysis import cli
from zellmar_analysis._progress import ProgressBar

MONEY = (100, 10, 50)


def test_each_chip_gets_its_exact_chance_and_the_first_best_wins():
    c = za.compare([1, 0.5, 2, 0.5, 5], *MONEY)
    assert [r.p_goal for r in c.rows] == [za.exact(chip, *MONEY).p_goal for chip in (1, 0.5, 2, 0.5, 5)]
    assert c.best_chip == 0.5 and [r.best for r in c.rows] == [False, True, False, False, False]
    # The repeated 0.5 ties exactly; 2 is within half a point of it.
    assert [r.near_tie for r in c.rows] == [False, False, True, True, False]


@pytest.mark.parametrize(
    "chip, admissible",
    [
        pytest.param(10, True, id="equal-to-goal"),
        pytest.param(10.01, False, id="above-goal"),
        pytest.param(50.01, False, id="above-max-loss"),
    ],
)
def test_admissibility_is_the_search_rule(chip, admissible):
    row = za.compare([chip], *MONEY).rows[0]
    assert row.admissible is admissible
    if not admissible:
        assert (row.p_goal, row.flat, row.ceiling) == (0.0, None, None)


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


def test_empty_chip_list_is_refused():
    with pytest.raises(ValueError):
        za.compare([], *MONEY)


def test_chart_is_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "compare.png"
    za.compare([0.5, 1, 2, 5, 60], *MONEY).save_chart(path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "chips, legend",
    [
        pytest.param([0.5, 2, 5], ["best", "near tie", "flat betting", "ceiling"], id="with-a-near-tie"),
        pytest.param([0.5, 5], ["best", "flat betting", "ceiling"], id="without"),
        pytest.param([60], ["best"], id="nothing-admissible"),
    ],
)
def test_chart_legend_lists_what_the_chart_shows(chips, legend):
    pytest.importorskip("matplotlib")
    from zellmar_analysis.chart import comparison_figure

    figure = comparison_figure(za.compare(chips, *MONEY))
    assert [t.get_text() for t in figure.axes[0].get_legend().get_texts()] == legend


def run_cli(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(list(argv), out=out, err=err)
    return status, out.getvalue(), err.getvalue()


def test_cli_exact_json():
    status, out, _ = run_cli("exact", "5", "100", "10", "50", "--json", "--corner-limit", "4")
    doc = json.loads(out)
    assert status == 0
    assert doc["p_goal_fraction"] == "24/37" and doc["p_table_limit"] == 1.0
    assert doc["end_reasons"]["goal"] == pytest.approx(24 / 37)


@pytest.mark.parametrize(
    "argv, shown",
    [
        pytest.param(("exact", "1", "100", "10", "50"), "71.1646 %", id="exact"),
        pytest.param(("estimate", "1", "100", "10", "50", "--sessions", "20000", "--seed", "3"),
                     "Wilson 95 % interval", id="estimate"),
        pytest.param(("compare", "--chips", "0.5", "1", "2", "5", "60", "--", "100", "10", "50"),
                     "best chip 0.5", id="compare"),
    ],
)
def test_cli_tables(argv, shown):
    status, out, err = run_cli(*argv)
    assert status == 0 and shown in out and err == ""


def test_cli_compare_json_and_chart(tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "c.png"
    status, out, _ = run_cli("compare", "--chips", "1", "2", "--chart", str(chart), "--json", "--", *map(str, MONEY))
    assert status == 0 and json.loads(out)["best_chip"] == 2.0 and chart.exists()


def test_cli_reports_a_refusal():
    status, out, err = run_cli("exact", "0.0001", "100", "10", "50")
    assert status == 2 and out == "" and "at least 0.01 is needed" in err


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
