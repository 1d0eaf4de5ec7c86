"""The chain at a table with a corner limit: against the live session's rules played spin by spin
(its three loop tests in order, its outcomes Won, Lost, Table Limit, Tied in order), and against
live sessions on the simulated table."""

import dataclasses

import pytest

import zellmar_analysis as za


def _r2(x):
    return round(x, 2)


def live_at_limit(unit, initial_balance, goal, max_loss, max_corner, state=None, tail=1e-14):
    """The live session's law at a table whose most per corner is max_corner, every pass settled:
    (outcome chances, expected profit, final balances, highest corner stake law, spins staked)."""
    initial, goal, max_loss = _r2(initial_balance), _r2(goal), _r2(max_loss)

    def bet_of(level):
        return _r2((level * 6) * unit)

    balance, level, last = (initial, 1, initial) if state is None else state
    playing = {(balance, last, level, 0.0): 1.0}  # balance, last high, level, highest corner staked
    outcomes = dict.fromkeys(("goal", "loss_limit", "table_limit", "tied"), 0.0)
    finals, corners = {}, {}
    profit = spins = 0.0
    while playing and sum(playing.values()) > tail:
        after = {}
        for (balance, last, level, top), mass in playing.items():
            bet = bet_of(level)
            floor = (initial - max_loss) + _r2(bet)
            if balance >= floor and balance < initial + goal and _r2(bet / 6) <= max_corner:
                spins += mass
                corner = _r2(bet / 6)
                balance = _r2(balance - _r2(bet))
                lost = (balance, last, level, max(top, corner))
                after[lost] = after.get(lost, 0.0) + mass * 13 / 37
                paid = _r2(balance + 9 * corner)
                won = (paid, _r2(paid), 1, max(top, corner)) if paid >= _r2(last) else \
                    (paid, last, level + 1, max(top, corner))
                after[won] = after.get(won, 0.0) + mass * 24 / 37
                continue
            if balance >= initial + goal:
                reason = "goal"
            elif balance < floor and balance != initial:
                reason = "loss_limit"
            elif _r2(bet / 6) > max_corner:
                reason = "table_limit"
            else:
                reason = "tied"
            outcomes[reason] += mass
            finals[balance] = finals.get(balance, 0.0) + mass
            corners[top] = corners.get(top, 0.0) + mass
            profit += mass * (balance - (initial if state is None else state[0]))
        playing = after
    return outcomes, profit, finals, corners, spins, sum(playing.values())


CASES = [
    *[pytest.param((1, 100, 10, 50), limit, None, id=f"demo-limit-{limit}") for limit in range(1, 7)],
    *[pytest.param((0.333, 25, 4, 12), limit, None, id=f"sub-cent-limit-{limit}") for limit in (0.5, 1, 2)],
    *[pytest.param((1, 30, 20, 12), limit, None, id=f"ties-limit-{limit}") for limit in (1, 2, 3)],
    pytest.param((1, 100, 10, 50), 3, (97, 2, 103), id="taken-up-below-the-cut"),
    pytest.param((1, 100, 10, 50), 3, (88, 4, 103), id="taken-up-at-the-cut"),
    pytest.param((1, 100, 10, 50), 3, (100, 4, 103), id="taken-up-at-the-cut-at-the-start-balance"),
    pytest.param((1, 100, 10, 50), 3, (52, 4, 103), id="taken-up-past-the-floor-and-the-cut"),
    pytest.param((2, 100, 10, 50), 1, None, id="never-stakes"),
    *[pytest.param((1, 100, 10, 50), limit, (balance, 10 ** 30, 103), id=f"beyond-every-level-{balance}-{limit}")
      for balance in (90, 100) for limit in (3, None)],
]


@pytest.mark.parametrize("session, limit, state", CASES)
def test_every_figure_is_the_live_sessions_at_that_table(session, limit, state):
    table = float("inf") if limit is None else limit
    outcomes, profit, finals, corners, spins, left = live_at_limit(*session, table, state=state)
    taken = {} if state is None else dict(zip(("balance", "level", "last_balance"), state, strict=True))
    r = za.exact(*session, corner_limit=limit, **taken)
    slack = 1e-9 + left + r.truncated_mass
    for reason, p in outcomes.items():
        assert r.end_reasons[reason] == pytest.approx(p, abs=slack), reason
    assert r.p_goal == pytest.approx(outcomes["goal"], abs=slack)
    assert r.p_table_limit == pytest.approx(outcomes["table_limit"], abs=slack)
    assert r.p_loss_limit == pytest.approx(outcomes["loss_limit"] + outcomes["tied"], abs=slack)
    assert sum(r.end_reasons.values()) == pytest.approx(1 - r.truncated_mass, abs=1e-12)
    assert r.expected_profit == pytest.approx(profit, abs=1e-9)
    assert r.expected_spins == pytest.approx(spins, rel=1e-9, abs=1e-12)
    for b in finals.keys() | r.final_balance.keys():
        assert r.final_balance.get(b, 0.0) == pytest.approx(finals.get(b, 0.0), abs=slack), b
    for c in corners.keys() | r.max_corner_stake.keys():
        assert r.max_corner_stake.get(c, 0.0) == pytest.approx(corners.get(c, 0.0), abs=slack), c
    assert max(r.max_corner_stake) <= table
    if r.p_goal_fraction is not None:
        assert float(r.p_goal_fraction) == pytest.approx(r.p_goal, abs=1e-12)


def test_the_known_chance_at_a_limit_of_4():
    # An independent chain of the live session at this table gave 0.66302191...
    assert za.exact(1, 100, 10, 50, corner_limit=4).p_goal == pytest.approx(0.66302191147, abs=1e-9)


def test_a_limit_no_stake_reaches_changes_nothing():
    free, limited = za.exact(1, 100, 10, 50), za.exact(1, 100, 10, 50, corner_limit=1e9)
    assert (limited.p_goal, limited.expected_profit, limited.p_table_limit) == (free.p_goal, free.expected_profit, 0)
    assert free.p_table_limit == 0.0 and free.p_table_limit_at(4) == pytest.approx(0.0819412845, abs=1e-9)


@pytest.mark.parametrize("kwargs", [{"corner_limit": float("nan")}, {"corner_limit": -1},
                                    {"corner_limit": "4"}], ids=["nan", "negative", "text"])
def test_a_corner_limit_that_is_no_amount_is_refused(kwargs):
    with pytest.raises((ValueError, TypeError)):
        za.exact(1, 100, 10, 50, **kwargs)


# ---- Live sessions on the simulated table ------------------------------------

def test_live_sessions_at_a_low_corner_limit_share_out_as_the_chain_says(native, monkeypatch, tmp_path):
    """Live sessions on the simulated table at a corner limit of 3: each outcome's share lies
    within four standard errors of the chain's chance."""
    import Live_Graph
    import Velotto

    monkeypatch.setattr(native, "Velotto", Velotto)
    monkeypatch.setattr(native, "Live_Graph", Live_Graph)
    session, sessions, counts = (1, 100, 10, 50), 2000, {}
    for seed in range(sessions):
        table = Velotto.configure(seed=seed, max_corner=3, start_balance=session[1], out_dir=str(tmp_path))
        monkeypatch.setattr(native, "time", table.clock)
        native.Zellmar_V2_Strategy("Demo Casino", "Table 1", "USD", *session, -1, "p@example.com", "v1", False)
        outcome = table.saved_data[-1][7]
        counts[outcome] = counts.get(outcome, 0) + 1
    r = za.exact(*session, corner_limit=3)
    expected = {"Won": r.end_reasons["goal"], "Lost": r.end_reasons["loss_limit"],
                "Table Limit": r.p_table_limit, "Tied": r.end_reasons["tied"]}
    assert expected["Table Limit"] > 0.1  # the limit really stops sessions here
    for outcome, p in expected.items():
        share = counts.get(outcome, 0) / sessions
        assert abs(share - p) <= 4 * (p * (1 - p) / sessions) ** 0.5 + 1e-9, (outcome, share, p, counts)


# ---- compare and plan rank at the table ----------------------------------------

@pytest.mark.parametrize("chips, money, limit, best", [
    pytest.param((0.5, 1, 2), (100, 5, 30), 1, 1, id="a-chip-that-never-stakes-there"),
    pytest.param((0.005, 1, 2), (100, 5, 30), None, 2, id="a-sub-cent-chip"),
    pytest.param((0.005, 1, 2), (100, 5, 30), 1, 1, id="both"),
])
def test_compare_ranks_by_the_chance_at_that_table(chips, money, limit, best):
    c = za.compare(chips, *money, corner_limit=limit)
    chances = {chip: live_at_limit(chip, *money, float("inf") if limit is None else limit)[0]["goal"]
               for chip in chips if chip >= 0.01}
    for row in c.rows:
        if row.chip in chances:
            assert row.p_goal == pytest.approx(chances[row.chip], abs=1e-9)
            assert row.note is None
        else:
            assert not row.whole_cent_corners and not row.best and "not whole cents" in row.note
            assert row.flat is None and row.ceiling is None
    assert c.best_chip == best == max(chances, key=chances.get)
    assert [r.chip for r in c.rows if r.best] == [best]


def test_plan_ranks_by_the_chance_at_that_table():
    p = za.plan(100, [0.005, 0.5, 1, 2], [5], [30], corner_limit=1)
    best = p.best(5, 30)
    assert best.chip == 1 and best.p_goal == pytest.approx(live_at_limit(1, 100, 5, 30, 1)[0]["goal"], abs=1e-9)
    assert p.cell(2, 5, 30).p_table_limit == 1.0 and "not whole cents" in p.cell(0.005, 5, 30).note
    assert 0.005 not in [c.chip for c in p.frontier()]
    assert 0.005 not in [c.chip for c in za.plan(100, [0.005, 1], [10], [50]).frontier()]


def _probabilities(doc, key=""):
    if isinstance(doc, dict):
        for k, v in doc.items():
            yield from _probabilities(v, k)
    elif isinstance(doc, list):
        for v in doc:
            yield from _probabilities(v, key)
    elif key.startswith("p_") and isinstance(doc, float):
        yield key, doc


@pytest.mark.parametrize("command", [
    ["plan", "100", "--chips", "0.5", "1", "2", "--goals", "5", "10", "--max-losses", "30", "50",
     "--corner-limit", "1"],
    ["compare", "--chips", "0.5", "1", "2", "--corner-limit", "1", "--", "100", "5", "30"],
    ["exact", "1", "100", "10", "50", "--corner-limit", "3"],
], ids=["plan", "compare", "exact"])
def test_every_probability_in_the_json_is_one(command):
    import io
    import json

    from zellmar_analysis import cli

    out = io.StringIO()
    assert cli.main([command[0], "--json", *command[1:]], out=out, err=io.StringIO()) == 0
    found = list(_probabilities(json.loads(out.getvalue())))
    assert found and all(0.0 <= p <= 1.0 for _, p in found), [kp for kp in found if not 0 <= kp[1] <= 1]


# ---- Corner stakes that are not whole cents --------------------------------------

def test_what_the_rounding_adds_is_the_brute_forces():
    from oracles import brute_force

    final, _, _, staked, _, left = brute_force(0.333, 25, 4, 12)
    r = za.exact(0.333, 25, 4, 12)
    profit = sum((b - 25) * p for b, p in final.items())
    assert not r.whole_cent_corners
    assert r.rounding_gain == pytest.approx(profit + staked / 37, abs=1e-9 + 100 * left)
    assert za.exact(1, 100, 10, 50).rounding_gain == 0.0


@pytest.mark.parametrize("command, says", [
    (["exact", "0.005", "100", "10", "50"], "pays 0.09 on a 0.03 stake at level 1"),
    (["estimate", "0.005", "100", "10", "50", "--sessions", "100", "--seed", "1"], "pays 0.09 on a 0.03 stake"),
    (["exact", "0.333", "25", "4", "12"], "pays 2.97 on a 2.00 stake at level 1"),
    (["exact", "1", "100", "10", "50"], None),
    (["estimate", "1", "100", "10", "50", "--sessions", "100", "--seed", "1"], None),
], ids=["exact-half-cent", "estimate-half-cent", "exact-third", "exact-whole", "estimate-whole"])
def test_the_rounding_is_said_under_the_title(command, says):
    import io

    from zellmar_analysis import cli

    out = io.StringIO()
    assert cli.main(command, out=out, err=io.StringIO()) == 0
    second = out.getvalue().splitlines()[1]
    if says is None:
        assert "whole cents" not in out.getvalue()
    else:
        assert second.startswith("  a table takes whole cents: these figures follow the simulator's rounding")
        assert says in " ".join(out.getvalue().split())


# ---- The estimate at the table -----------------------------------------------------

@pytest.mark.parametrize("session, limit", [
    pytest.param((1, 100, 10, 50), 4, id="demo-limit-4"),
    pytest.param((1, 100, 10, 50), 3, id="demo-limit-3"),
    pytest.param((1, 30, 20, 12), 2, id="ties"),
    pytest.param((0.333, 25, 4, 12), 1, id="sub-cent"),
    # Too deep a ladder for the fast loop: the one-draw loop plays it, with the same stop.
    pytest.param((0.01, 10000, 0.3, 9000), 0.03, id="one-draw-loop"),
])
def test_the_estimate_plays_the_limit(session, limit):
    e = za.estimate(*session, corner_limit=limit, sessions=100_000, seed=5)
    p = za.exact(*session, corner_limit=limit).p_goal
    assert abs(e.p_goal - p) <= 4 * (p * (1 - p) / e.sessions) ** 0.5
    assert e.corner_limit == limit


@pytest.mark.parametrize("session, limit, p_goal", [
    pytest.param((2, 100, 5, 30), 1, 0.0, id="never-stakes"),
    pytest.param((2, 100, 0, 30), 1, 1.0, id="goal-met-at-once"),
])
def test_the_estimate_at_a_table_whose_first_stake_is_above_the_limit(session, limit, p_goal):
    e = za.estimate(*session, corner_limit=limit, sessions=1000, seed=1)
    assert (e.p_goal, e.mean_spins) == (p_goal, 0.0)


def test_a_limit_no_stake_reaches_plays_the_same_sessions():
    free = za.estimate(1, 100, 10, 50, sessions=20_000, seed=9)
    assert free == dataclasses.replace(za.estimate(1, 100, 10, 50, sessions=20_000, seed=9, corner_limit=1e9),
                                       corner_limit=None)
