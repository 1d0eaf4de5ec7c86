"""Time the exact chain next to the module's 1000-session estimate.

    .venv/bin/python bench/exact.py

Targets on one core: the short session well under 10 ms, the long one under 10 s.
"""

import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
for folder in ("host", "build/inplace"):
    sys.path.insert(0, str(ROOT / folder))

import Zellmar_V2  # noqa: E402

import zellmar_analysis  # noqa: E402
from zellmar_analysis import _exact  # noqa: E402

CASES = [((1, 100, 10, 50), 200), ((0.1, 1000, 200, 800), 2)]


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        began = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - began)
    return best, result


def show(seconds):
    return f"{seconds * 1e3:10.3f} ms"


def main():
    # exact() = the native chain plus, for small chains, the rational pass.
    print(f"{'parameters':<24} {'exact()':>13} {'native chain':>13} {'1000-session estimate':>22} "
          f"{'P(goal)':>10} {'states':>11} {'series':>7} {'truncated':>10}")
    for args, repeats in CASES:
        took, r = best_of(repeats, lambda args=args: zellmar_analysis.exact(*args))
        chain, _ = best_of(repeats, lambda args=args: _exact.solve(*args, None))
        sampled, _ = best_of(max(1, repeats // 10),
                             lambda args=args: Zellmar_V2.Zellmar_V2_Percentage(*args, "bench", True))
        print(f"{args!s:<24} {show(took):>13} {show(chain):>13} {show(sampled):>22} {r.p_goal:10.6f} "
              f"{r.states:11d} {r.series:7d} {r.truncated_mass:10.2g}")


if __name__ == "__main__":
    main()
