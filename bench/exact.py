"""Time the exact chain per kernel and thread count against the plain kernel on one thread.

    .venv/bin/python bench/exact.py [--runs N] [--threads 1 8 ...] [--base PYTHON] [--quick]

Every figure is a fresh process (a chain solved twice in one process would
find its buffers warm); the figures of a case take turns, run after run, so a
machine that others load slows them alike. Each line gives min/median/max
seconds and the ratio of medians to the plain kernel on one thread. --base
names the interpreter of another installation (a wheel of an earlier
commit) whose exact() is timed in the same turns. Then Ctrl-C: how long a
solve takes to stop once SIGINT is raised, per thread count.

Targets: (0.1, 1000, 200, 800) at least 2.3x on one thread and 8x at 8
threads; (0.1, 2000, 400, 1600) at least 12x at 8 threads.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPLACE = str(ROOT / "build/inplace")

CASES = [((1, 100, 10, 50), 1), ((0.5, 500, 100, 300), 1), ((0.1, 1000, 200, 800), 1), ((0.1, 2000, 400, 1600), 0.5)]

# One figure: solve once, print seconds, states and peak bytes.
SOLVE = """
import sys, time
sys.path.insert(0, sys.argv[1])
from zellmar_analysis import _exact
args = tuple(float(a) for a in sys.argv[2].split(","))
began = time.perf_counter()
r = _exact.solve(*args, None, 1, None, int(sys.argv[4]), sys.argv[3], None)
print(time.perf_counter() - began, r["states"], r["peak_bytes"], repr(r["p_goal"]))
"""

# The same through an installation's public exact(), whatever its version.
BASE = """
import sys, time
import zellmar_analysis as za
args = tuple(float(a) for a in sys.argv[1].split(","))
began = time.perf_counter()
r = za.exact(*args)
print(time.perf_counter() - began, r.states, 0, repr(r.p_goal))
"""

# Ctrl-C half a second into a solve of billions of states: the time from the
# signal to the KeyboardInterrupt in the caller.
STOP = """
import signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import zellmar_analysis as za
raised = []
def press():
    raised.append(time.perf_counter())
    signal.raise_signal(signal.SIGINT)
timer = threading.Timer(0.5, press)
timer.start()
try:
    za.exact(0.02, 1000, 200, 800, threads=int(sys.argv[2]))
except KeyboardInterrupt:
    print(time.perf_counter() - raised[0])
"""


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return done.stdout.split()


def spread(values):
    return f"{min(values):8.4f} {statistics.median(values):8.4f} {max(values):8.4f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (scaled down for the longest case)")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8, os.cpu_count() or 1])
    parser.add_argument("--base", help="interpreter of another installation to time in the same turns")
    parser.add_argument("--quick", action="store_true", help="leave out the case of 1.7 billion states")
    options = parser.parse_args()

    sys.path.insert(0, INPLACE)
    from zellmar_analysis import _exact

    threads = sorted(set(options.threads))
    print(f"kernels on this CPU: {', '.join(_exact.kernels)}; {os.cpu_count()} cores; "
          f"{options.runs} fresh processes per figure, taking turns")
    for args, share in CASES[:-1] if options.quick else CASES:
        figures = [(kernel, t) for kernel in reversed(_exact.kernels) for t in threads]
        cell = ",".join(map(str, args))
        commands = {f: [sys.executable, "-c", SOLVE, INPLACE, cell, f[0], str(f[1])] for f in figures}
        if options.base:
            commands[("base", 1)] = [options.base, "-c", BASE, cell]
        seconds = {f: [] for f in commands}
        seen = {}
        for _ in range(max(1, round(options.runs * share))):
            for f, command in commands.items():
                took, states, peak, p_goal = run(command)
                seconds[f].append(float(took))
                seen[f] = (int(states), int(peak), p_goal)
        yardstick = statistics.median(seconds[("scalar", 1)])
        base = statistics.median(seconds[("base", 1)]) if options.base else None
        print(f"\n{args}: {seen[('scalar', 1)][0]:,} states, P(goal) {seen[('scalar', 1)][2]}"
              + (f"; base: {seen[('base', 1)][0]:,} states, P(goal) {seen[('base', 1)][2]}" if base else ""))
        print(f"  {'figure':<16} {'min':>8} {'median':>8} {'max':>8}  {'vs scalar x1':>12}  {'peak memory':>11}"
              + (f"  {'vs base':>8}" if base else ""))
        for f in commands:
            name = "base exact()" if f[0] == "base" else f"{f[0]} x{f[1]}"
            median = statistics.median(seconds[f])
            peak = f"{seen[f][1] / 2**20:7.1f} MiB" if f[0] != "base" else ""
            print(f"  {name:<16} {spread(seconds[f])}  {yardstick / median:11.2f}x  {peak:>11}"
                  + (f"  {base / median:7.2f}x" if base else ""))

    print("\nCtrl-C: seconds from SIGINT to the KeyboardInterrupt in the caller")
    for t in threads:
        stops = [float(run([sys.executable, "-c", STOP, INPLACE, str(t)])[0]) for _ in range(options.runs)]
        print(f"  threads={t:<3} {spread(stops)}")


if __name__ == "__main__":
    main()
