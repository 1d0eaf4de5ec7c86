"""The forecast of a chain's states and peak memory beside the chain as solved, and the time a
chain over the budget takes to be refused.

    .venv/bin/python bench/forecast.py [--threads 1 15] [--quick]

Each chain is solved in a fresh process; the ratios are the forecast over the measured
figure, which the forecast must never be below. The refusals are timed from a fresh process's
call (the API) or start (the command line) to its ValueError or status 2; the figures are
min/median/max of five, on a machine others may load (see `uptime`).
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPLACE = str(ROOT / "build/inplace")

CHAINS = [(1, 100, 10, 50), (0.5, 500, 100, 300), (0.25, 1000, 500, 200), (0.07, 300, 50, 200),
          (0.01, 100, 10, 50), (0.125, 300, 129, 248), (0.1, 1000, 200, 800), (0.02, 500, 50, 250),
          (0.1, 2000, 400, 1600), (0.05, 2000, 400, 1600)]
QUICK = CHAINS[:7]
REFUSED = [(0.01, 100000, 10000, 50000), (0.01, 10000, 1000, 5000)]

SOLVE = """
import sys
from zellmar_analysis import _exact
cell, threads = eval(sys.argv[1]), int(sys.argv[2])
f = _exact.forecast(*cell, None, 1, None, None, threads)
r = _exact.solve(*cell, None, 1, None, None, threads, None, None)
print(r["states"], f["states"], r["peak_bytes"], f["bytes"])
"""

REFUSE = """
import sys, time
import zellmar_analysis as za
cell = eval(sys.argv[1])
t = time.perf_counter()
try:
    za.exact(*cell)
except ValueError:
    print(time.perf_counter() - t)
"""


# PYTHONSAFEPATH: from the checkout, the source package would shadow the built one.
ENV = dict(os.environ, PYTHONPATH=INPLACE, PYTHONSAFEPATH="1")


def child(code, *args):
    env = ENV
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], env=env, capture_output=True, text=True,
                          check=True).stdout.split()


def spread(figures):
    return "/".join(f"{x:.3f}" for x in (min(figures), statistics.median(figures), max(figures)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count() or 1])
    ap.add_argument("--quick", action="store_true", help="only the chains of less than a second")
    a = ap.parse_args()
    print(f"load: {os.getloadavg() if hasattr(os, 'getloadavg') else 'unknown'}")
    print(f"{'chain':<26} {'threads':>7} {'states':>14} {'forecast':>9} {'ratio':>6} {'peak bytes':>12} "
          f"{'forecast':>9} {'ratio':>6}")
    for cell in QUICK if a.quick else CHAINS:
        for threads in a.threads:
            states, f_states, peak, f_bytes = map(float, child(SOLVE, repr(cell), threads))
            print(f"{cell!s:<26} {threads:>7} {states:>14.4g} {f_states:>9.3g} {f_states / states:>6.2f} "
                  f"{peak:>12.4g} {f_bytes:>9.3g} {f_bytes / peak:>6.2f}", flush=True)
    print("refusals, seconds (min/median/max of 5)")
    for cell in REFUSED:
        api = [float(child(REFUSE, repr(cell))[0]) for _ in range(5)]
        cli = []
        for _ in range(5):
            t = time.perf_counter()
            done = subprocess.run([sys.executable, "-m", "zellmar_analysis", "exact", *map(str, cell)], env=ENV,
                                  capture_output=True)
            cli.append(time.perf_counter() - t)
            assert done.returncode == 2, done.stderr
        print(f"{cell!s:<28} exact(): {spread(api)}  command line (with the interpreter's start): {spread(cli)}")


if __name__ == "__main__":
    main()
