"""Native analysis against the plain-Python rendering of the same rules.

Every figure is taken on fresh seeds: a seed replayed in a loop lets the
branch predictor learn its sessions and flatters the native loop. Per set,
Zellmar_V2_Percentage natively and in plain Python on the same seeds (same
answers and generator state, checked), the ratio, and the native cost per
spin against a bare std::mt19937 + rejection loop built with -O2 and no
-march, in the same run; then the engine alone on each dispatch path this CPU
runs (the sessions and the state's hand-over in C++, without converting it
from and to Python ints), the base-unit search over ten chips, the fixed cost
of an estimate that plays no spin, and of one whose sessions each end on
their first spin: the hand-over of the generator's state through
getstate()/setstate() and little else, beside the interpreter's own round
trip through those two calls.

    .venv/bin/python bench/analysis.py [--runs N] [--plain-runs N] [--plain-seconds S] [--seed S]
"""

import argparse
import array
import contextlib
import functools
import hashlib
import io
import pathlib
import random
import statistics
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
for folder in ("bench", "host", "build/inplace"):
    sys.path.insert(0, str(ROOT / folder))

import Zellmar_V2 as native  # noqa: E402

import zellmar_plain as plain  # noqa: E402

try:
    import _zellmar_selftest as selftest
except ImportError:  # an installed wheel without the development tree
    selftest = None

SETS = [("short", (1, 100, 10, 50)), ("mid", (5, 500, 100, 300)), ("long", (0.1, 1000, 200, 800))]
CHIPS = [0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 25]
SEARCH = ("Bench Casino", "Table 1", "USD", 100, 10, 50, "bench")


class Seeds:
    """Hands out each seed once."""

    def __init__(self, first):
        self.next = first

    def take(self, count):
        seeds = list(range(self.next, self.next + count))
        self.next += count
        return seeds


def fingerprint(state):
    """The generator's state, exactly, in a few objects.

    Runs kept 625 ints each alive: the next estimate's hand-over then had to
    build its ints on fresh, never touched pages, and the page faults were
    timed as the estimate's (up to a fifth of a short-set estimate).
    """
    version, words, gauss_next = state
    return version, hashlib.sha256(array.array("Q", words).tobytes()).digest(), gauss_next


def timed(call, seed):
    random.seed(seed)
    start = time.perf_counter()
    result = call()
    took = time.perf_counter() - start
    return took, result, fingerprint(random.getstate())


def spins_of(params, seed):
    """Spins an estimate plays from random.seed(seed), by the one-draw loop in the development module."""
    random.seed(seed)
    return selftest.engine_play("fallback", *params, 1000, random.getstate()[1])[1]


def with_chips(module):
    module.Velotto = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(CHIPS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=20, help="native estimates per set, each on its own seed")
    parser.add_argument("--plain-runs", type=int, default=2, help="of them at least also timed in plain Python")
    parser.add_argument("--plain-seconds", type=float, default=1.0,
                        help="more plain runs of a set while their time stays within this")
    parser.add_argument("--seed", type=int, default=2024, help="first seed; every run takes the next one")
    args = parser.parse_args()
    seeds = Seeds(args.seed)
    mismatch = False

    with_chips(native)
    with_chips(plain)

    bare = None
    if selftest is not None:
        # The machine may be shared: the median of a few runs of the yardstick.
        bare = statistics.median(selftest.bare_mt19937(5_000_000)[0] for _ in range(5))
        print(f"yardstick: bare std::mt19937 + rejection loop (-O2, no -march): {bare * 1e9:.2f} ns per spin")
        print(f"dispatch: the module runs the {selftest.engine_best()!r} path on this CPU "
              f"(paths here: {', '.join(selftest.engine_paths())})")
    print("medians over runs, each run on a seed of its own; ns/spin and x bare: the whole estimate, its\n"
          "hand-over of the generator's state included, over the spins it played\n")
    print(f"{'set':28} {'native':>9} {'plain':>9} {'ratio':>6} {'ns/spin':>8} {'x bare':>7}  "
          "engine alone per path, ns/spin (x bare)")
    for name, params in SETS:
        call = lambda m, p=params: m.Zellmar_V2_Percentage(*p, "bench", True)  # noqa: E731
        timed(functools.partial(call, native), seeds.take(1)[0])  # first use of the set: caches, tables
        run_seeds = seeds.take(args.runs)
        fast = [timed(functools.partial(call, native), seed) for seed in run_seeds]
        slow = []
        for seed in run_seeds:
            if len(slow) >= args.plain_runs and sum(t for t, *_ in slow) * (1 + 1 / len(slow)) > args.plain_seconds:
                break
            slow.append(timed(functools.partial(call, plain), seed))
        for (_, fast_result, fast_state), (_, slow_result, slow_state) in zip(fast, slow, strict=False):
            mismatch |= (fast_result, fast_state) != (slow_result, slow_state)
        native_time = statistics.median(t for t, *_ in fast)
        ratio = statistics.median(s[0] / f[0] for f, s in zip(fast, slow, strict=False)) if slow else float("nan")
        plain_time = statistics.median(t for t, *_ in slow) if slow else float("nan")
        line = f"{name + ' ' + str(params):28} {native_time * 1e3:7.3f}ms {plain_time * 1e3:7.1f}ms {ratio:5.0f}x"
        if selftest is not None:
            per_spin = statistics.median(f[0] / spins_of(params, seed) for f, seed in zip(fast, run_seeds, strict=True))
            line += f" {per_spin * 1e9:8.2f} {per_spin / bare:6.3f}x "
            for path in selftest.engine_paths():
                costs = []
                for seed in seeds.take(7):
                    random.seed(seed)
                    state = random.getstate()[1]
                    played = spins_of(params, seed)
                    costs.append(selftest.engine_seconds(path, *params, 1000, state) / played)
                cost = statistics.median(costs)
                line += f" {path} {cost * 1e9:.2f} ({cost / bare:.3f}x)"
        print(line)

    with contextlib.redirect_stdout(io.StringIO()):
        search_seeds = seeds.take(args.plain_runs)
        fast = [timed(lambda: native.Zellmar_V2_Optimal_Base_Unit(*SEARCH), seed) for seed in search_seeds]
        slow = [timed(lambda: plain.Zellmar_V2_Optimal_Base_Unit(*SEARCH), seed) for seed in search_seeds]
    mismatch |= [r[1:] for r in fast] != [r[1:] for r in slow]
    fast_time, slow_time = (statistics.median(t for t, *_ in runs) for runs in (fast, slow))
    print(f"{'search over 10 chips':28} {fast_time * 1e3:7.3f}ms {slow_time * 1e3:7.1f}ms"
          f" {slow_time / fast_time:5.0f}x")

    # An estimate whose sessions place no stake draws nothing: what is left is the call itself.
    zero = []
    for _ in range(2000):
        start = time.perf_counter()
        native.Zellmar_V2_Percentage(1, 100, 0, 50, "bench", True)
        zero.append(time.perf_counter() - start)
    print(f"\nfixed cost of an estimate with no spins (goal 0): {statistics.median(zero) * 1e6:.2f} us (median)")
    one_spin = [timed(lambda: native.Zellmar_V2_Percentage(5, 100, 10, 30, "bench", True), seed)[0]
                for seed in seeds.take(2000)]
    print(f"an estimate of 1000 sessions of one spin each (5, 100, 10, 30), mostly the generator's hand-over: "
          f"{statistics.median(one_spin) * 1e6:.2f} us (median)")
    # What no hand-over through these two calls can go below: the interpreter
    # makes 625 ints and takes them back, here not even new ones.
    round_trip = []
    for seed in seeds.take(2000):
        random.seed(seed)
        start = time.perf_counter()
        random.setstate(random.getstate())
        round_trip.append(time.perf_counter() - start)
    print(f"the interpreter's own random.setstate(random.getstate()), for comparison: "
          f"{statistics.median(round_trip) * 1e6:.2f} us (median)")
    if mismatch:
        sys.exit("native and plain results differ")


if __name__ == "__main__":
    main()
