"""Play one whole Zellmar V2 session on the simulated table, then run the analysis.

    python host/play.py                      # native module, virtual clock
    python host/play.py --plain --seed 7     # the plain-Python rendering
    python host/play.py --number 0 --wait 3  # scan count through the hand-over file

The strategy's ``time`` and ``datetime`` are rebound to the table's clock,
which starts at the real moment, so a session of an hour at the table runs in
a moment and its records carry the dates and times it would have had;
``--real-time`` keeps the wall clock. The settings are checked as the
analysis checks them: a refused one gives the usage and status 2.
"""

import argparse
import contextlib
import importlib
import importlib.machinery
import json
import math
import os
import pathlib
import random
import shutil
import sys
import tempfile

HOST_DIR = pathlib.Path(__file__).resolve().parent
ROOT = HOST_DIR.parent
BUILDS = (ROOT / "build", ROOT / "build" / "inplace")


def built_for_this_interpreter(folder):
    """Whether a development build holds modules this interpreter loads: a checkout shared
    with another platform's interpreter (Wine) may hold a build it cannot use."""
    return any((folder / f"Zellmar_V2{suffix}").is_file() for suffix in importlib.machinery.EXTENSION_SUFFIXES)


if __name__ == "__main__":
    # Run from a checkout: the development build may stand in for an installed one.
    # Imported (by the tests), the caller's path decides which build is tested.
    for folder in (HOST_DIR, ROOT / "bench", *BUILDS):
        usable = folder.is_dir() and (folder not in BUILDS or built_for_this_interpreter(folder))
        if usable and str(folder) not in sys.path:
            sys.path.insert(0, str(folder))

import Live_Graph  # noqa: E402
import Velotto  # noqa: E402
import zellmar_analysis  # noqa: E402
from velotto_clock import clock_datetime  # noqa: E402
from velotto_sim import DEFAULT_CHIPS  # noqa: E402
from zellmar_analysis import _settings  # noqa: E402
from zellmar_analysis.cli import NO_OUTPUT, closed_pipe, output_failed  # noqa: E402

# Zellmar_V2_Percentage plays 1000 sessions: its chance is within this many points 19 times in 20.
ESTIMATE_MARGIN = "±2.8 points"
HANDOVER_FOLDER = "Quorlane_Roulette"
HANDOVER_FILE = "form_data.txt"


class SessionFailed(Exception):
    """The strategy ended the session with an error, as the host would see it."""


def amount(text):
    """An amount as typed: whole numbers stay integers, as a host passes them."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None
    return int(value) if value.is_integer() and "." not in text else value


def chip_list(text):
    try:
        return [amount(part) for part in text.split(",")]
    except argparse.ArgumentTypeError as exc:
        raise argparse.ArgumentTypeError(f"{exc} in the chips {text!r}") from None


def spin_list(text):
    try:
        return frozenset(int(part) for part in text.split(",") if part.strip())
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of spin numbers: {text!r}") from None


def seconds(text):
    """A phase of the table: a positive, finite number of seconds."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"not a positive number of seconds: {text!r}")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(prog="play.py", description=__doc__.splitlines()[0],
                                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("--plain", action="store_true", help="play the plain-Python rendering from bench/")
    p.add_argument("--real-time", action="store_true", help="wall clock instead of the virtual clock")
    p.add_argument("--base-unit", type=amount, default=1, help="stake per corner at the first level")
    p.add_argument("--balance", type=amount, default=100, help="initial balance")
    p.add_argument("--goal", type=amount, default=10, help="profit at which the session is won")
    p.add_argument("--max-loss", type=amount, default=50, help="loss limit, at most the balance")
    p.add_argument("--number", type=int, default=_settings.SCAN_COUNT,
                   help="scan count; 0 takes it from a hand-over file (see --wait), below 0 no scan")
    p.add_argument("--wait", default=str(_settings.SCAN_COUNT),
                   help='the hand-over file\'s "wait" entry, with --number 0')
    p.add_argument("--seed", type=int, default=1, help="the table's wheel (and the analysis)")
    p.add_argument("--casino", default="Demo Casino", help="casino passed to the host")
    p.add_argument("--table", default="Table 1", help="table passed to the host")
    p.add_argument("--currency", default="USD", help="currency passed to the host")
    p.add_argument("--version", default="1", help="the host's table version, passed through")
    p.add_argument("--to", default="player@example.com", help="report recipient")
    p.add_argument("--username", default="demo", help="user name passed to the analysis")
    p.add_argument("--chips", type=chip_list, default=list(DEFAULT_CHIPS),
                   help="the table's chip values, comma separated")
    p.add_argument("--max-corner", type=amount, default=100, help="the table's corner limit")
    p.add_argument("--light", type=int, default=0, help="is_light answers true this many times")
    p.add_argument("--window", type=seconds, default=15.0, help="betting window, seconds")
    p.add_argument("--spin-time", type=seconds, default=10.0, help="closed phase, seconds")
    p.add_argument("--shut", type=spin_list, default=frozenset(), help="spins whose window reads shut")
    p.add_argument("--late-close", type=spin_list, default=frozenset(),
                   help="spins whose close is seen too late")
    p.add_argument("--no-chart", action="store_true", help="liveStats false: no chart")
    p.add_argument("--progress", action="store_true", help="one progress line instead of every spin")
    p.add_argument("--no-analysis", action="store_true", help="no analysis after the session")
    p.add_argument("--out", default="out", help="folder for records, chart and outbox")
    args = p.parse_args(argv)
    try:
        check(args)
    except (TypeError, ValueError) as exc:
        p.error(str(exc))
    return args


def check(args):
    """The session's settings through the analysis's own checks, with this command's names."""
    _settings.base_unit(args.base_unit, "--base-unit")
    _settings.balance(args.balance, "--balance")
    _settings.distance(args.max_loss, "--max-loss")
    _settings.distance(args.goal, "--goal")
    _settings.loss_within_balance(args.max_loss, args.balance, "--max-loss")
    _settings.chips(args.chips, "--chips")
    _settings.corner_limit(args.max_corner, "--max-corner")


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


def replay_stakes(base_unit, initial_balance, spins, balances):
    """The stake of every pass and, last, the stake the session would have laid next, replayed
    by the money rules from its chart series (one point per pass with an open window, and one
    after play). None where the series leave it in doubt: a pass whose window was found shut
    has no point of its own, and a corner stake below a cent pays nothing on a win."""
    def stake(level):
        return round((level * 6) * base_unit, 2)

    level = 1
    high = round(initial_balance, 2)
    if not balances or balances[0] != high:
        return None
    stakes = []
    for x, before, x_after, after in zip(spins, balances, spins[1:], balances[1:], strict=False):
        stakes.append(stake(level))
        debited = round(before - stake(level), 2)
        if x_after == x:  # no result read: the stake is gone, nothing else moves
            if after != debited:
                return None
            continue
        paid = round(debited + 9 * round(stake(level) / 6, 2), 2)
        if x_after != x + 1 or after not in (debited, paid) or paid == debited:
            return None
        if after == paid:
            if paid >= round(high, 2):
                high, level = round(paid, 2), 1
            else:
                level += 1
    return [*stakes, stake(level)]


def outcome_reason(args, record, spins, balances, max_corner):
    """Why the session stopped, in the words of its stop rules."""
    outcome, balance = record[7], record[6]
    initial = round(args.balance, 2)
    floor = initial - round(args.max_loss, 2)
    if outcome == "Won":
        return f"Won: the balance {balance:.2f} reached the goal ({initial + round(args.goal, 2):.2f})"
    stakes = replay_stakes(args.base_unit, args.balance, spins, balances)
    stake = None if stakes is None else stakes[-1]
    if outcome == "Table Limit":
        per_corner = "" if stake is None else f" {round(stake / 6, 2):.2f}"
        return (f"Table Limit: the next stake per corner{per_corner} would pass the table's corner limit "
                f"{float(max_corner):.2f}")
    next_one = "the first stake" if spins[-1] == 0 and len(spins) == 1 else "the next stake"
    amount = "" if stake is None else f" {stake:.2f}"
    reason = f"{outcome}: {next_one}{amount} would pass the loss limit (floor {floor:.2f})"
    if outcome == "Tied":
        reason += "; no spin was staked" if len(spins) == 1 else ", with the balance back at its start"
    return reason


def shown_path(path):
    """A path as the console shows it: relative to the working folder when it lies below it."""
    try:
        relative = os.path.relpath(path)
    except ValueError:  # on another drive
        return path
    return path if relative.startswith(os.pardir) else relative


def play_session(args, strategy, table, out_dir):
    """One live session on the table, and what it left behind."""
    graphs_before = len(Live_Graph.graphs)
    started = table.clock.time()
    try:
        strategy.Zellmar_V2_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance,
                                     args.goal, args.max_loss, args.number, args.to, args.version,
                                     not args.no_chart)
    except (ValueError, TypeError) as exc:
        raise SessionFailed(f"{type(exc).__name__}: {exc}") from exc
    table_seconds = table.clock.time() - started
    table.finish()  # a bet left standing by a late close is paid before the table is read
    if args.progress and sys.stdout.isatty():
        print()

    record = table.saved_data[-1]
    spins, balances = table.saved_balances[-2:]
    staked = spins[-1]
    print(f"outcome   {outcome_reason(args, record, spins, balances, table.max_corner)}")
    print(f"          {len(table.spins)} spins in {Velotto.format_time(table_seconds)} at the table, "
          f"{staked} of them staked; tracked balance {record[6]:.2f}, table balance {table.balance:.2f}")
    print(f"record    {record}")
    print(f"records   {shown_path(os.path.join(out_dir, 'records.jsonl'))}")
    chart = Live_Graph.graphs[-1].png_path if len(Live_Graph.graphs) > graphs_before else None
    print(f"chart     {shown_path(chart) if chart else '(no chart)'}")
    print(f"e-mail    {shown_path(table.mails[-1])}")
    if table.refusals:
        print(f"refused   {len(table.refusals)} chips, first: {table.refusals[0].what}")


def exact_chance(base_unit, args):
    """The exact chance of the goal with this base unit, beside the estimate of the same sessions."""
    try:
        return f"{100 * zellmar_analysis.exact(base_unit, args.balance, args.goal, args.max_loss).p_goal:.2f} %"
    except ValueError as exc:  # a chain too large to hold
        return f"not worked out ({exc})"


def main(argv=None):
    args = parse_args(argv)
    out_dir = os.path.abspath(args.out)
    strategy = load_strategy(args.plain)
    table = Velotto.configure(
        seed=args.seed, chips=args.chips, max_corner=args.max_corner, start_balance=args.balance,
        out_dir=out_dir, real_time=args.real_time, light_calls=args.light,
        faults={"shut": args.shut, "late_close": args.late_close},
        window=args.window, spin_time=args.spin_time,
        goal_line=round(args.balance, 2) + round(args.goal, 2),
        floor_line=round(args.balance, 2) - round(args.max_loss, 2))
    strategy.Velotto = Velotto
    strategy.Live_Graph = Live_Graph
    if not args.real_time:
        strategy.time = table.clock
        strategy.datetime = clock_datetime(table.clock)
    table.on_settle.append(spin_printer(args.progress))

    print(f"Zellmar V2 on {args.casino} / {args.table} ({args.currency}), seed {args.seed}, "
          f"{'plain rendering' if args.plain else 'native module'} {strategy.__name__}, "
          f"{'real' if args.real_time else 'virtual'} clock")
    print(f"base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
          f"loss limit {args.max_loss}, scan count {args.number}, chips {args.chips}, "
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
        print(f"win chance {percentage} % with base unit {args.base_unit} (an estimate of 1000 sessions, "
              f"{ESTIMATE_MARGIN}); exact {exact_chance(args.base_unit, args)}")
        best, best_percentage = strategy.Zellmar_V2_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss,
            args.username)
        print(f"optimal base unit {best} of {Velotto.get_base_units(args.casino, args.table, args.currency)}:"
              f" {best_percentage} % (an estimate, {ESTIMATE_MARGIN}); exact {exact_chance(best, args)}")
    return table


def run(argv=None):
    """main() as a command: an ordinary event ends with one line and its status, never a traceback."""
    if sys.stdout is None:  # started with its standard output closed
        print(f"play.py: {NO_OUTPUT}", file=sys.stderr)
        return 1
    try:
        main(argv)
        sys.stdout.flush()  # a closed pipe shows here, not in the interpreter's flush at exit
    except KeyboardInterrupt:
        print("play.py: interrupted", file=sys.stderr)
        return 130
    except SessionFailed as exc:
        print(f"play.py: the session ended with {exc}", file=sys.stderr)
        return 1
    except OSError as exc:
        if closed_pipe(exc, sys.stdout):  # quiet, as for any program whose reader went away
            return 141
        failed = output_failed(exc, sys.stdout)
        print(f"play.py: {failed or f'cannot write to {exc.filename}: {exc.strerror}'}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(run())
