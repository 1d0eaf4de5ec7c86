"""The command line's reports: each result as its text table and as its JSON document.

The text is for a player: named figures and columns wrapped within a terminal's
width, with the notes that say what a column means. The JSON document is the
result's own plain form with the figures the table adds at the command line's
settings (scan count, seconds per spin, casino).
"""

import json
import textwrap
from argparse import Namespace
from collections.abc import Callable, Mapping, Sequence
from typing import Any, TextIO

from . import _exact, _json
from ._chain import ExactResult, rounding_line, sub_cent_rung
from ._compare import ChipRow, Comparison
from ._estimate import Estimate
from ._plan import Plan, PlanCell
from ._season import Season

# The command's name, as its reports and messages write it.
PROG = "zellmar-analysis"
# Lines of named figures wrap within this width, never inside a text joined by KEEP.
LINE = 110
KEEP = "\N{NO-BREAK SPACE}"
# A time at the table is shown in minutes up to two hours, then in hours up to this many.
MOST_HOURS = 1e6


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


# ---- The JSON documents ---------------------------------------------------------

def dump(doc: Mapping[str, Any], out: TextIO) -> None:
    """A result's JSON document, indented, one line at its end."""
    json.dump(doc, out, indent=2, default=_json.default)
    out.write("\n")


def exact_doc(r: ExactResult, a: Namespace) -> dict[str, Any]:
    doc = r.to_dict() | {
        "p_loss_limit": r.p_loss_limit, "scan_count": a.scan_count, "seconds_per_spin": a.seconds_per_spin,
        "casino": a.casino, "expected_watched": r.expected_watched(a.scan_count, a.casino),
        "expected_minutes": r.expected_minutes(a.seconds_per_spin, a.scan_count, a.casino)}
    if not r.from_the_start:
        doc["choice"] = _choice(r)
    return doc


def estimate_doc(e: Estimate, a: Namespace) -> dict[str, Any]:
    ladder = _exact.ladder(e.base_unit, e.initial_balance, e.goal, e.max_loss, e.corner_limit)
    return e.to_dict() | {"seconds_per_spin": a.seconds_per_spin,
                          "staked_minutes": e.mean_spins * a.seconds_per_spin / 60,
                          "whole_cent_corners": sub_cent_rung(ladder) is None}


def season_doc(s: Season, a: Namespace) -> dict[str, Any]:
    return s.to_dict() | {"risk": a.risk, "bankroll_for_risk": a.bankroll_for_risk}


# ---- exact ----------------------------------------------------------------------

def print_exact(r: ExactResult, a: Namespace, out: TextIO) -> None:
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

def print_estimate(e: Estimate, a: Namespace, out: TextIO) -> None:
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


# ---- compare and plan -----------------------------------------------------------
# A chip's row, in the comparison and on the plan's frontier alike: the chances of its stops, then its profit,
# its time at the table and, with --details, its spins and the mass not followed. A chip passed over shows "-".

def _share(p: float | None) -> str:
    return "-" if p is None else _pct(p)


def _stops_header(corner_limit: float | None) -> list[str]:
    return ["stops at loss limit"] + ([] if corner_limit is None else ["stops at table limit"])


def _stops(row: ChipRow | PlanCell, corner_limit: float | None) -> list[str]:
    return [_share(row.p_loss_limit)] + ([] if corner_limit is None else [_share(row.p_table_limit)])


def _figures_header(details: bool) -> list[str]:
    return ["profit", "time"] + (["spins staked", "spins watched", "not followed"] if details else [])


def _figures(row: ChipRow | PlanCell, details: bool) -> list[str]:
    cells = ["-" if row.expected_profit is None else _signed(row.expected_profit),
             _duration_cell(row.expected_minutes)]
    if details:
        cells += ["-" if row.expected_spins is None else f"{row.expected_spins:.2f}",
                  "-" if row.expected_watched is None else _spins(row.expected_watched),
                  f"{row.truncated_mass:.2g}" if row.admissible else "-"]
    return cells


def _figures_notes(seconds_per_spin: float | None, scan_count: int) -> list[str]:
    return ["profit: expected profit per session, below 0 a loss",
            f"time: expected time at the table at {_g(seconds_per_spin)} s a spin, {_scan_words(scan_count)}"]


def _chip_note(r: ChipRow) -> str:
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
    return note


def print_comparison(c: Comparison, a: Namespace, out: TextIO) -> None:
    print(_title("chips", None, c.initial_balance, c.goal, c.max_loss), file=out)
    header = ["chip", "reaches goal", *_stops_header(c.corner_limit), "flat", "ceiling",
              *_figures_header(a.details), "note"]
    table = [[_g(r.chip), _share(r.p_goal) if r.admissible else "-", *_stops(r, c.corner_limit), _share(r.flat),
              _share(r.ceiling), *_figures(r, a.details), _chip_note(r)] for r in c.rows]
    _columns(out, header, table)
    notes = ["flat: the chance of the goal with the first stake on every spin, no progression",
             "ceiling: the most any way of betting with the same expected loss can reach",
             *_figures_notes(c.seconds_per_spin, c.scan_count)]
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


def print_plan(p: Plan, a: Namespace, out: TextIO) -> None:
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
    header = ["chip", "goal", "loss limit", "reaches goal", *_stops_header(p.corner_limit),
              *_figures_header(a.details)]
    table = [[_g(c.chip), _g(c.goal), _g(c.max_loss), _pct(c.p_goal), *_stops(c, p.corner_limit),
              *_figures(c, a.details)] for c in frontier]
    _columns(out, header, table)
    _notes(out, _figures_notes(p.seconds_per_spin, p.scan_count))


# ---- season ---------------------------------------------------------------------

def print_season(s: Season, a: Namespace, out: TextIO) -> None:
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
