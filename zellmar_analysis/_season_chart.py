"""The season's chart: a fan of the bankroll's quantiles by session beside the final law."""

import itertools
import os
from typing import TYPE_CHECKING

from .chart import _matplotlib, chart_format

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from ._season import Season


def save_season_chart(s: "Season", path: str | os.PathLike[str]) -> None:
    chosen = chart_format(path)
    season_figure(s).savefig(path, format=chosen)


def season_figure(s: "Season") -> "Figure":
    _matplotlib()
    from matplotlib.figure import Figure

    rows = s.quantiles_by_session
    n = range(len(rows))
    q = list(zip(*rows, strict=True))  # per level, the bankroll after each session
    fig = Figure(figsize=(9.5, 4.4), dpi=120)
    fan, law = fig.subplots(1, 2, sharey=True, gridspec_kw={"width_ratios": [3, 1]})
    fan.fill_between(n, q[0], q[4], color="#c6dbef", label="5 to 95 %", step="post")
    fan.fill_between(n, q[1], q[3], color="#6baed6", label="25 to 75 %", step="post")
    fan.step(n, q[2], where="post", color="#08519c", label="median")
    for ax in (fan, law):
        ax.axhline(s.bankroll, color="#555555", linestyle="--", linewidth=1)
        ax.axhline(s.max_loss, color="#b2182b", linestyle=":", linewidth=1.2)
    fan.text(len(rows) - 1, s.bankroll, "start ", ha="right", va="bottom", fontsize=8, color="#555555")
    fan.text(len(rows) - 1, s.max_loss, "below this the season ends ", ha="right", va="top", fontsize=8,
             color="#b2182b")
    fan.set_xlabel("sessions played")
    fan.set_ylabel("bankroll")
    fan.set_title(f"Bankroll over {s.sessions:,} sessions (base unit {s.base_unit:g}, goal {s.goal:g}, "
                  f"loss limit {s.max_loss:g})", fontsize=9)
    fan.legend(loc="upper left", fontsize=8)
    # The view holds the fan; the law's far tail beyond it is too thin to see.
    top = 1.15 * max(s.bankroll, *q[4])
    amounts = sorted(s.final_law)
    gaps = [b - a for a, b in itertools.pairwise(amounts)]
    law.barh(amounts, [100 * s.final_law[x] for x in amounts], height=0.9 * min(gaps, default=1.0),
             color="#2a7ab9")
    fan.set_ylim(0, top)
    law.set_xlabel("final bankroll (%)")
    law.set_title(f"ahead {100 * s.p_ahead:.1f} %, ends early {100 * s.p_ends_early:.1f} %", fontsize=9)
    fig.tight_layout()
    return fig
