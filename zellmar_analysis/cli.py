"""Command line: zellmar-analysis {exact,estimate,compare,plan,season} ...

Each subcommand has its own parser, its check of the settings and its run,
bound with set_defaults. A refused setting or an unknown option gives that
subcommand's usage and status 2; a chart that cannot be written one line and
status 1; Ctrl-C one line and status 130; a closed pipe ends quietly.
"""

import argparse
import errno
import json
import math
import os
import sys
import textwrap
from collections.abc import Callable, Mapping, Sequence
from importlib import metadata
from typing import Any, TextIO

from . import _budget, _csv, _exact, _json, _settings
from ._chain import CASINO, ExactResult, exact, rounding_line, sub_cent_rung
from ._compare import NEAR_TIE, Comparison, compare
from ._estimate import Estimate, estimate
from ._plan import Plan, plan
from ._progress import ProgressBar
from ._season import Season, season, season_bankroll
from .chart import chart_format

PROG = "zellmar-analysis"
DISTRIBUTION = "zellmar-v2"
# The demo table's pace: a 15 s betting window, then 10 s of spinning.
SECONDS_PER_SPIN = 25
# Lines of named figures wrap within this width, never inside a text joined by KEEP.
LINE = 110
KEEP = "\N{NO-BREAK SPACE}"
# As a shell reports a program stopped by Ctrl-C (SIGINT) or by a closed pipe (SIGPIPE).
INTERRUPTED = 130
BROKEN_PIPE = 141
# A time at the table is shown in minutes up to two hours, then in hours up to this many.
MOST_HOURS = 1e6
# The options that take a list, and so also the amounts typed after them without --.
LISTS = ("--chips", "--goals", "--max-losses")


class _Refused(Exception):
    """A setting or an option that a subcommand refuses: its usage, status 2."""

    def __init__(self, parser: argparse.ArgumentParser, message: str) -> None:
        super().__init__(message)
        self.parser = parser


class _Failed(Exception):
    """Accepted settings whose work cannot be finished (a chart that cannot be written): status 1."""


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
    try:
        return f"{PROG} {metadata.version(DISTRIBUTION)}"
    except metadata.PackageNotFoundError:
        return f"{PROG} (version unknown: {DISTRIBUTION} is not installed)"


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


# ---- Words and numbers ----------------------------------------------------------

def _g(x: float) -> str:
    return f"{x:g}"


def _pct(p: float, digits: int = 2) -> str:
    """A chance in per cent; one that is neither 0 nor 1 never reads as either."""
    text = f"{100 * p:.{digits}f}"
    step = 10.0 ** -digits
    if p > 0 and float(text) == 0:
        return f"< {step:.{digits}f} %"
    if p < 1 and float(text) == 100:
        return f"> {100 - step:.{digits}f} %"
    return f"{text} %"


def _plural(n: float, word: str, words: str | None = None) -> str:
    return f"{n:,} {word if n == 1 else words or word + 's'}"


def _rows(out: TextIO, rows: Sequence[tuple[str, str]]) -> None:
    """Named figures, each value wrapped within a terminal's width beside its name."""
    width = max(len(k) for k, _ in rows)
    indent = " " * (width + 4)
    for key, value in rows:
        lines = textwrap.wrap(value, max(40, LINE - len(indent)), break_on_hyphens=False) or [""]
        print(f"  {key:<{width}}  {lines[0]}".rstrip().replace(KEEP, " "), file=out)
        for more in lines[1:]:
            print((indent + more).replace(KEEP, " "), file=out)


def _notes(out: TextIO, notes: Sequence[str]) -> None:
    """Notes under a table, each wrapped within a terminal's width."""
    for note in notes:
        print(textwrap.fill(note, LINE, initial_indent="  ", subsequent_indent="    ", break_on_hyphens=False),
              file=out)


def _columns(out: TextIO, header: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    """A table, right-aligned but for a last column "note"."""
    widths = [max(len(h), *(len(r[k]) for r in rows)) for k, h in enumerate(header)]

    def line(cells: Sequence[str]) -> str:
        parts = [c.ljust(w) if header[k] == "note" else c.rjust(w)
                 for k, (c, w) in enumerate(zip(cells, widths, strict=True))]
        return ("  " + "  ".join(parts)).rstrip()

    print(line(header), file=out)
    for r in rows:
        print(line(r), file=out)


def _law(mapping: Mapping[float, float], n: int, key_text: Callable[[float], str], *, by_likelihood: bool) -> str:
    """The n likeliest outcomes, listed by likelihood or in the outcomes' order."""
    items = sorted(mapping.items(), key=lambda kv: -kv[1])[:n]
    if not by_likelihood:
        items.sort()
    shown = ", ".join(f"{key_text(k)}: {_pct(p)}".replace(" ", KEEP) for k, p in items)
    rest = len(mapping) - len(items)
    return shown + (f" (and {rest} more)" if rest > 0 else "")


def _duration(minutes: float) -> str:
    """A time at the table: in minutes up to two hours, then in hours; never inf or a number past reading."""
    if minutes <= 120:
        return f"{minutes:.1f} minutes"
    if minutes / 60 < MOST_HOURS:
        return f"{minutes / 60:.1f} hours"
    return f"more than {MOST_HOURS:,.0f} hours"


def _duration_cell(minutes: float | None) -> str:
    if minutes is None:
        return "-"
    if minutes <= 120:
        return f"{minutes:.1f} min"
    return f"{minutes / 60:.1f} h" if minutes / 60 < MOST_HOURS else f"> {MOST_HOURS:g} h"


def _spins(x: float) -> str:
    return f"{x:.1f}" if x < 1e9 else "more than 1,000,000,000"


def _signed(x: float) -> str:
    return f"{x:+.2f}" if x else "0.00"


def _profit(x: float) -> str:
    return _signed(x) + (" (a loss on average)" if x < 0 else "")


def _scan_words(scan_count: int) -> str:
    if scan_count == 0:
        return "no scan before a series"
    return f"watching for {_plural(scan_count, 'uncovered number')} in a row before each series of bets"


def _title(what: str, base_unit: float | None, initial_balance: float, goal: float, max_loss: float) -> str:
    unit = "" if base_unit is None else f"base unit {_g(base_unit)}, "
    return (f"Zellmar V2 {what}: {unit}balance {_g(initial_balance)}, goal {_g(goal)}, "
            f"loss limit {_g(max_loss)}")


def _dump(doc: Mapping[str, Any], out: TextIO) -> None:
    json.dump(doc, out, indent=2, default=_json.default)
    out.write("\n")


def _show(result: Any, doc: Mapping[str, Any], table: Callable[[Any, argparse.Namespace, TextIO], None],
          a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    """The result as its table or, with --json, as its JSON document; then its chart, if asked for
    (reported beside a JSON document, not in it)."""
    if a.json:
        _dump(doc, out)
    else:
        table(result, a, out)
    chart = getattr(a, "chart", None)
    if chart is not None:
        _save_chart(result, chart, err if a.json else out)
    if getattr(a, "csv", None) is not None:
        _save_csv(result, a.csv, err if a.json else out)
    return 0


def _bar(label: str, a: argparse.Namespace, err: TextIO) -> ProgressBar:
    # JSON is for machines: no bar, even on a terminal.
    return ProgressBar(label, err, enabled=not a.json)


# ---- exact ----------------------------------------------------------------------

def _run_exact(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _folder_of("CSV", a.csv)
    with _bar("exact", a, err) as bar:
        try:
            r = exact(a.base_unit, a.initial_balance, a.goal, a.max_loss, progress=bar, threads=a.threads,
                      balance=a.balance, level=a.level, last_balance=a.last_high, corner_limit=a.corner_limit,
                      memory=a.memory)
        except _budget.ChainTooLarge:
            raise
        except ValueError as exc:
            raise ValueError(f"{exc}; {PROG} estimate plays such a session") from None
    doc = r.to_dict() | {
        "p_loss_limit": r.p_loss_limit, "scan_count": a.scan_count, "seconds_per_spin": a.seconds_per_spin,
        "casino": a.casino, "expected_watched": r.expected_watched(a.scan_count, a.casino),
        "expected_minutes": r.expected_minutes(a.seconds_per_spin, a.scan_count, a.casino)}
    if not r.from_the_start:
        doc["choice"] = _choice(r)
    return _show(r, doc, _print_exact, a, out, err)


def _print_exact(r: ExactResult, a: argparse.Namespace, out: TextIO) -> None:
    print(_title("session", r.base_unit, r.initial_balance, r.goal, r.max_loss), file=out)
    ladder = _exact.ladder(r.base_unit, r.initial_balance, r.goal, r.max_loss, r.corner_limit)
    line = rounding_line(ladder, r.rounding_gain)
    if line is not None:
        _notes(out, [line])
    if not r.from_the_start:
        print(f"  from where it stands: balance {r.balance:.2f} at level {r.level}, last high {r.last_balance:.2f}",
              file=out)
    rows = [(f"chance of reaching the goal (balance {ladder['goal_balance']:.2f})", _pct(r.p_goal)),
            (f"chance of stopping at the loss limit (floor {ladder['floor_balance']:.2f})", _pct(r.p_loss_limit))]
    tied = r.end_reasons["tied"]
    if tied > 0:
        rows.append(("  of it back at the starting balance (\"Tied\")", _pct(tied)))
    if a.corner_limit is not None:
        rows.append((f"chance of stopping at the corner limit of {_g(a.corner_limit)}", _pct(r.p_table_limit)))
    if r.expected_spins == 0:
        stake, corner = _exact.stake(r.base_unit, r.level)
        which = "first" if r.from_the_start else "next"
        if r.p_goal == 1:
            why = "the goal is met from the start" if r.from_the_start else "the goal is met already"
        elif r.p_table_limit == 1:
            why = f"the {which} stake per corner {corner:.2f} is above the corner limit"
        else:
            why = f"the {which} stake {stake:.2f} could take the loss past the loss limit"
        rows.append(("no spin is staked", why))
    watched = r.expected_watched(a.scan_count, a.casino)
    minutes = r.expected_minutes(a.seconds_per_spin, a.scan_count, a.casino)
    rows += [
        ("expected profit" if r.from_the_start else "expected profit from here", _profit(r.expected_profit)),
        ("expected time at the table", f"{_duration(minutes)}: {_spins(watched + r.expected_spins)} spins at "
                                       f"{_g(a.seconds_per_spin)} s each"),
        ("  spins staked", _spins(r.expected_spins)),
        ("  spins watched", f"{_spins(watched)}, {_scan_words(a.scan_count)}"),
        ("highest stake per corner", _law(r.max_corner_stake, a.top, lambda s: f"{s:.2f}" if s else "none",
                                          by_likelihood=False)),
        ("likeliest final balances", _law(r.final_balance, a.top, lambda b: f"{b:.2f}", by_likelihood=True)),
    ]
    if not r.from_the_start:
        c = _choice(r)
        rows += [("stopping now keeps", f"{c['stop_keeps']:.2f}"),
                 ("going on", f"expected {c['go_on_expected']:.2f}, the chance of ending above the current balance "
                              f"{_pct(c['p_above_now'])}, the chance of the goal {_pct(c['p_goal'])}")]
    if a.details:
        rows += [
            ("chance of the goal, unrounded", repr(r.p_goal)),
            ("  as a fraction", _fraction_text(r)),
            ("expected amount staked", f"{r.expected_staked:.2f}"),
            ("expected series of bets", f"{r.expected_series:.3f}"),
            ("highest level", _law(r.max_level, a.top, str, by_likelihood=False)),
            ("probability not followed", f"{r.truncated_mass:.3g} (states below 1e-15 each are dropped)"),
            ("size of the chain", f"{_plural(r.states, 'state')} in {_plural(r.series, 'series', 'series')}"),
        ]
    _rows(out, rows)


def _choice(r: ExactResult) -> dict[str, float]:
    """Stop now or go on, from where the session stands: what stopping keeps, and the law of going on."""
    now = r.balance
    return {"stop_keeps": now, "go_on_expected": now + r.expected_profit,
            "p_above_now": sum(p for b, p in r.final_balance.items() if b > now), "p_goal": r.p_goal}


def _fraction_text(r: ExactResult) -> str:
    f = r.p_goal_fraction
    if f is None:
        return "not worked out: the chain is too large for the rational pass"
    text = _json.fraction_text(f)
    if len(text) <= 60:
        return text
    return f"too long to show: its denominator has {len(_json.integer_text(f.denominator)):,} digits (--json gives it)"


# ---- estimate -------------------------------------------------------------------

def _run_estimate(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    with _bar("estimate", a, err) as bar:
        e = estimate(a.base_unit, a.initial_balance, a.goal, a.max_loss, sessions=a.sessions, seed=a.seed,
                     progress=bar, corner_limit=a.corner_limit)
    ladder = _exact.ladder(e.base_unit, e.initial_balance, e.goal, e.max_loss, e.corner_limit)
    doc = e.to_dict() | {"seconds_per_spin": a.seconds_per_spin,
                         "staked_minutes": e.mean_spins * a.seconds_per_spin / 60,
                         "whole_cent_corners": sub_cent_rung(ladder) is None}
    return _show(e, doc, _print_estimate, a, out, err)


def _print_estimate(e: Estimate, a: argparse.Namespace, out: TextIO) -> None:
    print(_title("estimate", e.base_unit, e.initial_balance, e.goal, e.max_loss), file=out)
    ladder = _exact.ladder(e.base_unit, e.initial_balance, e.goal, e.max_loss, e.corner_limit)
    line = rounding_line(ladder)
    if line is not None:
        _notes(out, [line])
    seed = "a fresh random seed" if e.seed is None else f"seed {e.seed}"
    staked = _duration(e.mean_spins * a.seconds_per_spin / 60)
    rows = [("sessions played", f"{e.sessions:,}, {seed}")]
    if e.corner_limit is not None:
        rows.append(("at a corner limit of", f"{_g(e.corner_limit)}: a session stops before a stake per corner "
                                             "above it"))
    rows += [
        (f"reached the goal (balance {ladder['goal_balance']:.2f})", f"{e.wins:,}"),
        ("chance of reaching the goal", _pct(e.p_goal)),
        ("95 % confidence range", f"{_pct(e.low)} to {_pct(e.high)}"),
        ("staked spins per session", f"{e.mean_spins:.2f} on average: {staked} at {_g(a.seconds_per_spin)} s a "
                                     f"spin, staked spins only ({PROG} exact gives the time at the table)"),
        ("not counted by the estimate", "the chance of the loss limit, the expected profit and the spins watched "
                                        f"before each series: {PROG} exact gives them"),
    ]
    if a.details:
        rows += [("chance of the goal, unrounded", repr(e.p_goal)),
                 ("  range", f"Wilson score interval: {e.low!r} to {e.high!r}")]
    _rows(out, rows)


# ---- compare --------------------------------------------------------------------

def _run_compare(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _folder_of("chart", a.chart)
    _folder_of("CSV", a.csv)
    with _bar("compare", a, err) as bar:
        c = compare(a.chips, a.initial_balance, a.goal, a.max_loss, near_tie=a.near_tie,
                    corner_limit=a.corner_limit, seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count,
                    progress=bar, threads=a.threads, casino=a.casino, memory=a.memory)
    return _show(c, c.to_dict(), _print_comparison, a, out, err)


def _print_comparison(c: Comparison, a: argparse.Namespace, out: TextIO) -> None:
    print(_title("chips", None, c.initial_balance, c.goal, c.max_loss), file=out)

    def pct(p: float | None) -> str:
        return "-" if p is None else _pct(p)

    header = ["chip", "reaches goal", "stops at loss limit"]
    if c.corner_limit is not None:
        header.append("stops at table limit")
    header += ["flat", "ceiling", "profit", "time"]
    if a.details:
        header += ["spins staked", "spins watched", "not followed"]
    header.append("note")
    table = []
    for r in c.rows:
        row = [_g(r.chip), pct(r.p_goal) if r.admissible else "-", pct(r.p_loss_limit)]
        if c.corner_limit is not None:
            row.append(pct(r.p_table_limit))
        row += [pct(r.flat), pct(r.ceiling), "-" if r.expected_profit is None else _signed(r.expected_profit),
                _duration_cell(r.expected_minutes)]
        if a.details:
            row += ["-" if r.expected_spins is None else f"{r.expected_spins:.2f}",
                    "-" if r.expected_watched is None else _spins(r.expected_watched),
                    f"{r.truncated_mass:.2g}" if r.admissible else "-"]
        if not r.admissible:
            note = f"does not fit: {r.reason}"
        elif r.note is not None:
            note = r.note
        elif r.expected_spins == 0 and r.p_table_limit == 1:
            note = "never stakes: its first stake per corner is above the corner limit"
        elif r.expected_spins == 0:
            note = "never stakes: its first stake could pass the loss limit"
        else:
            note = "best" if r.best else "near tie" if r.near_tie else ""
        if r.best and r.admissible and r.expected_spins == 0:
            note = "best; " + note
        row.append(note)
        table.append(row)
    _columns(out, header, table)
    notes = ["flat: the chance of the goal with the first stake on every spin, no progression",
             "ceiling: the most any way of betting with the same expected loss can reach",
             "profit: expected profit per session, below 0 a loss",
             f"time: expected time at the table at {_g(c.seconds_per_spin)} s a spin, {_scan_words(c.scan_count)}"]
    if any(r.near_tie for r in c.rows):
        notes.append(f"near tie: within {100 * c.near_tie_margin:g} points of the best chance, closer than "
                     "1000 simulated sessions can tell apart")
    if not any(r.admissible for r in c.rows):
        notes.append(f"no chip fits: each is above the goal, the balance or the loss limit (the base-unit "
                     f"search would return the first, {_g(c.best_chip)})")
    elif c.best_chip is None:
        notes.append("no best chip: every chip that fits has stakes per corner that are not whole cents")
    else:
        notes.append(f"best chip {_g(c.best_chip)}: {_pct(c.best_p_goal)} chance of reaching the goal")
    _notes(out, notes)


# ---- plan -----------------------------------------------------------------------

def _run_plan(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _folder_of("chart", a.chart)
    _folder_of("CSV", a.csv)
    with _bar("plan", a, err) as bar:
        p = plan(a.initial_balance, a.chips, a.goals, a.max_losses, corner_limit=a.corner_limit,
                 seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count, progress=bar, threads=a.threads,
                 casino=a.casino, memory=a.memory)
    return _show(p, p.to_dict(), _print_plan, a, out, err)


def _print_plan(p: Plan, a: argparse.Namespace, out: TextIO) -> None:
    print(f"Zellmar V2 plan: balance {_g(p.initial_balance)}, chips {' '.join(_g(c) for c in p.chips)}", file=out)
    print("  best chip and its chance of reaching the goal (%), by goal (rows) and loss limit (columns)", file=out)
    entries = {}
    for goal in p.goals:
        for max_loss in p.max_losses:
            b = p.best(goal, max_loss)
            entries[goal, max_loss] = "-" if b is None else f"{_g(b.chip)}: {100 * b.p_goal:.1f}"
    width = max(len(e) for e in entries.values())
    width = max(width, *(len(_g(m)) for m in p.max_losses))
    label = max(len("goal"), *(len(_g(g)) for g in p.goals))
    print(f"  {'goal':>{label}} | " + "  ".join(f"{_g(m):>{width}}" for m in p.max_losses), file=out)
    print(f"  {'-' * label}-+-" + "  ".join("-" * width for _ in p.max_losses), file=out)
    for goal in p.goals:
        print(f"  {_g(goal):>{label}} | " + "  ".join(f"{entries[goal, m]:>{width}}" for m in p.max_losses),
              file=out)
    if "-" in entries.values():
        print("  -: no chip fits there: each is above the goal, the balance or the loss limit", file=out)
    frontier = p.frontier()
    print(f"  frontier: {_plural(len(frontier), 'setting')} that no other beats on both chance and expected profit",
          file=out)
    if not frontier:
        return
    header = ["chip", "goal", "loss limit", "reaches goal", "stops at loss limit"]
    if p.corner_limit is not None:
        header.append("stops at table limit")
    header += ["profit", "time"]
    if a.details:
        header += ["spins staked", "spins watched", "not followed"]
    table = []
    for c in frontier:
        row = [_g(c.chip), _g(c.goal), _g(c.max_loss), _pct(c.p_goal), _pct(c.p_loss_limit)]
        if p.corner_limit is not None:
            row.append(_pct(c.p_table_limit))
        row += [_signed(c.expected_profit), _duration_cell(c.expected_minutes)]
        if a.details:
            row += [f"{c.expected_spins:.2f}", _spins(c.expected_watched), f"{c.truncated_mass:.2g}"]
        table.append(row)
    _columns(out, header, table)
    _notes(out, ["profit: expected profit per session, below 0 a loss",
                 f"time: expected time at the table at {_g(p.seconds_per_spin)} s a spin, "
                 f"{_scan_words(p.scan_count)}"])


# ---- season ---------------------------------------------------------------------

def _run_season(a: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    _folder_of("chart", a.chart)
    _folder_of("CSV", a.csv)
    with _bar("season", a, err) as bar:
        s = season(a.base_unit, a.bankroll, a.goal, a.max_loss, sessions=a.sessions, corner_limit=a.corner_limit,
                   seconds_per_spin=a.seconds_per_spin, scan_count=a.scan_count, casino=a.casino, threads=a.threads,
                   memory=a.memory, progress=bar)
        need = None
        if a.risk is not None:
            need = season_bankroll(a.base_unit, a.goal, a.max_loss, sessions=a.sessions, risk=a.risk,
                                   corner_limit=a.corner_limit, threads=a.threads, memory=a.memory)
    doc = s.to_dict() | {"risk": a.risk, "bankroll_for_risk": need}
    a.bankroll_for_risk = need
    return _show(s, doc, _print_season, a, out, err)


def _print_season(s: Season, a: argparse.Namespace, out: TextIO) -> None:
    print(_title("season", s.base_unit, s.bankroll, s.goal, s.max_loss).replace("balance", "bankroll", 1)
          + f", up to {_plural(s.sessions, 'session')}", file=out)
    change = s.expected_bankroll - s.bankroll
    sign = f" (a loss of {-change:.2f} on average)" if change < 0 else f" ({change:+.2f} on average)"
    q = s.quantiles
    rows = [
        (f"chance of being ahead at the end (above {s.bankroll:.2f})", _pct(s.p_ahead)),
        ("chance that the season ends early", f"{_pct(s.p_ends_early)}: the bankroll falls below the loss "
                                              f"limit {s.max_loss:.2f} before the last session"),
        ("expected sessions played", f"{s.expected_sessions:.1f}"),
        ("expected final bankroll", f"{s.expected_bankroll:.2f}{sign}"),
        ("final bankroll", ", ".join(f"{100 * level:g} %: {q[level]:.2f}".replace(" ", KEEP) for level in q)),
        (f"chance of falling to half the start ({s.bankroll / 2:.2f}) or lower", _pct(s.p_half)),
        ("chance that it is ever at or below", ", ".join(f"{x:.2f}: {_pct(p)}".replace(" ", KEEP)
                                                         for x, p in s.lowest_law.items())),
    ]
    if s.expected_hours is not None:
        rows.append(("expected time at the table", f"{s.expected_hours:.1f} hours at {_g(s.seconds_per_spin)} s a "
                                                   f"spin, {_scan_words(s.scan_count)}"))
    if a.risk is not None:
        rows.append((f"bankroll a risk of {_pct(a.risk)} needs",
                     f"{a.bankroll_for_risk:.2f}: the least whose season ends early with a chance of at most "
                     f"{_pct(a.risk)}"))
    if a.details:
        rows += [("probability not followed", f"{s.truncated_mass:.3g} (bankrolls below 1e-15 each are dropped, "
                                              "and each session's own)"),
                 ("bankrolls held at once", f"{s.support:,} at most")]
    _rows(out, rows)


# ---- Charts ---------------------------------------------------------------------

def _cannot_write(what: str, path: str, reason: str) -> _Failed:
    return _Failed(f"cannot write the {what} to {path}: {reason}")


def _folder_of(what: str, path: str | None) -> None:
    """Refuse, before the work, an output file (the chart, the CSV) whose folder does not exist."""
    if path is None:
        return
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise _cannot_write(what, path, os.strerror(errno.ENOTDIR if os.path.exists(folder) else errno.ENOENT))


def _save_chart(result: Comparison | Plan | Season, path: str, report: TextIO) -> None:
    try:
        result.save_chart(path)
    except OSError as exc:
        raise _cannot_write("chart", path, exc.strerror or str(exc)) from None
    except RuntimeError as exc:  # no matplotlib
        raise _Failed(str(exc)) from None
    print(f"chart written to {path}", file=report)


def _save_csv(result: Any, path: str, report: TextIO) -> None:
    table = {ExactResult: _csv.exact_table, Comparison: _csv.compare_table, Plan: _csv.plan_table,
             Season: _csv.season_table}[type(result)]
    try:
        _csv.write(path, *table(result))
    except OSError as exc:
        raise _cannot_write("CSV", path, exc.strerror or str(exc)) from None
    print(f"CSV written to {path}", file=report)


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
    except _Failed as failed:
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


NO_OUTPUT = "standard output is closed: nothing to write to"


def _to_null(out: TextIO) -> None:
    """Point the stream at the null device, so that the interpreter's own flush at exit finds
    nothing to complain about."""
    try:
        fd = out.fileno()
    except (AttributeError, OSError, ValueError):
        return
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, fd)
    os.close(null)


def closed_pipe(exc: OSError, out: TextIO) -> bool:
    """Whether the error is a write to a pipe whose reader has gone (`| head -1`); if so, the
    stream is pointed at the null device. Windows reports such a write as EINVAL."""
    if not (isinstance(exc, BrokenPipeError) or (sys.platform == "win32" and exc.errno == errno.EINVAL)):
        return False
    _to_null(out)
    return True


def output_failed(exc: OSError, out: TextIO) -> str | None:
    """The line that says why the standard output took no more (a full disk: `> /dev/full`), the
    stream then pointed at the null device; None for an error of a named file, which is not the output's."""
    if exc.filename is not None:
        return None
    _to_null(out)
    return f"cannot write to standard output: {exc.strerror or exc}"
