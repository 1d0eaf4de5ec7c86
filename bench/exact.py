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
r = _exact.solve(*args, None, 1, None, None, int(sys.argv[4]), sys.argv[3], None)
print(time.perf_counter() - began, r["states"], r["peak_bytes"], repr(r["p_goal"]))
"""

# The same on another installation's native chain (its solve before the thread
# count and the state were added), or through its exact() when that call fails.
BASE = """
import sys, time
from zellmar_analysis import _exact
args = tuple(float(a) for a in sys.argv[1].split(","))
try:
    began = time.perf_counter()
    r = _exact.solve(*args, None)
except TypeError:
    import zellmar_analysis as za
    began = time.perf_counter()
    r = za.exact(*args).__dict__
print(time.perf_counter() - began, r["states"], 0, repr(r["p_goal"]))
"""

# Ctrl-C some seconds (argv[3]) into a solve of billions of states: the time
# from the signal to the KeyboardInterrupt in the caller.
STOP = """
import signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import zellmar_analysis as za
raised = []
def press():
    raised.append(time.perf_counter())
    signal.raise_signal(signal.SIGINT)
timer = threading.Timer(float(sys.argv[3]), press)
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


def turns(commands, runs):
    """What each command prints, run after run, the commands taking turns."""
    printed = {f: [] for f in commands}
    for _ in range(runs):
        for f, command in commands.items():
            printed[f].append(run(command))
    return printed


def table(seconds, label, extra=None):
    """min/median/max per figure, with its ratio of medians to the plain kernel on one thread
    (figure ("scalar", 1)) and to the other installation (figure ("base", 1)) if it was timed."""
    yardstick = statistics.median(seconds[("scalar", 1)])
    base = statistics.median(seconds[("base", 1)]) if ("base", 1) in seconds else None
    print(f"  {'figure':<22} {'min':>8} {'median':>8} {'max':>8}  {'vs scalar x1':>12}"
          + (f"  {'peak memory':>11}" if extra else "") + (f"  {'vs base':>8}" if base else ""))
    for f, values in seconds.items():
        median = statistics.median(values)
        print(f"  {label(f):<22} {spread(values)}  {yardstick / median:11.2f}x"
              + (f"  {extra.get(f, ''):>11}" if extra else "") + (f"  {base / median:7.2f}x" if base else ""))


def setup(doc, *flags):
    """The options both benchmarks take, and the flags (name, help) of one; prints what runs here.
    Returns the options, the thread counts to time and the kernels this CPU runs."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs per figure")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8, os.cpu_count() or 1])
    parser.add_argument("--base", help="interpreter of another installation to time in the same turns")
    for name, text in flags:
        parser.add_argument(name, action="store_true", help=text)
    options = parser.parse_args()
    sys.path.insert(0, INPLACE)
    from zellmar_analysis import _exact

    print(f"kernels on this CPU: {', '.join(_exact.kernels)}; {os.cpu_count()} cores; "
          f"{options.runs} fresh processes per figure, taking turns")
    return options, sorted(set(options.threads)), _exact.kernels


def main():
    options, threads, kernels = setup(__doc__, ("--quick", "leave out the case of 1.7 billion states"))
    for args, share in CASES[:-1] if options.quick else CASES:
        figures = [(kernel, t) for kernel in reversed(kernels) for t in threads]
        cell = ",".join(map(str, args))
        commands = {f: [sys.executable, "-c", SOLVE, INPLACE, cell, f[0], str(f[1])] for f in figures}
        if options.base:
            # -P: the installation's own package, not the source folder this runs from.
            commands[("base", 1)] = [options.base, "-P", "-c", BASE, cell]
        runs = turns(commands, max(1, round(options.runs * share)))
        seconds = {f: [float(words[0]) for words in printed] for f, printed in runs.items()}
        seen = {f: (int(printed[-1][1]), int(printed[-1][2]), printed[-1][3]) for f, printed in runs.items()}
        print(f"\n{args}: {seen[('scalar', 1)][0]:,} states, P(goal) {seen[('scalar', 1)][2]}"
              + (f"; base: {seen[('base', 1)][0]:,} states, P(goal) {seen[('base', 1)][2]}" if options.base else ""))
        peaks = {f: f"{seen[f][1] / 2**20:7.1f} MiB" for f in commands if f[0] != "base"}
        table(seconds, lambda f: "base" if f[0] == "base" else f"{f[0]} x{f[1]}", peaks)

    print("\nCtrl-C: seconds from SIGINT to the KeyboardInterrupt in the caller")
    for t in threads:
        stops = [float(words[0]) for words in turns({t: [sys.executable, "-c", STOP, INPLACE, str(t), "0.5"]},
                                                     options.runs)[t]]
        print(f"  threads={t:<3} {spread(stops)}")


if __name__ == "__main__":
    main()
