"""PNG and SVG charts, drawn with matplotlib's non-interactive Agg back end.

Each chart has a fixed size in pixels (`SIZES`); the file is written beside its final name
and moved into place, so a failed run leaves no half-written image.
"""

from __future__ import annotations

import contextlib
import os
import secrets
from collections.abc import Callable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

from ._format import amount, unit_text

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from ._designer import DesignResult

DPI = 100
SIZES = {"odds": (1500, 520), "tune": (1000, 650), "play": (1000, 700)}


def available() -> bool:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


def _figure(
    kind: str, count: int = 1, *, rows: bool = False, heights: Sequence[float] | None = None
) -> tuple[Figure, Any]:
    """A figure of the size `kind` names and its `count` axes, side by side or in `rows`
    (of the relative `heights`), as an array of axes."""
    import matplotlib

    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"  # an SVG's words stay text, not outlines
    from matplotlib.figure import Figure

    width, height = SIZES[kind]
    figure = Figure(figsize=(width / DPI, height / DPI), dpi=DPI, layout="constrained")
    if rows:
        return figure, figure.subplots(count, 1, squeeze=False, sharex=True, height_ratios=heights)[
            :, 0
        ]
    return figure, figure.subplots(1, count, squeeze=False)[0]


class ChartError(OSError):
    """The chart could not be written; the message names the player's path."""


def _save(figure: Figure, path: str) -> None:
    """Writes the figure in the format its extension names (.png, .svg). A symbolic link
    stays and its target gets the chart; an existing file keeps its permissions."""
    target = os.path.realpath(path)
    extension = os.path.splitext(path)[1].lower()
    form = {".png": "png", ".svg": "svg"}[extension]
    folder = os.path.dirname(target)
    try:
        mode = os.stat(target).st_mode & 0o7777 if os.path.isfile(target) else None
        temporary = os.path.join(folder, f".orvanta-lab-{secrets.token_hex(6)}{extension}")
        # Created as an ordinary new file is (the process's umask applies), only ever by us.
        handle = os.open(
            temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666
        )
    except OSError as exc:
        raise ChartError(f"cannot write the chart {path!r}: {exc.strerror or exc}") from None
    try:
        with os.fdopen(handle, "wb") as file:
            figure.savefig(file, format=form, dpi=DPI)
            file.flush()
            os.fsync(file.fileno())
        if mode is not None:
            os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException as exc:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(exc, OSError):
            raise ChartError(f"cannot write the chart {path!r}: {exc.strerror or exc}") from None
        raise


WIN, LOSE = "#2e7d32", "#c62828"
SERIES = {
    "simulator rules": dict(color="#1f77b4", marker="o", markerfacecolor="none"),
    "live rules": dict(color="#ff7f0e", marker="x"),
}


def _settings_title(s: Mapping[str, Any], *, base_unit: bool = True) -> str:
    unit = f"base unit {unit_text(s['base_unit'])}, " if base_unit else ""
    multipliers = s["multipliers"]
    shown = (
        f"{multipliers[0]} x9" if len(set(multipliers)) == 1 else ",".join(map(str, multipliers))
    )
    return (
        f"{unit}balance {amount(s['initial_balance'])}, goal +{amount(s['goal'])}, "
        f"loss limit {amount(s['max_loss'])}; live rules: multipliers {shown}, "
        f"table limit {amount(s['table_limit'])}"
    )


def _chance_label(figures: Mapping[str, Any]) -> str:
    p = figures["probability"]
    if p is None:
        return "unknown"
    if not figures["estimate"]:
        return f"{100 * p:.2f} %"
    low, high = figures["ci95"]
    return f"~{100 * p:.1f} % (est. {100 * low:.1f}-{100 * high:.1f})"


def odds_chart(
    path: str, results: Mapping[str, Any], settings: Mapping[str, Any], report: Mapping[str, Any]
) -> None:
    """Three panels: the share of won and lost sessions per rule set (linear, the figures
    written on the bars), how the sessions end (final balances on a log axis, the goal and
    the loss limit marked) and the share of sessions longer than a number of spins (the mean
    marked). `results` maps each rule set to (its odds, an estimate with session lengths)."""
    figure, (split, balances, lengths) = _figure("odds", 3)
    figure.suptitle(f"Odds of a session: {_settings_title(settings)}", fontsize="medium")
    summaries = {"simulator rules": report["simulator_rules"], "live rules": report["live_rules"]}
    # The split: one bar per rule set, and the module's own estimate below them.
    pct = report["percentage"]
    bars = [
        (
            label,
            summaries[label]["probability"],
            _chance_label(summaries[label]),
            summaries[label]["estimate"],
        )
        for label in summaries
    ]
    bars.append(
        (
            "Orvanta_Percentage\n(simulator rules)",
            pct["value"] / 100,
            f"~{pct['value']:.1f} % (est. {pct['ci95'][0]:.1f}-{pct['ci95'][1]:.1f})",
            True,
        )
    )
    for y, (_label, p, text, estimated) in enumerate(reversed(bars)):
        if p is None:
            split.text(
                50,
                y,
                "no estimate: no session ended\nwithin the spin budget",
                ha="center",
                va="center",
                fontsize="small",
            )
            continue
        split.barh(y, 100 * p, color=WIN, height=0.6)
        split.barh(y, 100 * (1 - p), left=100 * p, color=LOSE, height=0.6)
        split.text(
            1, y + 0.33, f"win {text}", va="bottom", fontsize="small", color=WIN, fontweight="bold"
        )
        split.text(
            99,
            y + 0.33,
            f"lose {'~' if estimated else ''}{100 * (1 - p):.2f} %",
            va="bottom",
            ha="right",
            fontsize="small",
            color=LOSE,
            fontweight="bold",
        )
    split.set(
        yticks=range(len(bars)),
        yticklabels=[b[0] for b in reversed(bars)],
        xlim=(0, 100),
        ylim=(-0.5, len(bars) - 0.1),
        xlabel="share of sessions (%)",
        title="Reaching the goal (green) or not (red)",
    )
    split.tick_params(axis="y", labelsize="small")

    start, goal, loss = settings["initial_balance"], settings["goal"], settings["max_loss"]
    same = _same(results, lambda r: sorted(r[0].final_balance_distribution))
    for label, (odds, _) in results.items():
        points = sorted(odds.final_balance_distribution)
        name = "both rule sets (the same here)" if same else label
        how = "exact" if odds.method == "exact" else f"estimate, {odds.samples:,} sessions"
        balances.plot(
            [b for b, _ in points],
            [p for _, p in points],
            linestyle="none",
            markersize=4,
            label=f"{name} ({how})",
            **SERIES[label],
        )
        if same:
            break
    balances.axvline(
        start + goal,
        color=WIN,
        linestyle="--",
        linewidth=1,
        label=f"goal {amount(start + goal)}",
    )
    balances.axvline(
        start - loss,
        color=LOSE,
        linestyle="--",
        linewidth=1,
        label=f"loss limit {amount(start - loss)}",
    )
    balances.set(
        title="Final balance of a session",
        xlabel="balance at the end",
        ylabel="probability (log scale)",
    )
    _log_scale(balances, any(odds.final_balance_distribution for odds, _ in results.values()))
    balances.plot(
        [],
        [],
        " ",
        label=f"table limit {amount(settings['table_limit'])} (live "
        f"rules):\nno stake above {amount(4 * settings['table_limit'])} is played",
    )
    balances.legend(fontsize="x-small", loc="upper left")

    same = _same(results, lambda r: sorted(r[1].session_length_distribution))
    for label, (odds, estimate) in results.items():
        points = sorted(estimate.session_length_distribution)
        longer, above = [], 1.0
        for spins, p in points:
            above -= p
            longer.append((spins, max(above, 0.0)))
        # Below one session in the sample there is nothing but the sums' rounding.
        shown = [(t, q) for t, q in longer if q > 0.5 / max(estimate.samples, 1)]
        name = "both rule sets" if same else label
        style = {k: v for k, v in SERIES[label].items() if k == "color"}
        lengths.step(
            [t for t, _ in shown],
            [q for _, q in shown],
            where="post",
            linewidth=1.2,
            label=f"{name} ({estimate.samples:,} sessions)",
            **style,
        )
        mean = odds.expected_spins
        if mean == mean:  # not NaN
            lengths.axvline(mean, linestyle=":", linewidth=1.2, **style)
            lengths.annotate(
                f"mean {mean:,.1f} spins",
                (mean, 0.03 + 0.06 * len(lengths.texts)),
                xycoords=("data", "axes fraction"),
                xytext=(4, 0),
                textcoords="offset points",
                fontsize="small",
                ha="left",
                **style,
            )
        if same:
            break
    lengths.set(
        title="Session length", xlabel="spins", ylabel="share of sessions longer (log scale)"
    )
    _log_scale(lengths, any(e.session_length_distribution for _, e in results.values()))
    lengths.legend(fontsize="x-small", loc="upper right")
    _save(figure, path)


def _log_scale(axes: Axes, drawn: bool) -> None:
    """A log axis for what was drawn; none when nothing was (no session ended)."""
    if drawn:
        axes.set_yscale("log")
    else:
        axes.text(
            0.5,
            0.5,
            "no session ended within the spin budget",
            ha="center",
            transform=axes.transAxes,
        )
        axes.set_yticks([])


def _same(results: Mapping[str, Any], key: Callable[[Any], object]) -> bool:
    values = [key(r) for r in results.values()]
    return len(values) == 2 and values[0] == values[1]


def _how(estimated: bool) -> str:
    return "~ estimates, 95 % intervals" if estimated else "exact"


def _candidate_axis(axes: Axes, units: Sequence[float]) -> None:
    from matplotlib.ticker import FixedLocator, NullLocator

    axes.set_xscale("log")
    axes.xaxis.set_major_locator(FixedLocator(units))
    axes.xaxis.set_minor_locator(NullLocator())
    axes.set_xticklabels([unit_text(u) for u in units])


def _unplayable(rows: Sequence[Mapping[str, Any]], chosen: float) -> str | None:
    """Why the module's choice cannot be played as chosen; None when it can."""
    row = next((row for row in rows if row.get("chosen")), None)
    if row is None or not row["eligible"]:
        return None
    if row["live_rules"] is None:
        return (
            "no spin under the live rules\n(a quarter of its first stake is above the table limit)"
        )
    if row.get("unmade"):
        return "the table's chips cannot make its stakes"
    return None


def tune_chart(
    path: str, rows: Sequence[Mapping[str, Any]], chosen: float, settings: Mapping[str, Any]
) -> None:
    """The chance of reaching the goal and the expected loss of each candidate base unit, a
    tick at every candidate, the module's choice marked; estimates with their intervals."""
    figure, (chance, loss) = _figure("tune", 2, rows=True)
    figure.suptitle(
        f"Base units compared: {_settings_title(settings, base_unit=False)}", fontsize="medium"
    )
    scored = [row for row in rows if row["eligible"]]
    units = [row["base_unit"] for row in scored]
    same = all(
        row["simulator_rules"]
        and row["live_rules"]
        and row["simulator_rules"]["probability"] == row["live_rules"]["probability"]
        for row in scored
    )
    for key, label in (("simulator_rules", "simulator rules"), ("live_rules", "live rules")):
        if same and key == "live_rules":
            break
        label = "simulator and live rules (the same here)" if same else label
        have = [row for row in scored if row[key] and row[key]["probability"] is not None]
        x = [row["base_unit"] for row in have]
        y = [100 * row[key]["probability"] for row in have]
        low = [
            100 * (row[key]["probability"] - row[key]["ci95"][0]) if row[key]["estimate"] else 0.0
            for row in have
        ]
        high = [
            100 * (row[key]["ci95"][1] - row[key]["probability"]) if row[key]["estimate"] else 0.0
            for row in have
        ]
        estimated = any(row[key]["estimate"] for row in have)
        chance.errorbar(
            x,
            y,
            yerr=[low, high],
            capsize=3,
            linewidth=1.2,
            markersize=5,
            label=f"{label} ({_how(estimated)})",
            **SERIES[key.replace("_", " ")],
        )
        loss_rows = [row for row in have if row[key]["expected_loss"] is not None]
        spread = [
            [0.0, 0.0]
            if not row[key]["estimate"] or None in (row[key]["expected_loss_ci95"] or [None])
            else [
                row[key]["expected_loss"] - row[key]["expected_loss_ci95"][0],
                row[key]["expected_loss_ci95"][1] - row[key]["expected_loss"],
            ]
            for row in loss_rows
        ]
        loss.errorbar(
            [row["base_unit"] for row in loss_rows],
            [row[key]["expected_loss"] for row in loss_rows],
            yerr=[[a for a, _ in spread], [b for _, b in spread]],
            capsize=3,
            linewidth=1.2,
            markersize=5,
            label=f"{label} ({_how(estimated)})",
            **SERIES[key.replace("_", " ")],
        )
        for row in loss_rows:
            if row[key]["estimate"]:
                loss.annotate(
                    "~" + ("?" if row[key]["loss_unreliable"] else ""),
                    (row["base_unit"], row[key]["expected_loss"]),
                    textcoords="offset points",
                    xytext=(6, 2),
                    fontsize="small",
                )
        for row in have:
            if row[key]["estimate"]:
                chance.annotate(
                    "~",
                    (row["base_unit"], 100 * row[key]["probability"]),
                    textcoords="offset points",
                    xytext=(6, 2),
                    fontsize="small",
                )
    chance.errorbar(
        units,
        [row["percentage"] for row in scored],
        yerr=[
            [row["percentage"] - row["ci95"][0] for row in scored],
            [row["ci95"][1] - row["percentage"] for row in scored],
        ],
        fmt="D",
        color="black",
        markersize=3,
        capsize=3,
        label="Orvanta_Percentage, what the module scores (95 % interval)",
    )
    unplayable = _unplayable(rows, chosen)
    for axes in (chance, loss):
        axes.axvline(chosen, color="grey" if unplayable is None else "red", linewidth=6, alpha=0.25)
        _candidate_axis(axes, units)
    top = max([row["percentage"] for row in scored] + [0])
    side = (
        "right"
        if units and chosen == max(units)
        else "left"
        if units and chosen == min(units)
        else "center"
    )
    chance.annotate(
        f"Orvanta_Optimal_Base_Unit chooses {unit_text(chosen)}"
        + ("" if unplayable is None else f"\ncannot be played here: {unplayable}"),
        (chosen, 0.97),
        xycoords=("data", "axes fraction"),
        ha=side,
        va="top",
        fontsize="small",
    )
    chance.set(ylabel="chance of reaching\nthe goal (%)", ylim=(0, max(100, top + 5)))
    chance.legend(fontsize="x-small", loc="lower right")
    loss.set(xlabel="base unit", ylabel="expected loss\nper session")
    shares = {
        f"{100 * share:.2f}"
        for row in scored
        for key in ("simulator_rules", "live_rules")
        if row.get(key)
        for share in row[key]["house_share"]
    }
    kept = f"{shares.pop()} %" if len(shares) == 1 else "the table's share"
    loss.set_title(f"What a session costs on average ({kept} of all it stakes)", fontsize="medium")
    chance.set_title("Chance of reaching the goal", fontsize="medium")
    loss.legend(fontsize="x-small")
    _save(figure, path)


def play_chart(path: str, result: Mapping[str, Any], settings: Mapping[str, Any]) -> None:
    """The balance of a live session spin by spin with the goal and the loss limit, its end
    and why; the stake of every spin beside the largest the table limit allows; the level."""
    figure, (balance, stake, level) = _figure("play", 3, rows=True, heights=(3, 1.6, 1))
    figure.suptitle(
        f"Live session, seed {settings['seed']}: {_settings_title(settings)}", fontsize="small"
    )
    curve = result["balance_curve"]
    balance.plot(
        [s for s, _ in curve],
        [b for _, b in curve],
        linewidth=1.2,
        color="black",
        marker="." if len(curve) <= 200 else None,
        markersize=4,
        label="balance after each spin",
    )
    start = settings["initial_balance"]
    balance.axhline(
        start + settings["goal"],
        color=WIN,
        linestyle="--",
        linewidth=1,
        label=f"goal {amount(start + settings['goal'])}",
    )
    balance.axhline(
        start - settings["max_loss"],
        color=LOSE,
        linestyle="--",
        linewidth=1,
        label=f"loss limit {amount(start - settings['max_loss'])}",
    )
    last_spin, last_balance = curve[-1]
    balance.plot(
        [last_spin], [last_balance], marker="o", color=WIN if result["outcome"] == "Won" else LOSE
    )
    balance.set_title(
        f"Ended {result['outcome']!r} after {result['rounds']} rounds, final "
        f"balance {amount(result['final_balance'])}\n{result['reason']}",
        fontsize="small",
    )
    balance.set(ylabel="balance")
    balance.legend(fontsize="x-small", loc="best")
    spins = [entry[0] for entry in result["stakes"]]
    stake.bar(
        spins,
        [entry[1] for entry in result["stakes"]],
        width=0.8,
        color="#1f77b4",
        label="stake of the spin",
    )
    if result["outcome"] in ("Lost", "Table Limit"):
        stake.bar(
            [last_spin + 1],
            [result["next_stake"]],
            width=0.8,
            color="none",
            edgecolor=LOSE,
            hatch="///",
            label=f"next stake {amount(result['next_stake'])}: not played",
        )
    stake.axhline(
        4 * settings["table_limit"],
        color="purple",
        linestyle="--",
        linewidth=1,
        label=f"largest stake the table limit {amount(settings['table_limit'])} "
        f"allows ({amount(4 * settings['table_limit'])})",
    )
    stake.set(ylabel="stake")
    stake.legend(fontsize="x-small", loc="upper left")
    level.step(spins, [entry[2] for entry in result["stakes"]], where="mid", color="#555555")
    top = max([entry[2] for entry in result["stakes"]] + [1])
    level.set(
        ylabel="level\n(losses + 1)", xlabel="spin", yticks=range(1, top + 1), ylim=(0.5, top + 0.5)
    )
    for axes in (balance, stake):
        axes.tick_params(labelbottom=False)
    from matplotlib.ticker import MaxNLocator

    level.xaxis.set_major_locator(MaxNLocator(integer=True))
    for axes in (balance, stake, level):
        axes.set_xlim(0, max(last_spin, 1) + 1.5)
    _save(figure, path)


SIZES["design"] = (1100, 760)


def design_chart(
    path: str,
    result: DesignResult,
    current: Mapping[str, Any],
    fair: float,
    settings: Mapping[str, Any],
) -> None:
    """The frontier of chance against expected session length for each base unit, the design
    for the base unit played (and the best of all where it differs), the player's current
    settings, the best possible plan and the fair-game ceiling."""
    figure, (axes,) = _figure("design")
    for unit in result.per_base_unit:
        points = unit["frontier"]
        if not points:
            continue
        axes.plot(
            [p["expected_spins"] for p in points],
            [100 * p["probability"] for p in points],
            marker="o",
            markersize=3,
            linewidth=1,
            label=f"best designs, base unit {unit_text(unit['base_unit'])}",
        )
    played = current["base_unit"]
    yours = next(
        (
            u
            for u in result.per_base_unit
            if u["base_unit"] == played and u["probability"] is not None
        ),
        None,
    )
    if yours is not None:
        axes.plot(
            [yours["expected_spins"]],
            [100 * yours["probability"]],
            marker="D",
            markersize=8,
            color="black",
            linestyle="none",
            label=f"design for your base unit {unit_text(played)}: "
            f"{','.join(map(str, yours['multipliers']))} ({100 * yours['probability']:.2f} %)",
        )
    best = result.best
    if best is not None and best["base_unit"] != played:
        axes.plot(
            [best["expected_spins"]],
            [100 * best["probability"]],
            marker="D",
            markersize=8,
            markerfacecolor="none",
            color="black",
            linestyle="none",
            label=f"best of all: base unit {unit_text(best['base_unit'])}, "
            f"{','.join(map(str, best['multipliers']))} ({100 * best['probability']:.2f} %)",
        )
    axes.plot(
        [current["expected_spins"]],
        [100 * current["probability"]],
        marker="*",
        markersize=14,
        color="red",
        linestyle="none",
        label=f"your multipliers at base unit {unit_text(played)}: "
        f"{','.join(map(str, current['multipliers']))} "
        f"({100 * current['probability']:.2f} %)",
    )
    if current["best_possible"] is not None:
        axes.axhline(
            100 * current["best_possible"],
            color="green",
            linestyle="--",
            linewidth=1,
            label="best possible plan, stakes of whole base units "
            f"(base unit {unit_text(played)}): {100 * current['best_possible']:.2f} %",
        )
    axes.axhline(
        100 * fair,
        color="grey",
        linestyle=":",
        linewidth=1.2,
        label=f"fair-game ceiling, loss limit / (loss limit + goal): {100 * fair:.2f} %",
    )
    axes.set(
        xscale="log",
        xlabel="expected session length (spins, log scale)",
        ylabel="chance of reaching the goal (%)",
        title=f"Progression designs: balance {amount(settings['initial_balance'])}, goal "
        f"+{amount(settings['goal'])}, loss limit {amount(settings['max_loss'])}, table limit "
        f"{amount(settings['table_limit'])}, multipliers of at least "
        f"{settings['min_multiplier']}",
    )
    # Spins as plain numbers at 1, 2 and 5 of each decade, not powers of ten alone.
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

    axes.xaxis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    axes.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    axes.xaxis.set_minor_formatter(NullFormatter())
    axes.grid(True, which="both", alpha=0.3)
    # Below the axes, where it hides no point.
    axes.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=2)
    _save(figure, path)
