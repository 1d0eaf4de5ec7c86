"""Command line: zellmar-analysis {exact,estimate,compare,plan,season} ...

Each subcommand has its own parser, its check of the settings and its run,
bound with set_defaults. A refused setting or an unknown option gives that
subcommand's usage and status 2; a chart that cannot be written one line and
status 1; Ctrl-C one line and status 130; a closed pipe ends quietly.
"""

import argparse
import math
import sys
from collections.abc import Callable, Sequence
from typing import Any, TextIO

from . import _budget, _outputs, _report, _settings
from ._chain import CASINO, exact
from ._compare import NEAR_TIE, compare
from ._estimate import estimate
from ._outputs import NO_OUTPUT, closed_pipe, output_failed
from ._plan import plan
from ._progress import ProgressBar
from ._report import PROG
from ._season import season, season_bankroll
from ._version import DISTRIBUTION, VERSION
from .chart import chart_format

# The demo table's pace: a 15 s betting window, then 10 s of spinning.
SECONDS_PER_SPIN = 25
# As a shell reports a program stopped by Ctrl-C (SIGINT) or by a closed pipe (SIGPIPE).
INTERRUPTED = 130
BROKEN_PIPE = 141
# The options that take a list, and so also the amounts typed after them without --.
LISTS = ("--chips", "--goals", "--max-losses")


class _Refused(Exception):
    """A setting or an option that a subcommand refuses: its usage, status 2."""

    def __init__(self, parser: argparse.ArgumentParser, message: str) -> None:
        super().__init__(message)
        self.parser = parser


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        raise _Refused(self, message)


class _Help(argparse.HelpFormatter):
    """Each option's help ends with its default, unless it says its default itself."""

    def _get_help_string(self, action: argparse.Action) -> str:
        text = action.help or ""
        if action.option_strings and "default" not in text and action.default not in (None, False, argparse.SUPPRESS):
            text += " (default: %(default)s)"
        return text


# ---- Values as typed ----------------------------------------------------------

def _amount(text: str) -> float:
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None


def _whole(text: str) -> int:
    """A whole number, also written as 1e6."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if value.is_integer():
        return int(value)
    raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")


def _chart_path(text: str) -> str:
    try:
        chart_format(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None
    return text


# ---- The parsers ----------------------------------------------------------------

def _version() -> str:
    if VERSION is None:
        return f"{PROG} (version unknown: {DISTRIBUTION} is not installed)"
    return f"{PROG} {VERSION}"


def _command(sub: Any, name: str, summary: str, description: str, check: Callable[[argparse.Namespace], None],
             run: Callable[[argparse.Namespace, TextIO, TextIO], int]) -> argparse.ArgumentParser:
    p = sub.add_parser(name, help=summary, description=description, formatter_class=_Help)
    p.set_defaults(parser=p, check=check, run=run)
    return p


def _base_unit(p: argparse.ArgumentParser) -> None:
    p.add_argument("base_unit", type=_amount, help="the stake per corner at the first level")


def _balance(p: argparse.ArgumentParser) -> None:
    p.add_argument("initial_balance", type=_amount, help="the balance the session starts with")


def _goal_and_loss(p: argparse.ArgumentParser) -> None:
    p.add_argument("goal", type=_amount, help="the profit at which the session is won")
    p.add_argument("max_loss", type=_amount,
                   help="the loss limit: a stake is laid only while losing it keeps the loss within this")


def _chips(p: argparse.ArgumentParser) -> None:
    p.add_argument("--chips", type=_amount, nargs="+", required=True, metavar="CHIP",
                   help="the chips to try as base unit, in the order the base-unit search tries them")


def _corner_limit(p: argparse.ArgumentParser) -> None:
    p.add_argument("--corner-limit", type=_amount, metavar="AMOUNT",
                   help="the table's most per corner: a session stops before a stake per corner above it, "
                        "and every figure is that table's (default: a table without a limit)")


def _time(p: argparse.ArgumentParser, *, scan: bool = True) -> None:
    p.add_argument("--seconds-per-spin", type=_amount, default=SECONDS_PER_SPIN, metavar="S",
                   help="seconds from one spin to the next at the table, for the time at the table")
    if scan:
        p.add_argument("--scan-count", type=_whole, default=_settings.SCAN_COUNT, metavar="N",
                       help="uncovered numbers in a row the live session watches for before each series "
                            "of bets, as its scan count; 0 for no scan")
        p.add_argument("--casino", default=CASINO, metavar="NAME",
                       help="the table's casino, for the time at the table: on \"Stake_us\" the session's "
                            "first scan reads one number of the board, elsewhere scan-count numbers")


def _threads(p: argparse.ArgumentParser) -> None:
    p.add_argument("--threads", type=_whole, metavar="N",
                   help="native threads for the exact chain; the figures are the same for any number "
                        "(default: every core)")


def _memory_size(text: str) -> float:
    try:
        return _budget.parse_size(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def _memory(p: argparse.ArgumentParser) -> None:
    p.add_argument("--memory", type=_memory_size, metavar="SIZE",
                   help="the memory the exact chain may take, as 8G, 500M or bytes; a chain forecast to need more "
                        "is refused before it starts (default: half of this machine's physical memory)")


def _state(p: argparse.ArgumentParser) -> None:
    g = p.add_argument_group("from where a session stands",
                             "The chance from a session under way, about to stake its next spin.")
    g.add_argument("--balance", type=_amount, metavar="AMOUNT", help="its balance now (default: the initial balance)")
    g.add_argument("--level", type=_whole, default=1, metavar="N",
                   help="its level now: the stake per corner is N base units")
    g.add_argument("--last-high", type=_amount, metavar="AMOUNT",
                   help="its last recorded high, where the level went back to 1 (default: the initial balance)")


def _output(p: argparse.ArgumentParser, details: str) -> None:
    p.add_argument("--details", action="store_true", help=f"also show the precision figures: {details}")
    p.add_argument("--json", action="store_true",
                   help="print every figure as one JSON document instead of the table (no progress bar)")


def _chart(p: argparse.ArgumentParser, what: str) -> None:
    p.add_argument("--chart", type=_chart_path, metavar="PATH",
                   help=f"also write {what} to PATH, as .png, .svg or .pdf by its extension (needs matplotlib; "
                        "default: no chart)")


def _csv_option(p: argparse.ArgumentParser, what: str) -> None:
    p.add_argument("--csv", metavar="PATH",
                   help=f"also write {what} to PATH as CSV, one header row naming the units (default: no CSV)")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, formatter_class=_Help,
                     description="Exact and simulated chance that a Zellmar V2 session reaches its goal, "
                                 "and what else a player can expect of it.")
    parser.add_argument("--version", action="version", version=_version())
    sub = parser.add_subparsers(title="commands", dest="command", required=True, metavar="COMMAND")

    p = _command(sub, "exact", "the exact figures of one session",
                 "The exact law of one session: chance of the goal and of the loss limit, expected profit, "
                 "time at the table, highest stake and final balance.", _check_exact, _run_exact)
    _base_unit(p)
    _balance(p)
    _goal_and_loss(p)
    _corner_limit(p)
    _time(p)
    p.add_argument("--top", type=_whole, default=8, metavar="N", help="rows shown per distribution")
    _threads(p)
    _memory(p)
    _state(p)
    _output(p, "the unrounded chance and its exact fraction, the amount staked, the highest level, the probability "
            "not followed, the size of the chain")
    _csv_option(p, "the law of the final balance")

    p = _command(sub, "estimate", "a simulated estimate of one session's chance",
                 "Plays the simulator's sessions natively and counts those that reach the goal.",
                 _check_estimate, _run_estimate)
    _base_unit(p)
    _balance(p)
    _goal_and_loss(p)
    p.add_argument("--sessions", type=_whole, default=1_000_000, metavar="N",
                   help=f"sessions to play, at most {_settings.MOST_SESSIONS:,}")
    p.add_argument("--seed", type=int, metavar="N",
                   help="seed, as random.seed() takes it: the same seed plays the same sessions "
                        "(default: fresh entropy)")
    _corner_limit(p)
    _time(p, scan=False)
    _output(p, "the unrounded chance and range")

    p = _command(sub, "compare", "the exact figures of each chip as base unit",
                 "The exact chance of the goal with each chip as base unit, beside flat betting and the "
                 "ceiling; put -- before the amounts after --chips.", _check_compare, _run_compare)
    _chips(p)
    _balance(p)
    _goal_and_loss(p)
    p.add_argument("--near-tie", type=_amount, default=NEAR_TIE, metavar="P",
                   help="flag chips whose chance is within P (a fraction: 0.005 is half a point) of the best")
    _corner_limit(p)
    _time(p)
    _chart(p, "a bar chart of the chances")
    _threads(p)
    _memory(p)
    _output(p, "the spins staked and watched, the probability not followed")
    _csv_option(p, "one row per chip")

    p = _command(sub, "plan", "the exact figures over chips, goals and loss limits",
                 "The best chip for every goal and loss limit, and the settings no other beats on both "
                 "chance and expected profit.", _check_plan, _run_plan)
    _balance(p)
    _chips(p)
    p.add_argument("--goals", type=_amount, nargs="+", required=True, metavar="GOAL",
                   help="the goals (profits at which a session is won) to weigh")
    p.add_argument("--max-losses", type=_amount, nargs="+", required=True, metavar="MAX_LOSS",
                   help="the loss limits to weigh")
    _corner_limit(p)
    _time(p)
    _chart(p, "a heat map of the best chance and the frontier")
    _threads(p)
    _memory(p)
    _output(p, "the spins staked and watched, the probability not followed")
    _csv_option(p, "one row per chip, goal and loss limit")

    p = _command(sub, "season", "the exact law of a bankroll over many sessions",
                 "Up to N sessions in a row, each from the whole bankroll, until the bankroll no longer covers "
                 "the loss limit: the chance of being ahead, of ending early, the final and the lowest bankroll.",
                 _check_season, _run_season)
    _base_unit(p)
    p.add_argument("bankroll", type=_amount, help="the bankroll the season starts with")
    _goal_and_loss(p)
    p.add_argument("--sessions", type=_whole, required=True, metavar="N",
                   help=f"sessions to play at most, up to {_settings.MOST_SEASON_SESSIONS:,}")
    p.add_argument("--risk", type=_amount, metavar="R",
                   help="also give the least bankroll whose chance of ending early is at most R (0.05 is 5 %%)")
    _corner_limit(p)
    _time(p)
    _chart(p, "the bankroll's quantiles by session beside the final law")
    _threads(p)
    _memory(p)
    _output(p, "the probability not followed, the bankrolls the walk held")
    _csv_option(p, "the final law and the quantiles by session")
    return parser


# ---- The checks, with the names the command line shows ------------------------

def _check_money(a: argparse.Namespace) -> None:
    _settings.balance(a.initial_balance)
    _settings.distance(a.max_loss, "max_loss")
    _settings.distance(a.goal, "goal")
    _settings.loss_within_balance(a.max_loss, a.initial_balance)
    _settings.seconds_per_spin(a.seconds_per_spin, "--seconds-per-spin")


def _check_table(a: argparse.Namespace) -> None:
    _settings.corner_limit(a.corner_limit, "--corner-limit")
    _settings.scan_count(a.scan_count, "--scan-count")
    _settings.casino(a.casino, "--casino")
    _settings.threads(a.threads, "--threads")
    _settings.memory(a.memory, "--memory")


def _check_exact(a: argparse.Namespace) -> None:
    _settings.base_unit(a.base_unit)
    _check_money(a)
    _check_table(a)
    _settings.rows(a.top, "--top")
    _settings.state(a.initial_balance, a.balance, a.level, a.last_high, names=("--balance", "--level", "--last-high"))


def _check_estimate(a: argparse.Namespace) -> None:
    _settings.base_unit(a.base_unit)
    _check_money(a)
    _settings.sessions(a.sessions, "--sessions")
    _settings.corner_limit(a.corner_limit, "--corner-limit")


def _check_compare(a: argparse.Namespace) -> None:
    _settings.chips(a.chips, "--chips")
    _check_money(a)
    _settings.share(a.near_tie, "--near-tie")
    _check_table(a)


def _check_plan(a: argparse.Namespace) -> None:
    _settings.balance(a.initial_balance)
    _settings.chips(a.chips, "--chips")
    _settings.distances(a.goals, "goal")
    for max_loss in _settings.distances(a.max_losses, "max_loss"):
        _settings.loss_within_balance(max_loss, a.initial_balance)
    _settings.seconds_per_spin(a.seconds_per_spin, "--seconds-per-spin")
    _check_table(a)


def _check_season(a: argparse.Namespace) -> None:
    _settings.base_unit(a.base_unit)
    _settings.balance(a.bankroll, "bankroll")
    _settings.distance(a.max_loss, "max_loss")
    _settings.distance(a.goal, "goal")
    _settings.funds_a_session(a.bankroll, a.max_loss)
    _settings.season_sessions(a.sessions, "--sessions")
    if a.risk is not None:
        _settings.risk(a.risk, "--risk")
    _settings.seconds_per_spin(a.seconds_per_spin, "--seconds-per-spin")
    _check_table(a)


def _bar(label: str, a: argparse.Namespace, err: TextIO) -> ProgressBar:
    # JSON is for machines: no bar, even on a terminal.
    return ProgressBar(label, err, enabled=not a.json)


# ---- The runs: each command's work, then its report -----------------------------

def _run_exact(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _outputs.folder_of("CSV", a.csv)
    with _bar("exact", a, err) as bar:
        try:
            r = exact(a.base_unit, a.initial_balance, a.goal, a.max_loss, progress=bar, threads=a.threads,
                      balance=a.balance, level=a.level, last_balance=a.last_high, corner_limit=a.corner_limit,
                      memory=a.memory)
        except _budget.ChainTooLarge:
            raise
        except ValueError as exc:
            raise ValueError(f"{exc}; {PROG} estimate plays such a session") from None
    return _outputs.show(r, _report.exact_doc(r, a), _report.print_exact, a, out, err)


def _run_estimate(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    with _bar("estimate", a, err) as bar:
        e = estimate(a.base_unit, a.initial_balance, a.goal, a.max_loss, sessions=a.sessions, seed=a.seed,
                     progress=bar, corner_limit=a.corner_limit)
    return _outputs.show(e, _report.estimate_doc(e, a), _report.print_estimate, a, out, err)


def _run_compare(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _outputs.folder_of("chart", a.chart)
    _outputs.folder_of("CSV", a.csv)
    with _bar("compare", a, err) as bar:
        c = compare(a.chips, a.initial_balance, a.goal, a.max_loss, near_tie=a.near_tie,
                    corner_limit=a.corner_limit, seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count,
                    progress=bar, threads=a.threads, casino=a.casino, memory=a.memory)
    return _outputs.show(c, c.to_dict(), _report.print_comparison, a, out, err)


def _run_plan(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _outputs.folder_of("chart", a.chart)
    _outputs.folder_of("CSV", a.csv)
    with _bar("plan", a, err) as bar:
        p = plan(a.initial_balance, a.chips, a.goals, a.max_losses, corner_limit=a.corner_limit,
                 seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count, progress=bar, threads=a.threads,
                 casino=a.casino, memory=a.memory)
    return _outputs.show(p, p.to_dict(), _report.print_plan, a, out, err)


def _run_season(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _outputs.folder_of("chart", a.chart)
    _outputs.folder_of("CSV", a.csv)
    with _bar("season", a, err) as bar:
        s = season(a.base_unit, a.bankroll, a.goal, a.max_loss, sessions=a.sessions, corner_limit=a.corner_limit,
                   seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count, casino=a.casino, threads=a.threads,
                   memory=a.memory, progress=bar)
        need = None
        if a.risk is not None:
            need = season_bankroll(a.base_unit, a.goal, a.max_loss, sessions=a.sessions, risk=a.risk,
                                   corner_limit=a.corner_limit, threads=a.threads, memory=a.memory)
    a.bankroll_for_risk = need
    return _outputs.show(s, _report.season_doc(s, a), _report.print_season, a, out, err)


# ---- Entry ----------------------------------------------------------------------

def main(argv: Sequence[str] | None = None, out: TextIO | None = None, err: TextIO | None = None) -> int:
    """Run one command; returns the exit status."""
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    if out is None:  # started with its standard output closed: the interpreter has none
        print(f"{PROG}: {NO_OUTPUT}", file=err)
        return 1
    try:
        return _main(argv, out, err)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=err)
        return INTERRUPTED
    except OSError as exc:
        if closed_pipe(exc, out):
            return BROKEN_PIPE
        failed = output_failed(exc, out)
        if failed is None:
            raise
        print(f"{PROG}: {failed}", file=err)
        return 1


def _main(argv: Sequence[str] | None, out: TextIO, err: TextIO) -> int:
    parser = _parser()
    try:
        # Known arguments first, so that an unknown option is refused by its subcommand's parser.
        args, unknown = parser.parse_known_args(argv)
        if unknown:
            args.parser.error(f"unrecognized arguments: {' '.join(unknown)}")
        try:
            args.check(args)
        except (TypeError, ValueError) as exc:
            args.parser.error(str(exc))
        try:
            status = args.run(args, out, err)
        except ValueError as exc:  # settings the chain refuses: too many levels or balances to hold
            args.parser.error(str(exc))
    except _Refused as refused:
        refused.parser.print_usage(err)
        print(f"{refused.parser.prog}: error: {refused}{_swallowed(argv, str(refused))}", file=err)
        return 2
    except _outputs.Failed as failed:
        print(f"{PROG}: {failed}", file=err)
        return 1
    out.flush()
    return status


def _swallowed(argv: Sequence[str] | None, message: str) -> str:
    """For amounts missing after a list option: that the list took them, and how to end it."""
    words = list(sys.argv[1:] if argv is None else argv)
    if not message.startswith("the following arguments are required") or "--" in words:
        return ""
    given = [w for w in words if w in LISTS]
    if not given:
        return ""
    amounts = "100" if words and words[0] == "plan" else "100 10 50"
    return (f"; a list ({', '.join(dict.fromkeys(given))}) takes every value after it, the amounts too: "
            f"end the list with -- (as in {given[0]} 1 2 -- {amounts})")
