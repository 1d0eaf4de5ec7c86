"""Time plan() per kernel and thread count against the plain kernel on one thread.

    .venv/bin/python bench/plan.py [--runs N] [--threads 1 8 ...] [--base PYTHON] [--executor]

As bench/exact.py: a fresh process per figure, the figures of a plan taking
turns, min/median/max seconds and the ratio of medians to the plain kernel on
one thread; --base times another installation's plan() in the same turns;
--executor adds the plan spread over a ProcessPoolExecutor of every core.

Targets: the balance-1000 plan at least 4x faster than before; the 500-cell
plan at balance 100 no slower than before.
"""

import json
import os
import pathlib
import sys

from exact import setup, table, turns  # bench/exact.py

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPLACE = str(ROOT / "build/inplace")

PLANS = {
    "500 cells at balance 100": (100, (0.5, 1, 2, 2.5, 5), (5, 10, 15, 20, 25, 30, 40, 50, 75, 100),
                                 (10, 20, 30, 40, 50, 60, 70, 80, 90, 100)),
    "36 cells at balance 1000": (1000, (0.1, 0.5, 1, 5), (50, 100, 200), (200, 400, 800)),
}

# One figure. "scalar" forces the plain kernel into the plan's one native call.
PLAN = """
import concurrent.futures, json, os, sys, time
sys.path.insert(0, sys.argv[1])
import zellmar_analysis as za
from zellmar_analysis import _exact
balance, chips, goals, losses = json.loads(sys.argv[2])
kernel, threads = sys.argv[3], int(sys.argv[4])
if kernel == "scalar":
    solve_cells = _exact.solve_cells
    _exact.solve_cells = lambda cells, limit, t, k, progress: solve_cells(cells, limit, t, "scalar", progress)
if kernel == "executor":
    with concurrent.futures.ProcessPoolExecutor(threads) as pool:
        pool.submit(len, ()).result()  # its workers started
        began = time.perf_counter()
        za.plan(balance, chips, goals, losses, executor=pool)
else:
    began = time.perf_counter()
    za.plan(balance, chips, goals, losses, threads=threads)
print(time.perf_counter() - began)
"""

BASE = """
import json, sys, time
import zellmar_analysis as za
balance, chips, goals, losses = json.loads(sys.argv[1])
began = time.perf_counter()
za.plan(balance, chips, goals, losses)
print(time.perf_counter() - began)
"""


def main():
    options, threads, kernels = setup(__doc__, ("--executor", "also on a ProcessPoolExecutor of every core"))
    for name, plan in PLANS.items():
        spec = json.dumps(plan)
        commands = {("scalar", 1): [sys.executable, "-c", PLAN, INPLACE, spec, "scalar", "1"]}
        for t in threads:
            commands[(kernels[0], t)] = [sys.executable, "-c", PLAN, INPLACE, spec, "default", str(t)]
        if options.executor:
            cores = os.cpu_count() or 1
            commands[("executor", cores)] = [sys.executable, "-c", PLAN, INPLACE, spec, "executor", str(cores)]
        if options.base:
            # -P: the installation's own package, not the source folder this runs from.
            commands[("base", 1)] = [options.base, "-P", "-c", BASE, spec]
        seconds = {f: [float(words[0]) for words in printed] for f, printed in turns(commands, options.runs).items()}
        print(f"\nplan of {name}")
        table(seconds, lambda f: {"base": "base", "executor": f"process pool of {f[1]}"}.get(f[0], f"{f[0]} x{f[1]}"))

if __name__ == "__main__":
    main()
