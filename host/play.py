"""Play one whole Zellmar V2 session on the simulated table, then run the analysis.

    python host/play.py                      # native module, virtual clock
    python host/play.py --plain --seed 7     # the plain-Python rendering
    python host/play.py --number 0 --wait 3  # scan count through the hand-over file

The strategy's ``time`` is rebound to the table's clock, so a session of an
hour at the table runs in a moment; ``--real-time`` keeps the wall clock.
"""

import argparse
import contextlib
import importlib
import json
import os
import pathlib
import random
import shutil
import sys
import tempfile

HOST_DIR = pathlib.Path(__file__).resolve().parent
ROOT = HOST_DIR.parent
if __name__ == "__main__":
    # Run from a checkout: the development build may stand in for an installed one.
    # Imported (by the tests), the caller's path decides which build is tested.
    for folder in (HOST_DIR, ROOT / "bench", ROOT / "build", ROOT / "build" / "inplace"):
        if folder.is_dir() and str(folder) not in sys.path:
            sys.path.insert(0, str(folder))

import Live_Graph  # noqa: E402
import Velotto  # noqa: E402
from velotto_sim import DEFAULT_CHIPS  # noqa: E402

HANDOVER_FOLDER = "Quorlane_Roulette"
HANDOVER_FILE = "form_data.txt"


def amount(text):
    value = float(text)
    return int(value) if value.is_integer() and "." not in text else value


def spin_list(text):
    return frozenset(int(part) for part in text.split(",") if part.strip())


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--plain", action="store_true", help="play the plain-Python rendering from bench/")
    p.add_argument("--real-time", action="store_true", help="wall clock instead of the virtual clock")
    p.add_argument("--base-unit", type=amount, default=1)
    p.add_argument("--balance", type=amount, default=100, help="initial balance")
    p.add_argument("--goal", type=amount, default=10)
    p.add_argument("--max-loss", type=amount, default=50)
    p.add_argument("--number", type=int, default=2,
                   help="scan count; 0 takes it from a hand-over file (see --wait)")
    p.add_argument("--wait", default="2", help='the hand-over file\'s "wait" entry, with --number 0')
    p.add_argument("--seed", type=int, default=1, help="the table's wheel (and the analysis)")
    p.add_argument("--casino", default="Demo Casino")
    p.add_argument("--table", default="Table 1")
    p.add_argument("--currency", default="USD")
    p.add_argument("--version", default="1", help="the host's table version, passed through")
    p.add_argument("--to", default="player@example.com", help="report recipient")
    p.add_argument("--username", default="demo")
    p.add_argument("--chips", default=",".join(str(c) for c in DEFAULT_CHIPS),
                   help="the table's chip values, comma separated")
    p.add_argument("--max-corner", type=amount, default=100, help="the table's corner limit")
    p.add_argument("--light", type=int, default=0, help="is_light answers true this many times")
    p.add_argument("--window", type=float, default=15.0, help="betting window, seconds")
    p.add_argument("--spin-time", type=float, default=10.0, help="closed phase, seconds")
    p.add_argument("--shut", type=spin_list, default=frozenset(), help="spins whose window reads shut")
    p.add_argument("--late-close", type=spin_list, default=frozenset(),
                   help="spins whose close is seen too late")
    p.add_argument("--no-chart", action="store_true", help="liveStats false: no chart")
    p.add_argument("--progress", action="store_true", help="one progress line instead of every spin")
    p.add_argument("--no-analysis", action="store_true")
    p.add_argument("--out", default="out", help="folder for records, chart and outbox")
    return p.parse_args(argv)


def load_strategy(plain):
    return importlib.import_module("zellmar_plain" if plain else "Zellmar_V2")


@contextlib.contextmanager
def handover_file(wait):
    """The hand-over file where the host would put it, in a temporary APPDATA
    that is removed, and APPDATA restored, once the session is over."""
    previous = os.environ.get("APPDATA")
    appdata = tempfile.mkdtemp(prefix="appdata-")
    os.environ["APPDATA"] = appdata
    try:
        folder = os.path.join(appdata, HANDOVER_FOLDER)
        os.makedirs(folder)
        path = os.path.join(folder, HANDOVER_FILE)
        try:
            value = json.loads(wait)
        except json.JSONDecodeError:
            value = wait
        with open(path, "w") as f:
            json.dump({"strategy": "Zellmar V2", "wait": value}, f)
        yield path
    finally:
        if previous is None:
            os.environ.pop("APPDATA", None)
        else:
            os.environ["APPDATA"] = previous
        shutil.rmtree(appdata, ignore_errors=True)


def spin_printer(progress):
    def show(record):
        stake = record.corner_total
        if progress:
            line = f"spin {record.spin:5d}  table balance {record.balance:10.2f}"
            if sys.stdout.isatty():
                print("\r" + line, end="", flush=True)
            elif record.spin % 25 == 0:
                print(line)
            return
        note = "" if stake else "   (watching)"
        print(f"spin {record.spin:5d}  number {record.number:2d}  stake {stake:8.2f}"
              f"  table balance {record.balance:10.2f}{note}")
    return show


def play_session(args, strategy, table, out_dir):
    """One live session on the table, and what it left behind."""
    graphs_before = len(Live_Graph.graphs)
    started = table.clock.time()
    strategy.Zellmar_V2_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance,
                                 args.goal, args.max_loss, args.number, args.to, args.version,
                                 not args.no_chart)
    table_seconds = table.clock.time() - started
    table.finish()  # a bet left standing by a late close is paid before the table is read
    if args.progress and sys.stdout.isatty():
        print()

    record = table.saved_data[-1]
    print(f"outcome   {record[7]}: tracked balance {record[6]:.2f}, table balance {table.balance:.2f}, "
          f"{len(table.spins)} spins, {Velotto.format_time(table_seconds)} at the table")
    print(f"record    {record}")
    print(f"records   {os.path.join(out_dir, 'records.jsonl')}")
    chart = Live_Graph.graphs[-1].png_path if len(Live_Graph.graphs) > graphs_before else None
    print(f"chart     {chart or '(no chart)'}")
    print(f"e-mail    {table.mails[-1]}")
    if table.refusals:
        print(f"refused   {len(table.refusals)} chips, first: {table.refusals[0].what}")


def main(argv=None):
    args = parse_args(argv)
    chips = [amount(c) for c in args.chips.split(",")]
    out_dir = os.path.abspath(args.out)
    strategy = load_strategy(args.plain)
    table = Velotto.configure(
        seed=args.seed, chips=chips, max_corner=args.max_corner, start_balance=args.balance,
        out_dir=out_dir, real_time=args.real_time, light_calls=args.light,
        faults={"shut": args.shut, "late_close": args.late_close},
        window=args.window, spin_time=args.spin_time)
    strategy.Velotto = Velotto
    strategy.Live_Graph = Live_Graph
    if not args.real_time:
        strategy.time = table.clock
    table.on_settle.append(spin_printer(args.progress))

    print(f"Zellmar V2 on {args.casino} / {args.table} ({args.currency}), seed {args.seed}, "
          f"{'plain rendering' if args.plain else 'native module'} {strategy.__name__}, "
          f"{'real' if args.real_time else 'virtual'} clock")
    print(f"base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
          f"max loss {args.max_loss}, scan count {args.number}, chips {chips}, "
          f"corner limit {args.max_corner}")
    with handover_file(args.wait) if args.number == 0 else contextlib.nullcontext() as handover:
        if handover:
            print(f"hand-over {handover} ({os.path.getsize(handover)} bytes)")
        play_session(args, strategy, table, out_dir)
        if handover:
            print(f"hand-over now {os.path.getsize(handover)} bytes")

    if not args.no_analysis:
        random.seed(args.seed)
        percentage = strategy.Zellmar_V2_Percentage(args.base_unit, args.balance, args.goal,
                                                    args.max_loss, args.username, False)
        print(f"win chance {percentage} % with base unit {args.base_unit}")
        best, best_percentage = strategy.Zellmar_V2_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss,
            args.username)
        print(f"optimal base unit {best} of {Velotto.get_base_units(args.casino, args.table, args.currency)}:"
              f" {best_percentage} %")
    return table


if __name__ == "__main__":
    main()
