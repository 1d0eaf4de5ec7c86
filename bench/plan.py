"""Time plan() per kernel and thread count against the plain kernel on one thread.

    .venv/bin/python bench/plan.py [--runs N] [--threads 1 8 ...] [--base PYTHON] [--executor]

As bench/exact.py: a fresh process per figure, the figures of a plan taking
turns, min/median/max seconds and the ratio of medians to the plain kernel on
one thread; --base times another installation's plan() in the same turns;
--executor adds the plan spread over a ProcessPoolExecutor of every core.

Targets: the balance-1000 plan at least 4x faster than before; the 500-cell
plan at balance 100 no slower than before.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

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
    _exact.solve_cells = lambda cells, t, k, progress: solve_cells(cells, t, "scalar", progress)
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


def run(command):
    return float(subprocess.run(command, capture_output=True, text=True, check=True).stdout.split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8, os.cpu_count() or 1])
    parser.add_argument("--base", help="interpreter of another installation to time in the same turns")
    parser.add_argument("--executor", action="store_true", help="also on a ProcessPoolExecutor of every core")
    options = parser.parse_args()

    sys.path.insert(0, INPLACE)
    from zellmar_analysis import _exact

    threads = sorted(set(options.threads))
    print(f"kernels on this CPU: {', '.join(_exact.kernels)}; {os.cpu_count()} cores; "
          f"{options.runs} fresh processes per figure, taking turns")
    for name, plan in PLANS.items():
        spec = json.dumps(plan)
        commands = {("scalar", 1): [sys.executable, "-c", PLAN, INPLACE, spec, "scalar", "1"]}
        for t in threads:
            commands[(_exact.kernels[0], t)] = [sys.executable, "-c", PLAN, INPLACE, spec, "default", str(t)]
        if options.executor:
            cores = os.cpu_count() or 1
            commands[("executor", cores)] = [sys.executable, "-c", PLAN, INPLACE, spec, "executor", str(cores)]
        if options.base:
            commands[("base", 0)] = [options.base, "-c", BASE, spec]
        seconds = {f: [] for f in commands}
        for _ in range(options.runs):
            for f, command in commands.items():
                seconds[f].append(run(command))
        yardstick = statistics.median(seconds[("scalar", 1)])
        base = statistics.median(seconds[("base", 0)]) if options.base else None
        print(f"\nplan of {name}")
        print(f"  {'figure':<22} {'min':>8} {'median':>8} {'max':>8}  {'vs scalar x1':>12}"
              + (f"  {'vs base':>8}" if base else ""))
        for f, values in seconds.items():
            label = {"base": "base plan()", "executor": f"process pool of {f[1]}"}.get(f[0], f"{f[0]} x{f[1]}")
            median = statistics.median(values)
            line = (f"  {label:<22} {min(values):8.4f} {median:8.4f} {max(values):8.4f}  "
                    f"{yardstick / median:11.2f}x")
            print(line + (f"  {base / median:7.2f}x" if base else ""))


if __name__ == "__main__":
    main()
