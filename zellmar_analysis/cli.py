"""Command line: zellmar-analysis {exact,estimate,compare,plan} ... [--json]."""

import argparse
import json
import sys

from ._chain import exact
from ._compare import NEAR_TIE, compare
from ._estimate import estimate
from ._plan import plan
from ._progress import ProgressBar


def _amount(text):
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None


def _pct(p):
    return f"{100 * p:.4f} %"


def _session_args(parser):
    parser.add_argument("base_unit", type=_amount, help="stake per corner at level 1")
    _money_args(parser)


def _money_args(parser):
    parser.add_argument("initial_balance", type=_amount)
    parser.add_argument("goal", type=_amount, help="profit at which the session is won")
    parser.add_argument("max_loss", type=_amount, help="the most the session may lose")
    parser.add_argument("--json", action="store_true", help="print one JSON document instead of a table")


def _parser():
    parser = argparse.ArgumentParser(
        prog="zellmar-analysis",
        description="Exact and simulated chance that a Zellmar V2 session reaches its goal.")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("exact", help="the exact law of one session")
    _session_args(p)
    p.add_argument("--corner-limit", type=_amount, metavar="AMOUNT",
                   help="also show the chance that a live session stops at this table corner limit")
    p.add_argument("--top", type=int, default=8, metavar="N", help="rows shown per distribution (default 8)")

    p = sub.add_parser("estimate", help="a Monte Carlo estimate with the native simulator loop")
    _session_args(p)
    p.add_argument("--sessions", type=int, default=1_000_000, metavar="N")
    p.add_argument("--seed", type=int, default=None,
                   help="seed as random.seed() takes it (default: fresh entropy)")

    p = sub.add_parser("compare", help="the exact chance for each chip as base unit")
    p.add_argument("--chips", type=_amount, nargs="+", required=True, metavar="CHIP")
    _money_args(p)
    p.add_argument("--chart", metavar="PNG", help="write a bar chart of the chances (needs matplotlib)")
    p.add_argument("--near-tie", type=float, default=NEAR_TIE, metavar="P",
                   help=f"flag chips within P of the best (default {NEAR_TIE})")

    p = sub.add_parser("plan", help="the exact chance over chips, goals and loss limits")
    p.add_argument("initial_balance", type=_amount)
    p.add_argument("--chips", type=_amount, nargs="+", required=True, metavar="CHIP")
    p.add_argument("--goals", type=_amount, nargs="+", required=True, metavar="GOAL")
    p.add_argument("--max-losses", type=_amount, nargs="+", required=True, metavar="MAX_LOSS")
    p.add_argument("--corner-limit", type=_amount, metavar="AMOUNT",
                   help="also give the chance that a live session stops at this table corner limit")
    p.add_argument("--seconds-per-spin", type=_amount, metavar="S",
                   help="also give the expected time at the table, at S seconds per staked spin")
    p.add_argument("--json", action="store_true", help="print one JSON document instead of a table")
    p.add_argument("--chart", metavar="PNG",
                   help="write a heat map of the best chance and the frontier (needs matplotlib)")
    return parser


def _rows(out, rows):
    width = max(len(k) for k, _ in rows)
    for key, value in rows:
        print(f"  {key:<{width}}  {value}", file=out)


def _top(mapping, n, key_text):
    items = sorted(mapping.items(), key=lambda kv: -kv[1])[:n]
    shown = ", ".join(f"{key_text(k)}: {100 * p:.2f} %" for k, p in sorted(items))
    rest = len(mapping) - len(items)
    return shown + (f" (+{rest} more)" if rest > 0 else "")


def _print_exact(r, args, out):
    print(f"Zellmar V2 session: base unit {r.base_unit:g}, balance {r.initial_balance:g}, "
          f"goal {r.goal:g}, max loss {r.max_loss:g}", file=out)
    rows = [("chance of the goal", _pct(r.p_goal))]
    if r.p_goal_fraction is not None:
        f = r.p_goal_fraction
        text = str(f) if len(str(f)) <= 60 else f"a fraction of {len(str(f.denominator))}-digit denominator"
        rows.append(("  exactly", text))
    rows += [
        ("truncated mass", f"{r.truncated_mass:.3g}"),
        ("expected spins", f"{r.expected_spins:.3f}"),
        ("expected staked", f"{r.expected_staked:.4f}"),
        ("expected profit", f"{r.expected_profit:.4f}"),
        ("ends", ", ".join(f"{k.replace('_', ' ')} {100 * p:.2f} %" for k, p in r.end_reasons.items())),
        ("highest level", _top(r.max_level, args.top, str)),
        ("largest corner stake", _top(r.max_corner_stake, args.top, lambda s: f"{s:g}")),
        ("likeliest final balances", _top(r.final_balance, args.top, lambda b: f"{b:.2f}")),
        ("states / series", f"{r.states} / {r.series}"),
    ]
    if args.corner_limit is not None:
        rows.append((f"table limit at {args.corner_limit:g}", _pct(r.p_table_limit(args.corner_limit))))
    _rows(out, rows)


def _print_estimate(e, out):
    print(f"Zellmar V2 estimate: base unit {e.base_unit:g}, balance {e.initial_balance:g}, "
          f"goal {e.goal:g}, max loss {e.max_loss:g}", file=out)
    _rows(out, [
        ("sessions", f"{e.sessions}"),
        ("reached the goal", f"{e.wins}"),
        ("chance of the goal", _pct(e.p_goal)),
        ("Wilson 95 % interval", f"{_pct(e.low)} .. {_pct(e.high)}"),
        ("mean spins", f"{e.mean_spins:.3f}"),
        ("seed", "fresh entropy" if e.seed is None else str(e.seed)),
    ])


def _print_comparison(c, out):
    print(f"Zellmar V2 chips: balance {c.initial_balance:g}, goal {c.goal:g}, max loss {c.max_loss:g}",
          file=out)
    header = f"  {'chip':>8}  {'P(goal)':>10}  {'flat':>10}  {'ceiling':>10}  {'E[spins]':>10}  note"
    print(header, file=out)
    for r in c.rows:
        def pct(v):
            return "-" if v is None else f"{100 * v:.3f} %"
        note = "best" if r.best else "near tie" if r.near_tie else "" if r.admissible else "not admissible"
        spins = "-" if r.expected_spins is None else f"{r.expected_spins:.2f}"
        print(f"  {r.chip:>8g}  {pct(r.p_goal):>10}  {pct(r.flat):>10}  {pct(r.ceiling):>10}  {spins:>10}  {note}",
              file=out)
    print(f"  best chip {c.best_chip:g} at {_pct(c.best_p_goal)}; near tie: within "
          f"{100 * c.near_tie_margin:g} points of it", file=out)


def _print_plan(p, out):
    print(f"Zellmar V2 plan: balance {p.initial_balance:g}, chips {' '.join(f'{c:g}' for c in p.chips)}",
          file=out)
    print("  best chip and its chance of the goal (%), by goal (rows) and loss limit (columns)", file=out)
    entries = {}
    for goal in p.goals:
        for max_loss in p.max_losses:
            b = p.best(goal, max_loss)
            entries[goal, max_loss] = "-" if b is None else f"{b.chip:g}: {100 * b.p_goal:.1f}"
    width = max(len(e) for e in entries.values())
    width = max(width, *(len(f"{m:g}") for m in p.max_losses))
    label = max(len("goal"), *(len(f"{g:g}") for g in p.goals))
    print(f"  {'goal':>{label}} | " + "  ".join(f"{m:>{width}g}" for m in p.max_losses), file=out)
    print(f"  {'-' * label}-+-" + "  ".join("-" * width for _ in p.max_losses), file=out)
    for goal in p.goals:
        print(f"  {goal:>{label}g} | " + "  ".join(f"{entries[goal, m]:>{width}}" for m in p.max_losses), file=out)
    frontier = p.frontier()
    print(f"  frontier: {len(frontier)} settings that no other beats on both chance and expected profit",
          file=out)
    columns = [("chip", 8), ("goal", 8), ("max loss", 8), ("P(goal)", 10), ("E[profit]", 10), ("E[spins]", 9)]
    if p.corner_limit is not None:
        columns.append((f"limit {p.corner_limit:g}", 10))
    if p.seconds_per_spin is not None:
        columns.append(("minutes", 8))
    print("  " + "  ".join(f"{name:>{w}}" for name, w in columns), file=out)
    for c in frontier:
        values = [f"{c.chip:g}", f"{c.goal:g}", f"{c.max_loss:g}", f"{100 * c.p_goal:.3f} %",
                  f"{c.expected_profit:.3f}", f"{c.expected_spins:.1f}"]
        if p.corner_limit is not None:
            values.append(f"{100 * c.p_table_limit:.3f} %")
        if p.seconds_per_spin is not None:
            values.append(f"{c.expected_minutes:.1f}")
        print("  " + "  ".join(f"{v:>{w}}" for v, (_, w) in zip(values, columns, strict=True)), file=out)


def main(argv=None, out=None, err=None):
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    args = _parser().parse_args(argv)
    try:
        if args.command == "exact":
            with ProgressBar("exact", err) as bar:
                result = exact(args.base_unit, args.initial_balance, args.goal, args.max_loss, progress=bar)
            doc = result.to_dict()
            if args.corner_limit is not None:
                doc["corner_limit"] = args.corner_limit
                doc["p_table_limit"] = result.p_table_limit(args.corner_limit)
            show = lambda: _print_exact(result, args, out)  # noqa: E731
        elif args.command == "estimate":
            with ProgressBar("estimate", err) as bar:
                result = estimate(args.base_unit, args.initial_balance, args.goal, args.max_loss,
                                  sessions=args.sessions, seed=args.seed, progress=bar)
            doc = result.to_dict()
            show = lambda: _print_estimate(result, out)  # noqa: E731
        elif args.command == "plan":
            with ProgressBar("plan", err) as bar:
                result = plan(args.initial_balance, args.chips, args.goals, args.max_losses,
                              corner_limit=args.corner_limit, seconds_per_spin=args.seconds_per_spin,
                              progress=bar)
            if args.chart:
                result.save_chart(args.chart)
            doc = result.to_dict()
            show = lambda: _print_plan(result, out)  # noqa: E731
        else:
            with ProgressBar("compare", err) as bar:
                result = compare(args.chips, args.initial_balance, args.goal, args.max_loss,
                                 near_tie=args.near_tie, progress=bar)
            if args.chart:
                result.save_chart(args.chart)
            doc = result.to_dict()
            show = lambda: _print_comparison(result, out)  # noqa: E731
    except (ValueError, RuntimeError) as exc:
        print(f"zellmar-analysis: error: {exc}", file=err)
        return 2
    if args.json:
        json.dump(doc, out, indent=2)
        out.write("\n")
    else:
        show()
    return 0
