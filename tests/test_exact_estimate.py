"""The native estimate: against the exact chain, and against Zellmar_V2's own
simulator on the same random numbers."""

import math
import random

import pytest

import zellmar_analysis as za
from zellmar_analysis._estimate import wilson

# (parameters, sessions): a million where sessions are short, fewer for the
# long ones, so that each row runs in about a second natively.
AGREEMENT = {
    "whole-units": ((1, 100, 10, 50), 10**6),
    "half-unit": ((0.5, 100, 10, 50), 10**6),
    "two-units": ((2, 100, 10, 50), 10**6),
    "tenth": ((0.1, 100, 10, 50), 3 * 10**5),
    "eighth-sub-cent": ((0.125, 100, 10, 50), 3 * 10**5),
    "third-sub-cent": ((0.333, 25, 4, 12), 10**6),
    "odd-amounts": ((0.07, 30, 4.2, 11.5), 10**5),
    "long-sessions": ((0.1, 1000, 200, 800), 2 * 10**4),
}


@pytest.mark.parametrize("args, sessions", AGREEMENT.values(), ids=AGREEMENT.keys())
def test_exact_agrees_with_a_large_seeded_run(args, sessions):
    exact = za.exact(*args)
    run = za.estimate(*args, sessions=sessions, seed=20240601)
    se = math.sqrt(exact.p_goal * (1 - exact.p_goal) / sessions)
    assert abs(run.p_goal - exact.p_goal) <= 4 * se + exact.truncated_mass
    assert run.low <= run.p_goal <= run.high


@pytest.mark.parametrize(
    "args, sessions, seed",
    [
        pytest.param((1, 100, 10, 50), 3000, 1, id="whole-units"),
        pytest.param((1, 100, 10, 50), 3000, 2, id="whole-units-other-seed"),
        pytest.param((0.125, 100, 10, 50), 1000, "text seed", id="sub-cent-text-seed"),
        pytest.param((0.1, 1000, 200, 800), 100, 4, id="long-sessions"),
        pytest.param((1, 100, 10, 5), 50, 5, id="no-room"),
    ],
)
def test_same_seed_same_sessions_as_the_simulator(native, args, sessions, seed):
    random.seed(seed)
    verdicts = [native.Zellmar_V2_Simulator(*args) for _ in range(sessions)]
    run = za.estimate(*args, sessions=sessions, seed=seed)
    assert run.wins == verdicts.count("yes")


@pytest.mark.parametrize(
    "args, sessions",
    [
        pytest.param((1, 100, 10, 50), 500, id="fast-loop"),
        pytest.param((0.1, 1000, 200, 800), 20, id="fast-loop-long-sessions"),
        pytest.param((1, 1e13, 10, 50), 300, id="beyond-whole-cents"),
        pytest.param((0.0017, 1, 0.05, 0.5), 300, id="one-cent-stake"),
        pytest.param((1, 100, 0, 50), 10, id="no-spins"),
    ],
)
def test_play_hands_back_the_generators_own_state(native, args, sessions):
    from zellmar_analysis import _exact

    random.seed(77)
    state = random.getstate()[1]
    verdicts = [native.Zellmar_V2_Simulator(*args) for _ in range(sessions)]
    wins, _spins, after = _exact.play(*args, sessions, state, None)
    assert (wins, after) == (verdicts.count("yes"), random.getstate()[1])


def test_simulator_estimates_agree_in_distribution(native):
    # Twenty of the module's own 1000-session estimates, from the process's
    # unseeded shared generator.
    args = (1, 100, 10, 50)
    p = za.exact(*args).p_goal
    runs = [native.Zellmar_V2_Percentage(*args, "", True) for _ in range(20)]
    mean = sum(runs) / len(runs) / 100
    assert abs(mean - p) <= 4 * math.sqrt(p * (1 - p) / 20000)


def test_a_seed_repeats_and_progress_reaches_the_end():
    shares = []
    first = za.estimate(0.5, 100, 10, 50, sessions=50_000, seed=9, progress=shares.append)
    again = za.estimate(0.5, 100, 10, 50, sessions=50_000, seed=9)
    assert first == again
    assert shares[-1] == 1.0 and shares == sorted(shares)
    assert first.mean_spins == pytest.approx(za.exact(0.5, 100, 10, 50).expected_spins, rel=0.02)


@pytest.mark.parametrize(
    "wins, n, low, high",
    [
        pytest.param(0, 10, 0.0, 0.2775, id="none"),
        pytest.param(10, 10, 0.7225, 1.0, id="all"),
        pytest.param(5, 10, 0.2366, 0.7634, id="half"),
        pytest.param(712, 1000, 0.6831, 0.7393, id="a-thousand-sessions"),
    ],
)
def test_wilson_interval(wins, n, low, high):
    assert wilson(wins, n) == pytest.approx((low, high), abs=1e-4)
