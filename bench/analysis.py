"""Native analysis against the plain-Python rendering of the same rules.

Times, on the same seeds, Zellmar_V2_Percentage for a short and a long
session set and the base-unit search over ten chips, natively and in plain
Python; checks that both give the same answers and leave the generator in the
same state; prints the ratios and the native cost per spin next to a bare
Mersenne Twister draw loop in C++.

    .venv/bin/python bench/analysis.py [--repeat N] [--plain-repeat N]
"""

import argparse
import contextlib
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
    import _zellmar_selftest as selftest  # noqa: E402
except ImportError:  # an installed wheel without the development tree
    selftest = None

SHORT = (1, 100, 10, 50)
LONG = (0.1, 1000, 200, 800)
CHIPS = [0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 25]
SEARCH = ("Bench Casino", "Table 1", "USD", 100, 10, 50, "bench")


def timed(function, seed, repeat):
    """Median seconds of `repeat` calls, each from random.seed(seed); the last result and state."""
    times = []
    for _ in range(repeat):
        random.seed(seed)
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result, random.getstate()


class CountingRandom:
    """The shared generator, counting the draws a rendering makes."""

    def __init__(self):
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        return random.randint(a, b)


def spins_of(params, seed):
    counter = CountingRandom()
    saved = plain.random
    plain.random = counter
    try:
        random.seed(seed)
        plain.Zellmar_V2_Percentage(*params, "bench", True)
    finally:
        plain.random = saved
    return counter.draws


def with_chips(module):
    module.Velotto = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(CHIPS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5, help="native runs per figure (median)")
    parser.add_argument("--plain-repeat", type=int, default=1, help="plain-Python runs per figure")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()

    with_chips(native)
    with_chips(plain)
    cases = [
        ("estimate (1, 100, 10, 50)", lambda m: m.Zellmar_V2_Percentage(*SHORT, "bench", True), SHORT),
        ("estimate (0.1, 1000, 200, 800)", lambda m: m.Zellmar_V2_Percentage(*LONG, "bench", True), LONG),
        ("search over 10 chips", lambda m: m.Zellmar_V2_Optimal_Base_Unit(*SEARCH), None),
    ]

    print(f"{'case':34} {'native':>12} {'plain':>12} {'ratio':>9}  result")
    rows = []
    for label, call, params in cases:
        # The search prints its waiting text; keep the table readable.
        with contextlib.redirect_stdout(io.StringIO()):
            fast, fast_result, fast_state = timed(lambda: call(native), args.seed, args.repeat)
            slow, slow_result, slow_state = timed(lambda: call(plain), args.seed, args.plain_repeat)
        same = fast_result == slow_result and fast_state == slow_state
        print(f"{label:34} {fast * 1e3:10.2f}ms {slow * 1e3:10.1f}ms {slow / fast:8.0f}x  "
              f"{fast_result}{'' if same else '  MISMATCH with the plain rendering'}")
        rows.append((label, fast, params, same))

    if selftest is not None:
        bare, _ = selftest.bare_draws(20_000_000)
        print(f"\nbare randint(0, 36) draw loop in C++: {bare * 1e9:.2f} ns per draw")
        for label, fast, params, _ in rows:
            if params is None:
                continue
            spins = spins_of(params, args.seed)
            per_spin = fast / spins
            print(f"{label:34} {spins:>10} spins  {per_spin * 1e9:6.2f} ns per spin  "
                  f"{per_spin / bare:4.2f}x the bare draw")
    if not all(same for *_, same in rows):
        sys.exit("native and plain results differ")


if __name__ == "__main__":
    main()
