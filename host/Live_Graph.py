"""Stand-in for the host module ``Live_Graph``: the balance chart, drawn once to a PNG.

No window is opened: ``update_graph`` keeps copies of the series and ``run``
draws them with matplotlib's non-interactive backend into the current
table's output folder, with the goal and loss-limit lines the table was
opened with (the strategy tells the host's chart its initial balance only).
"""

import os

import velotto_sim as _sim

graphs = []  # every chart made in this process, newest last


class LiveGraph:
    def __init__(self, title, series_name, icon_path, initial_balance):
        self.title = title
        self.series_name = series_name
        self.icon_path = icon_path
        self.initial_balance = initial_balance
        self.xs = []
        self.ys = []
        self.stakes = []      # (x, stake) of every update, the stake about to be laid
        self.updates = 0
        self.keep_alives = 0
        self.png_path = None
        graphs.append(self)

    def update_graph(self, name, xs, ys, stake):
        self.series_name = name
        # Copies: the caller goes on appending to its own lists.
        self.xs = list(xs)
        self.ys = list(ys)
        if self.xs:
            self.stakes.append((self.xs[-1], stake))
        self.updates += 1

    def keep_alive(self):
        self.keep_alives += 1

    def figure(self):
        """The chart as drawn so far: balance, stake, and the session's lines."""
        import matplotlib
        matplotlib.use("Agg", force=True)
        from matplotlib.figure import Figure
        from matplotlib.ticker import MaxNLocator

        fig = Figure(figsize=(9, 4.8), dpi=110, layout="constrained")
        ax = fig.add_subplot()
        ax.plot(self.xs, self.ys, color="tab:blue", marker="." if len(self.xs) < 80 else None,
                linewidth=1.6, label=f"{self.series_name} balance")
        ax.axhline(float(self.initial_balance), color="grey", linestyle="--", linewidth=1,
                   label="initial balance")
        table = _sim.current_table()
        if table.goal_line is not None:
            ax.axhline(float(table.goal_line), color="tab:green", linestyle=":", linewidth=1.4,
                       label=f"goal {float(table.goal_line):.2f}")
        if table.floor_line is not None:
            ax.axhline(float(table.floor_line), color="tab:red", linestyle=":", linewidth=1.4,
                       label=f"loss limit {float(table.floor_line):.2f}")
        # The session's x is its own count of settled spins: the spins it only watched,
        # scanning before each series, are not in it.
        ax.set_xlabel("spins the session staked and settled (the spins it watched between series not counted)")
        ax.xaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))
        ax.set_xlim(-0.5, max(self.xs, default=0) + 0.5)  # also gives one point a sane axis
        ax.set_ylabel("balance")
        ax.grid(True, alpha=0.3)
        handles, labels = ax.get_legend_handles_labels()
        laid = [(x, s) for x, s in self.stakes if s]
        if laid:
            # A step holds each stake until the next pass; carry the last one
            # to the end of the balance line.
            if self.xs and self.xs[-1] > laid[-1][0]:
                laid.append((self.xs[-1], laid[-1][1]))
            stake_ax = ax.twinx()
            stake_ax.step([x for x, _ in laid], [float(s) for _, s in laid], where="post",
                          color="tab:orange", alpha=0.7, linewidth=1.2, label="stake")
            stake_ax.set_ylabel("stake per spin", color="tab:orange")
            stake_ax.set_ylim(bottom=0)
            stake_ax.tick_params(axis="y", colors="tab:orange")
            more_handles, more_labels = stake_ax.get_legend_handles_labels()
            handles += more_handles
            labels += more_labels
        ax.legend(handles, labels, loc="best", fontsize="small")
        final = f", final {float(self.ys[-1]):.2f}" if self.ys else ""
        ax.set_title(f"{self.title}: {self.series_name} (start {float(self.initial_balance):.2f}{final})")
        return fig

    def run(self):
        fig = self.figure()
        folder = _sim.current_table().out_dir
        os.makedirs(folder, exist_ok=True)
        stem = self.series_name.replace(" ", "_")
        path = os.path.join(folder, f"{stem}-balance.png")
        n = 1
        while os.path.exists(path) and path in {g.png_path for g in graphs}:
            n += 1
            path = os.path.join(folder, f"{stem}-balance-{n}.png")
        fig.savefig(path)
        self.png_path = path
        return path
