"""Independent models of a session, written from the rules: every state spin by
spin (brute_force), and a live-like session with its scans (live_like)."""

import pytest


def _stake(level, unit):
    return round(6 * unit, 2) if level == 1 else round((level * 6) * unit, 2)


def brute_force(unit, initial_balance, goal, max_loss, tail=1e-13, state=None):
    """Every session state after each spin, with the double tests of the
    simulator, from its start or from state (balance, level, last high);
    returns the laws the chain reports, the expected number of series (stakes
    laid at a high, at level 1) and the mass still playing."""
    initial_balance = round(initial_balance, 2)
    max_loss, goal = round(max_loss, 2), round(goal, 2)
    balance, level, last = (initial_balance, 1, initial_balance) if state is None else state
    playing = {(balance, last, level, 0): 1.0}  # balance, last high, level, highest level staked
    final, levels = {}, {}
    spins = staked = series = 0.0
    while playing and sum(playing.values()) > tail:
        after = {}
        for (balance, last, level, top), mass in playing.items():
            bet = _stake(level, unit)
            if not (balance >= (initial_balance - max_loss) + bet and balance < initial_balance + goal):
                final[balance] = final.get(balance, 0.0) + mass
                levels[top] = levels.get(top, 0.0) + mass
                continue
            spins += mass
            staked += mass * bet
            if level == 1 and balance == last:
                series += mass
            balance = round(balance - bet, 2)
            lost = (balance, last, level, max(top, level))
            after[lost] = after.get(lost, 0.0) + mass * 13 / 37
            paid = round(balance + 9 * round(bet / 6, 2), 2)
            won = (paid, round(paid, 2), 1, max(top, level)) if paid >= round(last, 2) else \
                (paid, last, level + 1, max(top, level))
            after[won] = after.get(won, 0.0) + mass * 24 / 37
        playing = after
    return final, levels, spins, staked, series, sum(playing.values())


def assert_agrees(r, brute):
    """The chain's result r as brute_force() found it."""
    final, levels, spins, staked, series, left = brute
    slack = left + r.truncated_mass + 1e-12
    for b in final.keys() | r.final_balance.keys():
        assert r.final_balance.get(b, 0.0) == pytest.approx(final.get(b, 0.0), abs=slack), b
    for k in levels.keys() | r.max_level.keys():
        assert r.max_level.get(k, 0.0) == pytest.approx(levels.get(k, 0.0), abs=slack), k
    assert r.expected_spins == pytest.approx(spins, rel=1e-9)
    assert r.expected_staked == pytest.approx(staked, rel=1e-9)
    assert r.expected_series == pytest.approx(series, rel=1e-9, abs=1e-12)


UNCOVERED = 13 / 37


def live_like(unit, initial_balance, goal, max_loss, scan_count, tail=1e-13, state=None, casino="Demo Casino"):
    """Expected (watched, staked) spins of a live session, state by state: before each series
    it watches spins until scan_count uncovered numbers come in a row. The first scan reads the
    board's latest numbers first (all uncovered: no wait, else a wait from none); on "Stake_us"
    it reads the latest one only, which starts the run when uncovered. A later scan starts from
    none, as the new high that opened its series was a covered number. From a state (balance,
    level, last high) the session is under way: it scans, from none, only if it stands at its
    high at level 1."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)

    def playing(balance, level):
        return balance >= (initial_balance - max_loss) + _stake(level, unit) and balance < initial_balance + goal

    def add(states, state, mass):
        states[state] = states.get(state, 0.0) + mass

    states = {}  # (balance, last high, level, run of uncovered numbers seen) -> mass
    if state is not None:
        balance, level, last = state
        if playing(balance, level):
            add(states, (balance, last, level, 0 if (balance, level) == (last, 1) else scan_count), 1.0)
    elif playing(initial_balance, 1) and casino == "Stake_us" and scan_count > 0:
        add(states, (initial_balance, initial_balance, 1, 1), UNCOVERED)
        add(states, (initial_balance, initial_balance, 1, 0), 1 - UNCOVERED)
    elif playing(initial_balance, 1):
        add(states, (initial_balance, initial_balance, 1, scan_count), UNCOVERED ** scan_count)
        add(states, (initial_balance, initial_balance, 1, 0), 1 - UNCOVERED ** scan_count)
    watched = staked = 0.0
    while states and sum(states.values()) > tail:
        after = {}
        for (balance, last, level, run), mass in states.items():
            if run < scan_count:
                watched += mass
                add(after, (balance, last, level, run + 1), mass * UNCOVERED)
                add(after, (balance, last, level, 0), mass * (1 - UNCOVERED))
                continue
            staked += mass
            bet = _stake(level, unit)
            balance = round(balance - bet, 2)
            if playing(balance, level):
                add(after, (balance, last, level, run), mass * UNCOVERED)
            paid = round(balance + 9 * round(bet / 6, 2), 2)
            if paid >= round(last, 2):
                if playing(paid, 1):
                    add(after, (paid, paid, 1, 0), mass * (1 - UNCOVERED))
            elif playing(paid, level + 1):
                add(after, (paid, last, level + 1, run), mass * (1 - UNCOVERED))
        states = after
    return watched, staked
