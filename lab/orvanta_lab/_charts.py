"""PNG charts, drawn with matplotlib's non-interactive Agg back end.

Each chart has a fixed size in pixels (`SIZES`); the file is written beside its final name
and moved into place, so a failed run leaves no half-written image.
"""

from __future__ import annotations

import os
import secrets

DPI = 100
SIZES = {"odds": (1200, 450), "tune": (900, 500), "play": (900, 450)}


def available() -> bool:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


def _figure(kind: str, ncols: int = 1):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    width, height = SIZES[kind]
    figure = Figure(figsize=(width / DPI, height / DPI), dpi=DPI, layout="constrained")
    return figure, figure.subplots(1, ncols, squeeze=False)[0]


def _save(figure, path: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(folder, f".orvanta-lab-{secrets.token_hex(6)}.png")
    # Created as an ordinary new file is (the process's umask applies), only ever by us.
    handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0),
                     0o666)
    try:
        with os.fdopen(handle, "wb") as file:
            figure.savefig(file, format="png", dpi=DPI)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def odds_chart(path: str, results: dict, settings: dict) -> None:
    """Final-balance and session-length distributions, one series per rule set; `results`
    maps each rule set to (its odds, an estimate with session lengths)."""
    figure, (balances, lengths) = _figure("odds", 2)
    for (label, (odds, estimate)), marker in zip(results.items(), ("o", "x")):
        points = sorted(odds.final_balance_distribution)
        balances.plot([b for b, _ in points], [p for _, p in points], marker, markersize=3,
                      label=f"{label} ({odds.method})")
        points = sorted(estimate.session_length_distribution)
        lengths.plot([s for s, _ in points], [p for _, p in points], linewidth=1,
                     label=f"{label} ({estimate.samples} sessions)")
    start = settings["initial_balance"]
    balances.axvline(start + settings["goal"], color="green", linestyle="--", linewidth=1,
                     label="goal")
    balances.axvline(start - settings["max_loss"], color="red", linestyle="--", linewidth=1,
                     label="loss limit")
    balances.set(title="Final balance", xlabel="balance at the end of the session",
                 ylabel="probability", yscale="log")
    lengths.set(title="Session length", xlabel="spins", ylabel="share of sessions",
                yscale="log")
    balances.legend(fontsize="small")
    lengths.legend(fontsize="small")
    _save(figure, path)


def tune_chart(path: str, rows: list[dict], chosen) -> None:
    """Probability of reaching the goal against the base unit."""
    figure, (axes,) = _figure("tune")
    scored = [row for row in rows if row["eligible"]]
    units = [row["base_unit"] for row in scored]
    axes.plot(units, [100 * row["simulator_rules"]["probability"] for row in scored],
              marker="o", label="exact, simulator rules")
    live = [row for row in scored if row["live_rules"]]
    axes.plot([row["base_unit"] for row in live],
              [100 * row["live_rules"]["probability"] for row in live],
              marker="s", label="exact, live rules")
    axes.errorbar(units, [row["percentage"] for row in scored],
                  yerr=[[row["percentage"] - row["ci95"][0] for row in scored],
                        [row["ci95"][1] - row["percentage"] for row in scored]],
                  fmt="x", capsize=3, label="Orvanta_Percentage (95 % interval)")
    for row in scored:
        if row["base_unit"] == chosen:
            axes.annotate("chosen", (row["base_unit"], row["percentage"]),
                          textcoords="offset points", xytext=(0, 12), ha="center")
    axes.set(xscale="log", xlabel="base unit", ylabel="chance of reaching the goal (%)",
             title="Chance of reaching the goal by base unit")
    axes.legend(fontsize="small")
    _save(figure, path)


def play_chart(path: str, curve: list, settings: dict) -> None:
    """The balance of a live session, round by round."""
    figure, (axes,) = _figure("play")
    axes.step([s for s, _ in curve], [b for _, b in curve], where="post", linewidth=1.2,
              label="balance")
    start = settings["initial_balance"]
    axes.axhline(start + settings["goal"], color="green", linestyle="--", linewidth=1,
                 label="goal")
    axes.axhline(start - settings["max_loss"], color="red", linestyle="--", linewidth=1,
                 label="loss limit")
    axes.set(xlabel="spins", ylabel="balance", title="Balance of the live session")
    axes.legend(fontsize="small")
    _save(figure, path)


SIZES["design"] = (1100, 760)


def design_chart(path: str, result, current: dict, fair: float, settings: dict) -> None:
    """The frontier of chance against expected session length for each base unit, the
    player's current settings, the best possible plan and the fair-game ceiling."""
    figure, (axes,) = _figure("design")
    for unit in result.per_base_unit:
        points = unit["frontier"]
        if not points:
            continue
        axes.plot([p["expected_spins"] for p in points], [100 * p["probability"] for p in points],
                  marker="o", markersize=3, linewidth=1, label=f"best designs, base unit "
                  f"{unit['base_unit']}")
    best = result.best
    if best is not None:
        axes.plot([best["expected_spins"]], [100 * best["probability"]], marker="D",
                  markersize=8, color="black", linestyle="none",
                  label=f"best design: base unit {best['base_unit']}, "
                  f"{','.join(map(str, best['multipliers']))} ({100 * best['probability']:.2f} %)")
    axes.plot([current["expected_spins"]], [100 * current["probability"]], marker="*",
              markersize=14, color="red", linestyle="none",
              label=f"your settings: base unit {current['base_unit']}, "
              f"{','.join(map(str, current['multipliers']))} "
              f"({100 * current['probability']:.2f} %)")
    top = max(result.per_base_unit, key=lambda u: u["best_possible"])
    axes.axhline(100 * top["best_possible"], color="green", linestyle="--", linewidth=1,
                 label=f"best possible plan, any stakes (base unit {top['base_unit']}): "
                 f"{100 * top['best_possible']:.2f} %")
    axes.axhline(100 * fair, color="grey", linestyle=":", linewidth=1.2,
                 label=f"fair-game ceiling, loss limit / (loss limit + goal): {100 * fair:.2f} %")
    axes.set(xscale="log", xlabel="expected session length (spins, log scale)",
             ylabel="chance of reaching the goal (%)",
             title=f"Progression designs: balance {settings['initial_balance']}, goal "
                   f"+{settings['goal']}, loss limit {settings['max_loss']}, table limit "
                   f"{settings['table_limit']}, multipliers of at least "
                   f"{settings['min_multiplier']}")
    axes.grid(True, which="both", alpha=0.3)
    # Below the axes, where it hides no point.
    axes.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=2)
    _save(figure, path)
