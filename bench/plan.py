"""Time plan() against exact() one setting after another.

    .venv/bin/python bench/plan.py

Targets: 5 chips x 10 goals x 10 loss limits at balance 100 (500 cells) under
2 s; one cell at balance 1000, base unit 0.1, no slower than exact() alone.
"""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "build/inplace"))

import zellmar_analysis  # noqa: E402
from exact import best_of  # noqa: E402  (bench/exact.py)
from zellmar_analysis import _plan  # noqa: E402

CHIPS = (0.5, 1, 2, 2.5, 5)
GOALS = (5, 10, 15, 20, 25, 30, 40, 50, 75, 100)
LOSSES = (10, 20, 30, 40, 50, 60, 70, 80, 90, 100)
LONG = (0.1, 1000, 200, 800)


def one_by_one():
    for chip in CHIPS:
        for goal in GOALS:
            for max_loss in LOSSES:
                if zellmar_analysis._compare.admissible(chip, 100, goal, max_loss):
                    zellmar_analysis.exact(chip, 100, goal, max_loss)


def main():
    print(f"threads: {_plan._workers()} of {os.cpu_count()} cores")
    took, grid = best_of(5, lambda: zellmar_analysis.plan(100, CHIPS, GOALS, LOSSES, corner_limit=100,
                                                          seconds_per_spin=40))
    serial, _ = best_of(1, one_by_one)
    admissible = sum(c.admissible for c in grid.cells)
    print(f"plan of {len(grid.cells)} cells ({admissible} admissible) at balance 100: {took:.3f} s "
          f"(target < 2 s); exact() one by one: {serial:.3f} s")

    # Interleaved, best of five each: the machine is shared.
    single, alone = float("inf"), float("inf")
    for _ in range(5):
        single = min(single, best_of(1, lambda: zellmar_analysis.plan(LONG[1], [LONG[0]], [LONG[2]], [LONG[3]]))[0])
        alone = min(alone, best_of(1, lambda: zellmar_analysis.exact(*LONG))[0])
    print(f"one cell {LONG}: plan {single:.3f} s, exact() {alone:.3f} s ({single / alone:.3f}x)")

    four = [LONG[2], LONG[2] + 10, LONG[2] + 20, LONG[2] + 30]
    took, _ = best_of(1, lambda: zellmar_analysis.plan(LONG[1], [LONG[0]], four, [LONG[3]]))
    print(f"four such cells (goals {four}): plan {took:.3f} s, {took / alone:.2f}x one exact()")


if __name__ == "__main__":
    main()
