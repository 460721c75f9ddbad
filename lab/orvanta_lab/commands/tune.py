"""`orvanta-lab tune`: every candidate base unit, and the one the module chooses."""

from __future__ import annotations

import argparse
import sys
import textwrap
from typing import TYPE_CHECKING

from .. import _charts, _explain, _settings
from .._format import amount, unit_text
from ..cli import (
    Figures,
    check_session,
    command,
    common_options,
    draw_chart,
    finish,
    money_options,
    settings_line,
    settings_of,
    table_names,
    warn,
)

if TYPE_CHECKING:
    from ..cli import Subparsers


def add_parser(commands: Subparsers) -> None:
    tune = command(
        commands,
        "tune",
        explain=_explain.TUNE,
        help="every candidate base unit, and the one Orvanta_Optimal_Base_Unit chooses",
        description="For each candidate base unit: the probability of reaching the goal "
        "under both rule sets, the expected loss under the live rules and the module's "
        "Orvanta_Percentage; the choice of Orvanta_Optimal_Base_Unit is marked, with a warning "
        "when it is within the sampling noise of another candidate, when another one is clearly "
        "better, or below a useful chance. --explain says what each column and warning means.",
    )
    money_options(tune, base_unit=False)
    tune.add_argument(
        "--base-units",
        type=_settings.base_units,
        metavar="B1,B2,...",
        help="the candidates (default: the base units of the stand-in table)",
    )
    tune.add_argument(
        "--min-chance",
        type=_settings.percent,
        default=50,
        metavar="PERCENT",
        help="warn when the choice reaches the goal less often than this under "
        "the live rules (default %(default)s)",
    )
    table_names(tune)
    common_options(tune, "seed of the shared generator before Orvanta_Optimal_Base_Unit")
    tune.set_defaults(run=run, check=check, command_parser=tune)


check = check_session


def _best_cells(row: Figures) -> str:
    ceiling = row.get("best_possible")
    if not ceiling:
        return f"{'-':>15}{'-':>9}"
    share = "-" if ceiling["efficiency"] is None else f"{100 * ceiling['efficiency']:.2f} %"
    return f"{100 * ceiling['probability']:>13.2f} %{share:>9}"


def _mark(row: Figures) -> str:
    """The module's choice, marked; one that cannot be played as chosen says so."""
    if not row.get("chosen"):
        return ""
    if row["live_rules"] is None or row.get("unmade"):
        return "  <- Orvanta_Optimal_Base_Unit: cannot be played here (see the warning)"
    return "  <- Orvanta_Optimal_Base_Unit"


def _chance_cell(figures: Figures | None, width: int = 14) -> str:
    if figures is None:
        return f"{'no spin':>{width}}"
    p = figures["probability"]
    if p is None:
        return f"{'unknown':>{width}}"
    text = f"{'~' if figures['estimate'] else ''}{100 * p:.2f} %"
    return f"{text:>{width}}"


def run(args: argparse.Namespace) -> int:
    from .. import _report

    s = settings_of(
        args,
        "initial_balance",
        "goal",
        "max_loss",
        "multipliers",
        "table_limit",
        "seed",
        "base_units",
        "min_chance",
        "casino",
        "table",
        "currency",
    )
    announced: list[str] = []

    def announce(warnings: list[str]) -> None:
        warn(args, warnings)
        announced.extend(warnings)

    report = _report.tune(s, sys.stderr, announce=announce)
    rows = report["candidates"]
    chart_error = draw_chart(
        args, lambda: _charts.tune_chart(args.chart, rows, report["chosen"]["base_unit"], s)
    )
    data = {
        "settings": {
            **s,
            "multipliers": list(s["multipliers"]),
            "base_units": [r["base_unit"] for r in rows],
        },
        **report,
    }
    lines = [
        f"Candidates from {report['source']}: {', '.join(unit_text(r['base_unit']) for r in rows)}",
        f"{settings_line(s, base_unit=False)}; seed {s['seed']}",
        "",
        f"  {'base unit':>10}{'chance, sim.':>14}{'chance, live':>14}{'loss, live':>13}"
        f"{'Orvanta_Percentage (95 %)':>34}{'best possible':>15}{'share':>9}",
    ]
    estimated = []
    for r in rows:
        if not r["eligible"]:
            lines.append(
                f"  {unit_text(r['base_unit']):>10}   not scored: larger than the goal, "
                "the balance or the loss limit (0.0 %)"
            )
            continue
        sim, live = r["simulator_rules"], r["live_rules"]
        lo, hi = r["ci95"]
        mark = _mark(r)
        loss = (
            "-"
            if live is None or live["expected_loss"] is None
            else (("~" if live["estimate"] else "") + amount(live["expected_loss"]))
        )
        lines.append(
            f"  {unit_text(r['base_unit']):>10}{_chance_cell(sim)}{_chance_cell(live)}{loss:>13}"
            f"{r['percentage']:>14.2f} % ({lo:.2f} to {hi:.2f}){_best_cells(r)}{mark}"
        )
        estimated += [
            (r["base_unit"], label, figures)
            for label, figures in (("simulator rules", sim), ("live rules", live))
            if figures is not None and figures["estimate"]
        ]
    if estimated:
        lines += ["", "~ an estimate, not an exact figure:"]
        for unit, label, figures in estimated:
            text = f"base unit {unit_text(unit)}, {label}: {_report.percent_text(figures)}"
            if (
                figures["expected_loss_ci95"] is not None
                and None not in figures["expected_loss_ci95"]
            ):
                low, high = figures["expected_loss_ci95"]
                text += (
                    f"; loss per session about {amount(figures['expected_loss'])} "
                    f"(95 % interval {amount(low)} to {amount(high)})"
                )
            if figures["loss_unreliable"]:
                text += (
                    " ? not to be trusted: its interval leaves out the "
                    f"{_report.share_text(figures['house_share'])} the table keeps of the stakes"
                )
            lines += textwrap.wrap(text, 92, initial_indent="  ", subsequent_indent="    ")
    chosen = report["chosen"]
    lines += [
        "",
        f"Orvanta_Optimal_Base_Unit chooses {unit_text(chosen['base_unit'])} "
        f"({chosen['percentage']:.2f} %, from the simulator's rules).",
    ]
    if any(r["eligible"] and not r["live_rules"] for r in rows):
        lines.append(
            "no spin: under the live rules a quarter of the first stake is above the table limit."
        )
    if report["warnings"]:
        lines.append(f"{len(report['warnings'])} warning(s) on standard error.")
    code = finish(args, data, lines, chart_error)
    warn(args, [text for text in report["warnings"] if text not in announced])
    return code
