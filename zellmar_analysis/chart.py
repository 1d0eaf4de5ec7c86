"""The compare() and plan() charts. matplotlib is optional (the "analysis"
extra) and imported only here, with the Agg backend, so no display is needed."""

import os
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from ._compare import Comparison
    from ._plan import Plan

# The chart's format is its path's extension; matplotlib would take any other
# extension for its default format and write a PNG under that name.
CHART_FORMATS = ("png", "svg", "pdf")


def chart_format(path: str | os.PathLike[str]) -> str:
    """The format of a chart written to path, from its extension; ValueError for any other."""
    extension = os.path.splitext(os.fspath(path))[1].lower()
    if extension.lstrip(".") not in CHART_FORMATS:
        raise ValueError(f"chart {os.fspath(path)}: the format comes from the extension, "
                         f"which must be .png, .svg or .pdf, not {extension or 'none'}")
    return extension.lstrip(".")


# Bars of chips whose stakes per corner are not whole cents.
SUB_CENT_KEY = "not whole cents: valued by the simulator's\nrounding, which no table pays; never best"


def _chip_label(chip: float) -> str:
    return f"{chip:g}"


def _matplotlib() -> None:
    try:
        import matplotlib
    except ImportError as exc:
        raise RuntimeError("the chart needs matplotlib: pip install 'zellmar-v2[analysis]'") from exc
    matplotlib.use("Agg", force=False)


def save_comparison_chart(comparison: "Comparison", path: str | os.PathLike[str]) -> None:
    chosen = chart_format(path)
    comparison_figure(comparison).savefig(path, format=chosen)


def comparison_figure(comparison: "Comparison") -> "Figure":
    _matplotlib()
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    rows = comparison.rows
    labels = [_chip_label(r.chip) for r in rows]
    x = range(len(rows))
    fig = Figure(figsize=(max(5.0, 1.1 * len(rows) + 2), 4.2), dpi=120)
    ax = fig.subplots()
    colours = ["#2a7ab9" if r.best else "#8fb8d8" if r.admissible else "#d0d0d0" for r in rows]
    bars = ax.bar(x, [100 * r.p_goal for r in rows], color=colours, edgecolor="#1f4e79", width=0.6)
    for bar, r in zip(bars, rows, strict=True):
        if r.near_tie:
            bar.set_hatch("//")
        if r.whole_cent_corners is False:
            bar.set_hatch("xx")
        text = f"{100 * r.p_goal:.2f}" if r.admissible else "no fit"
        # Inside the bar's top where there is room: the ceiling marks sit just above.
        inside = bar.get_height() > 10
        ax.annotate(text, (bar.get_x() + bar.get_width() / 2, bar.get_height()), ha="center",
                    va="top" if inside else "bottom", fontsize=8, xytext=(0, -3 if inside else 2),
                    textcoords="offset points", color="white" if inside else "black", zorder=5,
                    bbox=dict(boxstyle="round,pad=0.15", fc="#1f4e79", ec="none") if inside else None)
    flat = [(i, 100 * r.flat) for i, r in enumerate(rows) if r.flat is not None]
    ceiling = [(i, 100 * r.ceiling) for i, r in enumerate(rows) if r.ceiling is not None]
    if flat:
        ax.plot(*zip(*flat, strict=True), "o", color="#c0392b", markersize=5, zorder=4, label="flat: no progression")
    if ceiling:
        ax.plot(*zip(*ceiling, strict=True), "_", color="black", markersize=22, markeredgewidth=2,
                label="ceiling: the most any betting\nwith this expected loss reaches")
    ax.set_xticks(list(x), labels)
    ax.set_xlabel("base unit (chip)")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_ylim(0, 100)
    table = "" if comparison.corner_limit is None else f", corner limit {comparison.corner_limit:g}"
    ax.set_title(f"Zellmar V2: balance {comparison.initial_balance:g}, goal {comparison.goal:g}, "
                 f"loss limit {comparison.max_loss:g}{table}", fontsize=10)
    handles = [Patch(color="#2a7ab9", label="best")]
    if any(r.near_tie for r in rows):
        handles.append(Patch(facecolor="#8fb8d8", hatch="//",
                             label=f"near tie: within {100 * comparison.near_tie_margin:g} points of the best"))
    if any(r.whole_cent_corners is False for r in rows):
        handles.append(Patch(facecolor="#8fb8d8", hatch="xx", label=SUB_CENT_KEY))
    handles += [h for h in ax.get_legend_handles_labels()[0] if isinstance(h, Line2D)]
    ax.legend(handles=handles, loc="upper left", fontsize=8, ncols=2)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    return fig


def _whole_percent(p: float) -> str:
    # A chance that rounds to 0 % but is not 0 must not read as none.
    return "<1%" if 0 < p < 0.005 else f"{100 * p:.0f}%"


def save_plan_chart(plan: "Plan", path: str | os.PathLike[str]) -> None:
    chosen = chart_format(path)
    plan_figure(plan).savefig(path, format=chosen)


def plan_figure(plan: "Plan") -> "Figure":
    """The best chance per goal and loss limit as a heat map with the best chip in each cell, and
    beside it the frontier as chance against expected profit, over every setting that stakes."""
    _matplotlib()
    import matplotlib
    from matplotlib.figure import Figure

    goals, losses = list(plan.goals), list(plan.max_losses)
    best = [[plan.best(g, m) for m in losses] for g in goals]
    chances = [[float("nan") if b is None else 100 * b.p_goal for b in row] for row in best]

    fig = Figure(figsize=(max(11.0, 0.75 * len(losses) + 7.5), max(5.0, 0.45 * len(goals) + 2.2)), dpi=120)
    heat, front = fig.subplots(1, 2, gridspec_kw={"width_ratios": [max(len(losses), 4), 6]})
    colours = matplotlib.colormaps["YlGnBu"].with_extremes(bad="#e0e0e0")
    image = heat.imshow(chances, cmap=colours, vmin=0, vmax=100, origin="lower", aspect="auto")
    for i, row in enumerate(best):
        for j, b in enumerate(row):
            dark = b is not None and b.p_goal > 0.55
            colour = "white" if dark else "black"
            if b is None:
                heat.text(j, i, "no chip\nfits", ha="center", va="center", fontsize=6.5, color="#707070")
                continue
            heat.text(j, i + 0.12, _chip_label(b.chip), ha="center", va="center", fontsize=9,
                      fontweight="bold", color=colour)
            heat.text(j, i - 0.22, _whole_percent(b.p_goal), ha="center", va="center", fontsize=6.5,
                      color=colour)
    heat.set_xticks(range(len(losses)), [f"{m:g}" for m in losses])
    heat.set_yticks(range(len(goals)), [f"{g:g}" for g in goals])
    heat.set_xlabel("loss limit (max loss)")
    heat.set_ylabel("goal (profit target)")
    heat.set_title("Best chip for each goal and loss limit,\nand its chance of reaching the goal", fontsize=10)
    bar = fig.colorbar(image, ax=heat, fraction=0.046, pad=0.03)
    bar.set_label("chance of the goal with the best chip (%)")

    playing = [c for c in plan.cells if c.admissible and c.expected_spins > 0]
    frontier = plan.frontier()
    xlabel = "expected profit per session (a loss below 0)"
    if frontier:
        # Zoomed on the frontier: the settings further left only cost more.
        low, high = min(c.expected_profit for c in frontier), max(c.expected_profit for c in frontier)
        pad = max(0.25 * (high - low), 0.05 * abs(low), 0.01)
        left, right = low - 2 * pad, max(high, 0.0) + pad
        front.set_xlim(left, right)
        hidden = sum(c.expected_profit < left for c in playing)
        front.scatter([c.expected_profit for c in playing], [100 * c.p_goal for c in playing], s=9,
                      color="#c8c8c8", label="other settings", zorder=1)
        if hidden:
            more = "1 more setting lies" if hidden == 1 else f"{hidden} more settings lie"
            xlabel += f"\n{more} further left, at a larger expected loss"
        front.plot([c.expected_profit for c in frontier], [100 * c.p_goal for c in frontier], "-",
                   color="#1f4e79", linewidth=1.2, zorder=2)
        palette = matplotlib.colormaps["tab10"]
        order = [chip for k, chip in enumerate(plan.chips) if chip not in plan.chips[:k]]
        for k, chip in enumerate(order):
            on = [c for c in frontier if c.chip == chip]
            if on:
                front.scatter([c.expected_profit for c in on], [100 * c.p_goal for c in on], s=36,
                              color=palette(k % 10), edgecolor="black", linewidth=0.5, zorder=3,
                              label=f"best trade-off, chip {_chip_label(chip)}")
        # Labels on alternate sides, so that neighbours on a steep stretch do not overlap.
        for k, c in enumerate(frontier):
            right_side = k % 2 == 0
            front.annotate(f"{c.goal:g} / {c.max_loss:g}", (c.expected_profit, 100 * c.p_goal),
                           xytext=(7 if right_side else -7, -2), textcoords="offset points", fontsize=7,
                           ha="left" if right_side else "right", va="center", zorder=4)
        front.legend(loc="lower left", fontsize=7, title="labels: goal / loss limit", title_fontsize=7)
    else:
        front.text(0.5, 0.5, "no setting stakes at all", ha="center", va="center", transform=front.transAxes)
        front.set_xlim(-1, 1)
    front.set_ylim(0, 100)
    front.set_xlabel(xlabel)
    front.set_ylabel("chance of reaching the goal (%)")
    front.set_title("The frontier: no other setting has both a higher chance\nand a smaller expected loss",
                    fontsize=10)
    front.grid(alpha=0.3)
    fig.suptitle(f"Zellmar V2 session planner: balance {plan.initial_balance:g}", fontsize=11)
    fig.tight_layout()
    return fig
