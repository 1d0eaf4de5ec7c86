"""zellmar_analysis.estimate() against the one-draw loop it used to run and
against Zellmar_V2_Percentage, per session, in one run.

Every figure is taken on seeds of its own (a replayed seed lets the branch
predictor learn its sessions). Each round times one estimate() of --sessions
sessions, then the same number of sessions, on other seeds, in batches of
1000 through the one-draw loop (a native Mersenne Twister drawn one output at
a time, each session in whole cents: the loop estimate() ran before it took
the engine of Zellmar_V2_Percentage; from the development tree's test hooks)
and through Zellmar_V2_Percentage, which plays 1000 sessions per call. The
ratios are taken within each round; the medians over the rounds are printed
with their minimum and maximum.

    .venv/bin/python bench/estimate.py [--sessions N] [--rounds R] [--seed S] [--set A B C D]
"""

import argparse
import pathlib
import random
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
for folder in ("host", "build/inplace"):
    sys.path.insert(0, str(ROOT / folder))

import Zellmar_V2  # noqa: E402

import zellmar_analysis  # noqa: E402

try:
    import _zellmar_selftest as selftest
except ImportError:  # an installed wheel without the development tree
    selftest = None

BATCH = 1000


class Seeds:
    """Hands out each seed once."""

    def __init__(self, first):
        self.next = first

    def take(self):
        self.next += 1
        return self.next - 1


def estimate_seconds(params, sessions, seeds):
    began = time.perf_counter()
    zellmar_analysis.estimate(*params, sessions=sessions, seed=seeds.take())
    return time.perf_counter() - began


def percentage_seconds(params, sessions, seeds):
    took = 0.0
    for _ in range(max(1, sessions // BATCH)):
        random.seed(seeds.take())
        began = time.perf_counter()
        Zellmar_V2.Zellmar_V2_Percentage(*params, "bench", True)
        took += time.perf_counter() - began
    return took


def one_draw_seconds(params, sessions, seeds):
    took = 0.0
    for _ in range(max(1, sessions // BATCH)):
        state = random.Random(seeds.take()).getstate()[1]
        took += selftest.engine_seconds("fallback", *params, BATCH, state)
    return took


def spread(values, scale=1.0, unit=""):
    values = sorted(v * scale for v in values)
    return f"{statistics.median(values):.3g}{unit} (min {values[0]:.3g}, max {values[-1]:.3g})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sessions", type=int, default=1_000_000, help="sessions per estimate() (default 1000000)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds, each on fresh seeds (default 3)")
    parser.add_argument("--seed", type=int, default=31_000, help="first seed; every timing takes the next ones")
    parser.add_argument("--set", type=float, nargs=4, default=(0.1, 1000, 200, 800),
                        metavar=("BASE_UNIT", "BALANCE", "GOAL", "MAX_LOSS"), help="default 0.1 1000 200 800")
    args = parser.parse_args()
    if args.sessions < BATCH or args.rounds < 1:
        parser.error(f"--sessions must be at least {BATCH} and --rounds at least 1")
    params = tuple(args.set)
    seeds = Seeds(args.seed)
    # First use of the set: tables and caches.
    estimate_seconds(params, BATCH, seeds)
    percentage_seconds(params, BATCH, seeds)

    per_session = {"estimate()": [], "Zellmar_V2_Percentage": [], "one-draw loop": []}
    speedup, against_percentage = [], []
    for _ in range(args.rounds):
        estimate = estimate_seconds(params, args.sessions, seeds) / args.sessions
        percentage = percentage_seconds(params, args.sessions, seeds) / (args.sessions // BATCH * BATCH)
        per_session["estimate()"].append(estimate)
        per_session["Zellmar_V2_Percentage"].append(percentage)
        against_percentage.append(estimate / percentage)
        if selftest is not None:
            one_draw = one_draw_seconds(params, args.sessions, seeds) / (args.sessions // BATCH * BATCH)
            per_session["one-draw loop"].append(one_draw)
            speedup.append(one_draw / estimate)

    print(f"set {params}, {args.sessions} sessions per round, {args.rounds} rounds, fresh seeds")
    for name, values in per_session.items():
        if values:
            print(f"  {name:24} {spread(values, 1e6, ' us')} per session")
    print(f"  estimate() / Zellmar_V2_Percentage, per session:  {spread(against_percentage, unit='x')}")
    if speedup:
        print(f"  one-draw loop / estimate(), per session:           {spread(speedup, unit='x')}")
    else:
        print("  (no development tree: the one-draw loop is not timed)")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
