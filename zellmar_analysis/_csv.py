"""The command line's --csv: a result's main table as RFC 4180 text, one header row naming the units.

Numbers are written as the JSON writes them (the shortest text that reads back as the same
float), so a spreadsheet and a script read the figures of --json."""

import csv
import os
from collections.abc import Iterable, Sequence
from typing import Any

CHANCE = "(0 to 1)"


def exact_table(r: Any) -> tuple[list[str], list[list[Any]]]:
    """The final-balance law of a session."""
    return (["final balance (currency)", f"probability {CHANCE}"],
            [[balance, p] for balance, p in sorted(r.final_balance.items())])


def compare_table(c: Any) -> tuple[list[str], list[list[Any]]]:
    header = ["chip (currency)", "admissible", f"reaches goal {CHANCE}", f"stops at loss limit {CHANCE}",
              f"stops at table limit {CHANCE}", f"flat {CHANCE}", f"ceiling {CHANCE}",
              "expected profit (currency)", "expected spins staked (spins)", "expected spins watched (spins)",
              "expected minutes (minutes)", f"not followed {CHANCE}", "best", "near tie", "reason"]
    rows = [[r.chip, r.admissible, r.p_goal, r.p_loss_limit, r.p_table_limit, r.flat, r.ceiling,
             r.expected_profit, r.expected_spins, r.expected_watched, r.expected_minutes, r.truncated_mass,
             r.best, r.near_tie, r.reason] for r in c.rows]
    return header, rows


def plan_table(p: Any) -> tuple[list[str], list[list[Any]]]:
    header = ["chip (currency)", "goal (currency)", "loss limit (currency)", "admissible", f"reaches goal {CHANCE}",
              f"stops at loss limit {CHANCE}", f"stops at table limit {CHANCE}", "expected profit (currency)",
              "expected spins staked (spins)", "expected spins watched (spins)", "expected minutes (minutes)",
              f"not followed {CHANCE}", "reason"]
    rows = [[c.chip, c.goal, c.max_loss, c.admissible, c.p_goal, c.p_loss_limit, c.p_table_limit,
             c.expected_profit, c.expected_spins, c.expected_watched, c.expected_minutes, c.truncated_mass,
             c.reason] for c in p.cells]
    return header, rows


def season_table(s: Any) -> tuple[list[str], list[list[Any]]]:
    """The final law (rows "final", at the last session) and the quantiles by session (rows "quantile")
    in one table: filter on its first column."""
    header = ["table", "session", f"quantile level {CHANCE}", "bankroll (currency)", f"probability {CHANCE}"]
    rows: list[list[Any]] = [["final", s.sessions, None, bankroll, p] for bankroll, p in s.final_law.items()]
    for n, row in enumerate(s.quantiles_by_session):
        rows += [["quantile", n, level, bankroll, None] for level, bankroll in zip(s.quantiles, row, strict=True)]
    return header, rows


def _cell(value: Any) -> Any:
    # Empty for no figure; yes/no for a flag; floats by repr, as JSON writes them.
    if value is None:
        return ""
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return repr(value)
    return value


def write(path: str | os.PathLike[str], header: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    """Write the table to path; OSError when it cannot be written (nothing half-written is left)."""
    path = os.fspath(path)
    part = f"{path}.part"
    try:
        with open(part, "w", newline="", encoding="utf-8") as f:
            out = csv.writer(f)  # the excel dialect: RFC 4180 with CRLF line ends
            out.writerow(header)
            out.writerows([_cell(v) for v in row] for row in rows)
        os.replace(part, path)
    except BaseException:
        if os.path.exists(part):
            os.remove(part)
        raise
