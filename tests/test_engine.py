"""The estimate's engine: every path (each kernel forced, and the one-draw loop
as the oracle) on fresh seeds and every start position, its hand-back of the
generator's exact state at check points, and the module's estimate when
Python code runs at those check points."""

import random
import signal
import threading

import pytest

from fakes import AWKWARD_SESSIONS

selftest = pytest.importorskip("_zellmar_selftest")

AVAILABLE = selftest.engine_paths()
FAST = [pytest.param(path, marks=pytest.mark.skipif(path not in AVAILABLE, reason=f"this CPU cannot run {path}"))
        for path in ("scalar", "avx2")]

SHORT = (1, 100, 10, 50)
MID = (5, 500, 100, 300)
LONG = (0.1, 1000, 200, 800)
SETS = [
    pytest.param(SHORT, id="short"),
    pytest.param(MID, id="mid"),
    pytest.param(LONG, id="long"),
    *AWKWARD_SESSIONS,
    pytest.param((0.0017, 1, 0.05, 0.5), id="one-cent-stake-wins-nothing"),
]


def state_at(seed, position):
    """Fresh words from `seed`, with the given position in their block."""
    generator = random.Random(seed)
    generator.getrandbits(32)  # twist once: words as after any draw
    return (*generator.getstate()[1][:624], position)


def drawn(state, spins):
    """The interpreter's own generator after `spins` draws of randint(0, 36) from `state`."""
    generator = random.Random()
    generator.setstate((3, state, None))
    for _ in range(spins):
        generator.randint(0, 36)
    return generator.getstate()[1]


def advanced(state, outputs):
    """`state` after `outputs` further 32-bit outputs, as another caller would draw them."""
    generator = random.Random()
    generator.setstate((3, state, None))
    generator.getrandbits(32 * outputs)
    return generator.getstate()[1]


def outputs_left(state):
    """The top six bits of the block's outputs from the state's position on."""
    generator = random.Random()
    generator.setstate((3, state, None))
    return [generator.getrandbits(32) >> 26 for _ in range(624 - state[624])]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("params", SETS)
@pytest.mark.parametrize("path", FAST)
def test_path_plays_the_one_draw_loops_sessions(path, params, seed):
    state = state_at(1000 + seed, (seed * 211) % 625)
    expected = selftest.engine_play("fallback", *params, 1000, state)
    assert selftest.engine_play(path, *params, 1000, state) == expected


@pytest.mark.parametrize("params", [SHORT, MID, (0.0017, 1, 0.05, 0.5)], ids=["short", "mid", "one-cent-stake"])
def test_the_one_draw_loop_ends_where_the_interpreter_does(params):
    state = state_at(77, 300)
    _reached, spins, after = selftest.engine_play("fallback", *params, 1000, state)
    assert spins > 1000 and after == drawn(state, spins)


@pytest.mark.parametrize("budget", [0, 1])
@pytest.mark.parametrize("path", FAST)
def test_every_start_position_in_a_block(path, budget):
    # Budget 1 also hands the state out and takes it up again after every spin.
    for position in range(625):
        state = state_at(position, position)
        expected = selftest.engine_play("fallback", *SHORT, 3, state, budget)
        assert selftest.engine_play(path, *SHORT, 3, state, budget) == expected, position


@pytest.mark.parametrize("params, verdicts", [((1, 100, 0, 50), 1000), ((1, 100, -5, 50), 1000), ((1, 100, 10, 5), 0)],
                         ids=["goal-0", "goal-negative", "no-first-stake"])
@pytest.mark.parametrize("path", ["fallback", *FAST])
@pytest.mark.parametrize("position", [0, 300, 624])
def test_sessions_without_spins_leave_the_state(path, params, verdicts, position):
    state = state_at(5, position)
    assert selftest.engine_play(path, *params, 1000, state) == (verdicts, 0, state)


@pytest.mark.parametrize("budget", [2, 7, 361, 624, 1000, 100_000])
@pytest.mark.parametrize("path", FAST)
def test_check_points_see_the_exact_state(path, budget):
    """At every check point the state handed out is the interpreter's after that many draws; another
    caller drawing there moves the sessions on exactly as it would move the interpreted ones."""
    def run(name):
        seen = []

        def between(state, spins):
            seen.append((state, spins))
            return advanced(state, 1 + spins % 5)

        return selftest.engine_play(name, *params, 300, start, budget, between), seen

    params = LONG if budget >= 100_000 else MID
    start = state_at(31, 17)
    result, seen = run(path)
    assert (result, seen) == run("fallback")
    assert seen and all(spins % budget == 0 for _, spins in seen)
    state, spins = seen[0]
    assert state == drawn(start, spins)


@pytest.mark.parametrize("last_accepted", [True, False], ids=["last-output-accepted", "last-outputs-rejected"])
@pytest.mark.parametrize("path", FAST)
def test_hand_back_at_the_end_of_a_block(path, last_accepted):
    # A block's spins used up exactly: the position is after the last
    # accepted output, 624 (no twist yet) when that is the block's last one.
    for seed in range(200):
        state = state_at(seed, 560)
        tops = outputs_left(state)
        if (tops[-1] < 37) == last_accepted:
            break
    spins = sum(top < 37 for top in tops)
    seen = []
    selftest.engine_play(path, *LONG, 1000, state, spins, lambda s, n: seen.append(s))
    expected = max(i for i, top in enumerate(tops) if top < 37) + 560 + 1
    assert seen[0][:624] == state[:624] and seen[0][624] == expected
    assert (expected == 624) == last_accepted


@pytest.mark.parametrize("path", FAST)
def test_an_estimate_that_ends_on_a_block_boundary(path):
    for seed in range(2000):
        state = state_at(seed, 600)
        for sessions in (1, 2, 3):
            expected = selftest.engine_play("fallback", *SHORT, sessions, state)
            if expected[2] == (*state[:624], 624):
                assert selftest.engine_play(path, *SHORT, sessions, state) == expected
                return
    pytest.fail("no such estimate among the seeds tried")


@pytest.mark.parametrize("path", FAST)
def test_a_forced_path_really_runs_its_kernel(path):
    others = [p for p in AVAILABLE if p not in ("fallback", path)]
    before = {p: selftest.engine_blocks(p) for p in [*others, path]}
    selftest.engine_play(path, *SHORT, 1000, state_at(3, 624))
    assert selftest.engine_blocks(path) > before[path]
    assert all(selftest.engine_blocks(p) == before[p] for p in others)


def test_the_module_takes_the_fastest_path_this_cpu_runs():
    assert selftest.engine_best() == ("avx2" if "avx2" in AVAILABLE else "scalar")


# ---- The module's estimate when Python code runs at its check points -----------------------------

DEEP = (0.01, 1000, 100, 900)  # some millions of spins in the fast loop: several interpreter-lock offers
CHECK_INTERVAL = 100_000


def replayed(start, at, outputs):
    """The one-draw loop over DEEP from `start`, with `outputs` drawn by someone else at the check point
    whose state is `at`: (the estimate, the final state, the spins before that check point)."""
    found = []

    def between(state, spins):
        if state == at and not found:
            found.append(spins)
            return advanced(state, outputs)
        return None

    reached, _, after = selftest.engine_play("fallback", *DEEP, 1000, start, CHECK_INTERVAL, between)
    return reached / 10, after, found


def with_draw_at_a_check_point(native, trigger):
    """Runs the DEEP estimate while `trigger(draw)` arranges for draw() to run once mid-estimate."""
    random.seed(8)
    start = random.getstate()
    seen = []

    def draw():
        seen.append(random.getstate())
        random.getrandbits(32 * 5)

    estimate = trigger(draw, lambda: native.Zellmar_V2_Percentage(*DEEP, "u", True))
    return start, seen, estimate, random.getstate()


def by_signal_handler(draw, run):
    previous = signal.signal(signal.SIGINT, lambda signum, frame: draw())
    go = threading.Event()
    sender = threading.Thread(target=lambda: (go.wait(), signal.raise_signal(signal.SIGINT)))
    sender.start()
    try:
        go.set()
        return run()
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)


def by_other_thread(draw, run):
    go = threading.Event()
    other = threading.Thread(target=lambda: (go.wait(), draw()))
    other.start()
    try:
        go.set()
        return run()
    finally:
        other.join()


@pytest.mark.native_only
@pytest.mark.parametrize("trigger", [by_signal_handler, by_other_thread], ids=["signal-handler", "other-thread"])
def test_draws_at_a_check_point_continue_the_sequence(native, trigger):
    # The other caller is a thread: on a busy machine it may come only after the
    # estimate, so a few estimates are tried for one that it interrupts.
    for _ in range(5):
        start, seen, estimate, after = with_draw_at_a_check_point(native, trigger)
        assert len(seen) == 1
        expected, expected_after, found = replayed(start[1], seen[0][1], 5)
        if found:
            break
    # It drew mid-estimate, at a check point, from the exact state of that moment.
    assert found and found[0] % CHECK_INTERVAL == 0
    assert (estimate, after[1]) == (expected, expected_after)


def check_point_spins(start, at):
    """The spins of the DEEP estimate from `start` before the check point whose state is `at`."""
    found = []
    selftest.engine_play("fallback", *DEEP, 1000, start, CHECK_INTERVAL,
                         lambda state, spins: found.append(spins) if state == at and not found else None)
    return found[0] if found else None


def with_handler_mid_estimate(native, handler):
    """The DEEP estimate from random.seed(8) while a signal handler runs handler() once;
    (start, the state the handler saw, the spins before it, the estimate), or None if it came late."""
    random.seed(8)
    start = random.getstate()
    seen = []

    def recorded():
        seen.append(random.getstate())
        handler()

    estimate = by_signal_handler(recorded, lambda: native.Zellmar_V2_Percentage(*DEEP, "u", True))
    spins = check_point_spins(start[1], seen[0][1])
    return None if spins is None else (start, seen[0], spins, estimate)


@pytest.mark.native_only
def test_a_simulator_rebound_at_a_check_point_plays_the_next_sessions(native, monkeypatch):
    # The session under way finishes as it began; every later one calls the new simulator.
    for _ in range(5):
        calls = []
        monkeypatch.setattr(native, "Zellmar_V2_Simulator", native.Zellmar_V2_Simulator)

        def rebind(calls=calls):
            monkeypatch.setattr(native, "Zellmar_V2_Simulator", lambda *a: calls.append(a) or "yes")

        if run := with_handler_mid_estimate(native, rebind):
            break
    start, _, spins, estimate = run
    played = 1000 - len(calls)
    reached, played_spins, after = selftest.engine_play("fallback", *DEEP, played, start[1])
    assert selftest.engine_play("fallback", *DEEP, played - 1, start[1])[1] <= spins < played_spins
    assert (estimate, random.getstate()[1]) == ((reached + len(calls)) / 10, after)


@pytest.mark.native_only
def test_random_rebound_at_a_check_point_draws_the_next_spin(native, monkeypatch):
    # Even the session under way goes on through the substitute, from where it stood.
    substitute = random.Random()
    for _ in range(5):
        substitute.seed(9)
        substitute_start = substitute.getstate()
        monkeypatch.setattr(native, "random", random)
        if run := with_handler_mid_estimate(native, lambda: monkeypatch.setattr(native, "random", substitute)):
            break
    start, at, spins, estimate = run
    reached, _, after = selftest.engine_play(
        "fallback", *DEEP, 1000, start[1], CHECK_INTERVAL,
        lambda state, count: substitute_start[1] if count == spins else None)
    assert random.getstate() == at
    assert (estimate, substitute.getstate()[1]) == (reached / 10, after)
