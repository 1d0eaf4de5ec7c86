"""The compare() chart. matplotlib is optional (the "analysis" extra) and
imported only here, with the Agg backend, so no display is needed."""


def _chip_label(chip):
    return f"{chip:g}"


def save_comparison_chart(comparison, path):
    try:
        import matplotlib
    except ImportError as exc:
        raise RuntimeError("the chart needs matplotlib: pip install 'zellmar-v2[analysis]'") from exc
    matplotlib.use("Agg", force=False)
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
    for bar, r in zip(bars, rows):
        if r.near_tie:
            bar.set_hatch("//")
        text = f"{100 * r.p_goal:.2f}" if r.admissible else "n/a"
        # Inside the bar's top where there is room: the ceiling marks sit just above.
        inside = bar.get_height() > 10
        ax.annotate(text, (bar.get_x() + bar.get_width() / 2, bar.get_height()), ha="center",
                    va="top" if inside else "bottom", fontsize=8, xytext=(0, -3 if inside else 2),
                    textcoords="offset points", color="white" if inside else "black", zorder=5,
                    bbox=dict(boxstyle="round,pad=0.15", fc="#1f4e79", ec="none") if inside else None)
    flat = [(i, 100 * r.flat) for i, r in enumerate(rows) if r.flat is not None]
    ceiling = [(i, 100 * r.ceiling) for i, r in enumerate(rows) if r.ceiling is not None]
    if flat:
        ax.plot(*zip(*flat), "o", color="#c0392b", markersize=5, zorder=4, label="flat betting")
    if ceiling:
        ax.plot(*zip(*ceiling), "_", color="black", markersize=22, markeredgewidth=2, label="ceiling")
    ax.set_xticks(list(x), labels)
    ax.set_xlabel("base unit (chip)")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_ylim(0, 100)
    ax.set_title(f"Zellmar V2: balance {comparison.initial_balance:g}, goal {comparison.goal:g}, "
                 f"max loss {comparison.max_loss:g}", fontsize=10)
    handles = [Patch(color="#2a7ab9", label="best"), Patch(facecolor="#8fb8d8", hatch="//", label="near tie")]
    handles += [h for h in ax.get_legend_handles_labels()[0] if isinstance(h, Line2D)]
    ax.legend(handles=handles, loc="upper left", fontsize=8, ncols=2)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, format="png")
