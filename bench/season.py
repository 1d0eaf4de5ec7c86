"""Time the season's exact walk against a Monte Carlo of the same seasons on the native loops.

    .venv/bin/python bench/season.py [--runs N] [--threads N]

Each figure is a fresh process. For each case: season() (the session's chain and the walk,
at the default threads unless --threads), then seasons played session by session natively
(_exact.play_season, the one-draw loop that returns each session's final balance) for as long
as the walk took, with the standard error of P(ahead) that many seasons give; and, as the
engine's yardstick, the same number of sessions on the estimate's own loop (_exact.play, which
counts goals only). min/median/max of --runs fresh processes, seeds fresh each run.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPLACE = str(ROOT / "build/inplace")

CASES = [((1, 100, 10, 50), 100), ((0.1, 1000, 200, 800), 1000), ((0.5, 500, 100, 300), 200)]

FIGURE = """
import math, random, sys, time
sys.path.insert(0, sys.argv[1])
import zellmar_analysis as za
from zellmar_analysis import _exact
args = tuple(float(a) for a in sys.argv[2].split(","))
sessions = int(sys.argv[3])
threads = None if sys.argv[4] == "default" else int(sys.argv[4])
began = time.perf_counter()
s = za.season(*args, sessions=sessions, threads=threads)
walk = time.perf_counter() - began
state = random.Random().getstate()[1]
seasons = played = ahead = 0
start = round(args[1] * 100)
began = time.perf_counter()
while time.perf_counter() - began < walk or seasons < 10:
    bankrolls, state = _exact.play_season(*args, sessions, state)
    seasons += 1
    played += len(bankrolls) - 1
    ahead += bankrolls[-1] > start
mc = time.perf_counter() - began
began = time.perf_counter()
_exact.play(*args, played, random.Random().getstate()[1], None)
engine = time.perf_counter() - began
se = math.sqrt(s.p_ahead * (1 - s.p_ahead) / seasons)
print(walk, mc, engine, seasons, played, se, s.support, s.p_ahead, s.truncated_mass)
"""


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", default="default")
    a = ap.parse_args()
    for args, sessions in CASES:
        rows = []
        for _ in range(a.runs):
            out = subprocess.run([sys.executable, "-c", FIGURE, INPLACE, ",".join(map(str, args)), str(sessions),
                                  a.threads], check=True, capture_output=True, text=True).stdout.split()
            rows.append([float(x) for x in out])
        walk = [r[0] for r in rows]
        last = rows[-1]
        print(f"{args} x {sessions} sessions: walk {1000 * min(walk):.1f} / {1000 * statistics.median(walk):.1f} / "
              f"{1000 * max(walk):.1f} ms (min/median/max), {int(last[6]):,} bankrolls held at most, "
              f"P(ahead) {last[7]:.6g}, not followed {last[8]:.2g}")
        seasons = [r[3] for r in rows]
        print(f"  in the same time natively: {int(statistics.median(seasons)):,} seasons "
              f"({int(statistics.median(r[4] for r in rows)):,} sessions) on the one-draw loop, "
              f"P(ahead) to +-{statistics.median(r[5] for r in rows):.2g} (one standard error); "
              f"those sessions on the estimate's loop: {1000 * statistics.median(r[2] for r in rows):.1f} ms")


if __name__ == "__main__":
    main()
