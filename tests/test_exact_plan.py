"""plan(): its cells against exact(), the search's admissibility and tie rule, the
frontier against a brute-force check, Ctrl-C, the command line and the chart."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import zellmar_analysis as za
from fakes import run_cli

BALANCE = 100
# 0.125 has sub-cent corners, 3 is above the goal 2 and the loss limit 2, 5 never stakes under 20.
CHIPS = (1, 0.125, 3, 0.5, 5)
GOALS = (2, 10, 25)
LOSSES = (2, 20, 50)


@pytest.fixture(scope="module")
def grid():
    return za.plan(BALANCE, CHIPS, GOALS, LOSSES, corner_limit=2, seconds_per_spin=30)


def test_every_cell_is_exact_for_its_arguments(grid):
    settings = [(c, g, m) for c in CHIPS for g in GOALS for m in LOSSES]
    assert [(c.chip, c.goal, c.max_loss) for c in grid.cells] == settings
    for cell in grid.cells:
        if not cell.admissible:
            continue
        r = za.exact(cell.chip, BALANCE, cell.goal, cell.max_loss, corner_limit=2)
        assert (cell.p_goal, cell.p_loss_limit, cell.expected_profit, cell.expected_spins, cell.expected_staked,
                cell.expected_watched, cell.truncated_mass, cell.p_table_limit, cell.expected_minutes) == (
            r.p_goal, r.p_loss_limit, r.expected_profit, r.expected_spins, r.expected_staked,
            r.expected_watched(2), r.truncated_mass, r.p_table_limit, r.expected_minutes(30, 2))
        assert grid.cell(cell.chip, cell.goal, cell.max_loss) is cell


def test_figures_asked_for_only():
    cell = za.plan(BALANCE, [1], [10], [50]).cells[0]
    assert cell.admissible and cell.p_table_limit is None and cell.expected_minutes is None


@pytest.mark.parametrize(
    "chip, balance, goal, max_loss, reason",
    [
        pytest.param(10, 100, 10, 50, None, id="equal-to-goal"),
        pytest.param(10, 10, 20, 50, None, id="equal-to-balance"),
        pytest.param(10, 100, 20, 10, None, id="equal-to-max-loss"),
        pytest.param(10.01, 100, 10, 50, "above the goal 10", id="above-goal"),
        pytest.param(10.01, 10, 20, 50, "above the balance 10", id="above-balance"),
        pytest.param(10.01, 100, 20, 10, "above the loss limit 10", id="above-max-loss"),
    ],
)
def test_admissibility_is_the_search_rule_and_says_why(chip, balance, goal, max_loss, reason):
    cell = za.plan(balance, [chip], [goal], [max_loss], corner_limit=5, seconds_per_spin=30).cells[0]
    assert (cell.admissible, cell.reason) == (reason is None, reason)
    if reason is not None:
        assert cell.p_goal == 0.0
        assert (cell.p_loss_limit, cell.expected_profit, cell.expected_spins, cell.expected_staked,
                cell.expected_watched, cell.truncated_mass, cell.p_table_limit, cell.expected_minutes) == (None,) * 8


def test_best_is_the_first_admissible_chip_with_the_highest_chance():
    p = za.plan(BALANCE, [60, 2, 0.5, 1, 0.5], [10], [5, 50])
    # 0.5 is best and listed twice: the first one wins, as in the search.
    assert p.best(10, 50) is p.cells[2 * 2 + 1]
    assert p.best(10, 50).p_goal == max(c.p_goal for c in p.cells if c.max_loss == 50)
    # Under a loss limit of 5 neither 2 nor 1 can stake and 60 is inadmissible: the first admissible
    # chip is best with 0.0, where the search would return 60.
    p = za.plan(BALANCE, [60, 2, 1], [10], [5])
    assert p.best(10, 5) is p.cells[1] and p.best(10, 5).p_goal == 0.0


def test_best_is_none_without_an_admissible_chip():
    p = za.plan(BALANCE, [20, 30], [10], [50])
    assert p.best(10, 50) is None
    assert p.to_dict()["best"] == [{"goal": 10, "max_loss": 50, "chip": None, "p_goal": 0.0}]


def test_unknown_setting_is_a_key_error(grid):
    with pytest.raises(KeyError):
        grid.cell(2, 10, 20)


def brute_frontier(cells):
    # A chip valued by rounding no table pays (stakes per corner not whole cents) is no way to play.
    playing = [c for c in cells if c.admissible and c.expected_spins > 0 and c.whole_cent_corners]

    def beaten(c):
        return any(d.p_goal >= c.p_goal and d.expected_profit >= c.expected_profit
                   and (d.p_goal > c.p_goal or d.expected_profit > c.expected_profit) for d in playing)

    return [c for c in playing if not beaten(c)]


@pytest.mark.parametrize(
    "chips, goals, losses",
    [
        pytest.param(CHIPS, GOALS, LOSSES, id="mixed"),
        pytest.param((0.5, 1, 2, 2.5, 5), (5, 10, 15, 20, 30), (10, 20, 30, 50, 80, 100), id="wide"),
        # The same chip twice: equal figures, both kept or both dropped.
        pytest.param((1, 1, 2), (10, 20), (30, 50), id="duplicates"),
    ],
)
def test_frontier_is_every_undominated_setting_by_rising_chance(chips, goals, losses):
    p = za.plan(BALANCE, chips, goals, losses)
    frontier = p.frontier()
    assert sorted(map(id, frontier)) == sorted(map(id, brute_frontier(p.cells)))
    chances = [c.p_goal for c in frontier]
    assert chances == sorted(chances) and frontier


def test_settings_that_never_stake_stay_off_the_frontier():
    # Chip 5 stakes 30 at level 1: under a loss limit of 20 it never plays, with profit 0.
    p = za.plan(BALANCE, [5, 1], [10], [20])
    assert p.cell(5, 10, 20).expected_spins == 0
    assert [c.chip for c in p.frontier()] == [1]


def test_to_dict_is_json_and_complete(grid):
    doc = json.loads(json.dumps(grid.to_dict()))
    assert doc["cells"] == [c.to_dict() for c in grid.cells]
    assert [c["chip"] for c in doc["frontier"]] == [c.chip for c in grid.frontier()]
    assert len(doc["best"]) == len(GOALS) * len(LOSSES)
    assert (doc["corner_limit"], doc["seconds_per_spin"], doc["scan_count"]) == (2, 30, 2)


@pytest.mark.parametrize(
    "args, message",
    [
        pytest.param(([], [10], [50]), "no chips", id="no-chips"),
        pytest.param(([1], [], [50]), "no goals", id="no-goals"),
        pytest.param(([1], [10], []), "no loss limits", id="no-loss-limits"),
        pytest.param(([0.002], [1e8], [1e9]), "chip 0.002, goal 1e[+]08, max loss 1e[+]09: too many levels",
                     id="chain-too-large"),
    ],
)
def test_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        za.plan(1e9, *args)


def test_progress_reaches_one_on_the_calling_thread():
    seen = []
    za.plan(1000, [0.5, 1], [100, 200], [400, 800],
            progress=lambda share: seen.append((threading.get_ident(), share)))
    assert {ident for ident, _ in seen} == {threading.get_ident()}
    shares = [share for _, share in seen]
    assert shares[-1] == 1.0 and all(0 <= s <= 1 for s in shares)


CHILD = textwrap.dedent("""
    import threading
    import zellmar_analysis as za
    from fakes import interrupted
    # Several chains of billions of states: minutes of work on every core.
    interrupted(lambda: za.plan(1000, [0.02], [200, 201], [800, 801]), after=0.5)
    print("interrupted", threading.active_count())
""")


def test_ctrl_c_stops_the_plan_and_its_threads(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # Run outside the checkout, whose source package would come first on the child's path.
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, env=env, timeout=120,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted", "1"]


PLAN_ARGS = ("plan", "100", "--chips", "0.5", "1", "2", "--goals", "10", "20", "--max-losses", "20", "50")


def test_cli_table_names_the_best_chip_per_setting_and_the_frontier():
    status, out, err = run_cli(*PLAN_ARGS, "--corner-limit", "4", "--seconds-per-spin", "40")
    assert status == 0 and err == ""
    p = za.plan(100, [0.5, 1, 2], [10, 20], [20, 50], corner_limit=4, seconds_per_spin=40)
    lines = out.splitlines()
    row = next(line for line in lines if line.split("|")[0].strip() == "10")
    assert row.split("|")[1].split("  ")[-1].strip() == f"{p.best(10, 50).chip:g}: {100 * p.best(10, 50).p_goal:.1f}"
    at = lines.index(next(line for line in lines if line.strip().startswith("frontier:")))
    assert "stops at table limit" in lines[at + 1] and lines[at + 1].endswith("time")
    shown = [" ".join(line.split()[-2:]) for line in lines[at + 2:at + 2 + len(p.frontier())]]
    assert shown == [f"{c.expected_minutes:.1f} min" for c in p.frontier()]
    assert lines[at + 2 + len(p.frontier())].strip().startswith("profit: ")


@pytest.mark.parametrize(
    "chips, words",
    [
        pytest.param(("1",), "frontier: 1 setting that", id="one"),
        pytest.param(("15",), "-: no chip fits there", id="a-cell-without-a-chip"),
    ],
)
def test_cli_plan_words(chips, words):
    status, out, _ = run_cli("plan", "100", "--chips", *chips, "--goals", "10", "20", "--max-losses", "20")
    assert status == 0 and words in out


def test_cli_json_is_the_plan():
    status, out, _ = run_cli(*PLAN_ARGS, "--json")
    assert status == 0
    assert json.loads(out) == json.loads(json.dumps(za.plan(100, [0.5, 1, 2], [10, 20], [20, 50],
                                                            seconds_per_spin=25).to_dict()))


def test_chart_writes_the_best_chip_in_each_cell(tmp_path):
    pytest.importorskip("matplotlib")
    from zellmar_analysis.chart import plan_figure

    p = za.plan(BALANCE, [0.5, 1, 2, 30], [5, 10, 25], [10, 20, 50])
    heat, front = plan_figure(p).axes[:2]
    chips = {(round(t.get_position()[0]), round(t.get_position()[1])): t.get_text() for t in heat.texts
             if t.get_fontweight() == "bold"}
    assert chips == {(j, i): f"{p.best(g, m).chip:g}" for i, g in enumerate(p.goals)
                     for j, m in enumerate(p.max_losses)}
    assert [t.get_text() for t in front.get_legend().get_texts()] == [
        "other settings"] + [f"best trade-off, chip {c:g}" for c in p.chips if any(f.chip == c for f in p.frontier())]
    path = tmp_path / "plan.png"
    status, out, _ = run_cli(*PLAN_ARGS, "--chart", str(path))
    assert status == 0 and path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert out.endswith(f"chart written to {path}\n")


def test_a_value_given_twice_is_one_setting():
    p = za.plan(100, [1, 1.0, 2, 1], [10, 10], [50, 20, 50])
    assert (p.chips, p.goals, p.max_losses) == ((1, 2), (10,), (50, 20))  # first-occurrence order
    assert p.to_dict() == za.plan(100, [1, 2], [10], [50, 20]).to_dict()
    status, out, _ = run_cli("plan", "100", "--chips", "1", "1", "--goals", "10", "10", "--max-losses", "50", "50")
    assert status == 0 and "frontier: 1 setting that" in out
