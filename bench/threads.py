"""What the native pool costs by thread count: chains, peak memory, a small plan, Ctrl-C.

    .venv/bin/python bench/threads.py [--runs N] [--only chains memory plan stop] [--inplace DIR]

Every figure is a fresh process, the figures of a table taking turns run after
run, so that a machine others load slows them alike; medians (min and max
beside). Print `uptime` with the figures: other work on the machine moves them.

- chains: (0.1, 1000, 200, 800) and (0.125, 300, 129, 248) at 1, 2, 4, 8 and
  every core, and at the default (None); ratio to one thread.
- memory: the process's peak resident memory above the interpreter with the
  package imported, and the solve's own peak buffers, at 1, every core and 1024
  threads.
- plan: a 12-cell plan at balance 100 at 1, every core and 1024 threads.
- stop: Ctrl-C half a second into a solve of billions of states, from the
  signal to the KeyboardInterrupt, at 1, every core, 64 and 1024 threads.

Targets: every core at least 7x one thread on both chains, no thread count
slower than a smaller one; memory at 1024 within twice that at every core;
the plan at 1024 about what it costs at 1; Ctrl-C under 100 ms at every count.
"""

import argparse
import os
import pathlib
import statistics
import sys

from exact import STOP, turns  # bench/exact.py

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPLACE = str(ROOT / "build/inplace")
CORES = os.cpu_count() or 1

CHAINS = [(0.1, 1000, 200, 800), (0.125, 300, 129, 248)]
MEMORY_CHAINS = [(0.1, 1000, 200, 800), (0.1, 2000, 400, 1600)]
PLAN_ARGS = (100, (0.5, 1, 2), (10, 20), (30, 50))

CHAIN = """
import sys, time
try:
    import resource
    def rss(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
except ImportError:  # Windows: the chains' times only
    def rss(): return 0
sys.path.insert(0, sys.argv[1])
from zellmar_analysis import _exact
args = tuple(float(a) for a in sys.argv[2].split(","))
from zellmar_analysis._chain import thread_count
threads = thread_count(None if sys.argv[3] == "None" else int(sys.argv[3]))
before = rss()
began = time.perf_counter()
r = _exact.solve(*args, None, 1, None, None, threads, None, None)
took = time.perf_counter() - began
after = rss()
print(took, (after - before) / 1024, r["peak_bytes"] / 2**20)
"""

PLAN = """
import sys, time
sys.path.insert(0, sys.argv[1])
import zellmar_analysis as za
balance, chips, goals, losses = eval(sys.argv[2])
threads = int(sys.argv[3])
began = time.perf_counter()
za.plan(balance, chips, goals, losses, threads=threads)
first = time.perf_counter() - began
again = []
for _ in range(20):
    began = time.perf_counter()
    za.plan(balance, chips, goals, losses, threads=threads)
    again.append(time.perf_counter() - began)
again.sort()
print(first, again[len(again) // 2])
"""

def timed(commands, runs):
    """What each command prints, as numbers, run after run, the commands taking turns."""
    return {f: [[float(x) for x in words] for words in values] for f, values in turns(commands, runs).items()}


def spread(values, scale=1.0):
    values = [v * scale for v in values]
    return f"{min(values):9.2f} {statistics.median(values):9.2f} {max(values):9.2f}"


def chains(runs):
    counts = [*sorted({1, 2, 4, 8, CORES}), None]
    for args in CHAINS:
        text = ",".join(map(str, args))
        got = timed({t: [sys.executable, "-c", CHAIN, INPLACE, text, str(t)] for t in counts}, runs)
        one = statistics.median(v[0] for v in got[1])
        print(f"{args}: ms min/median/max, speed-up of medians against one thread")
        for t, values in got.items():
            seconds = [v[0] for v in values]
            label = "default" if t is None else str(t)
            print(f"  threads {label:>7} {spread(seconds, 1000)}  {one / statistics.median(seconds):6.2f}x")


def memory(runs):
    counts = [1, CORES, 1024]
    for args in MEMORY_CHAINS:
        text = ",".join(map(str, args))
        wanted = [t for t in counts if t > 1 or args == MEMORY_CHAINS[0]]
        got = timed({t: [sys.executable, "-c", CHAIN, INPLACE, text, str(t)] for t in wanted}, runs)
        print(f"{args}: median peak resident MB above the import, solve's own peak buffers MB, seconds")
        for t, values in got.items():
            print(f"  threads {t:>5} {statistics.median(v[1] for v in values):9.1f} "
                  f"{statistics.median(v[2] for v in values):9.1f} {statistics.median(v[0] for v in values):8.3f}")


def plan(runs):
    counts = [1, CORES, 1024]
    got = timed({t: [sys.executable, "-c", PLAN, INPLACE, repr(PLAN_ARGS), str(t)] for t in counts}, runs)
    print(f"plan{PLAN_ARGS} (12 cells): ms, first call in a fresh process / median of 20 calls after it")
    for t, values in got.items():
        print(f"  threads {t:>5} first {spread([v[0] for v in values], 1000)}   "
              f"again {spread([v[1] for v in values], 1000)}")


def stop(runs):
    got = {}
    for delay in (0.5, 0.005):
        got[delay] = timed({t: [sys.executable, "-c", STOP, INPLACE, str(t), str(delay)]
                            for t in (1, CORES, 64, 1024)}, runs)
    for delay, table in got.items():
        print(f"Ctrl-C {delay * 1000:g} ms into a solve: ms from SIGINT to KeyboardInterrupt, min/median/max")
        for t, values in table.items():
            print(f"  threads {t:>5} {spread([v[0] for v in values], 1000)}")


def main():
    global INPLACE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="fresh processes per figure")
    parser.add_argument("--inplace", default=INPLACE,
                        help="the build/inplace folder of the tree to time (another commit's, for before/after)")
    parser.add_argument("--only", nargs="+", choices=["chains", "memory", "plan", "stop"],
                        default=["chains", "memory", "plan", "stop"])
    options = parser.parse_args()
    INPLACE = options.inplace
    load = " ".join(f"{x:.2f}" for x in os.getloadavg()) if hasattr(os, "getloadavg") else "unknown here"
    print(f"{CORES} cores; {options.runs} fresh processes per figure, taking turns; load: {load}")
    for name in options.only:
        globals()[name](options.runs)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
