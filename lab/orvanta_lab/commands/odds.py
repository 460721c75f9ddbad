"""`orvanta-lab odds`: the chance of reaching the goal, exactly and as the module estimates it."""

from __future__ import annotations

import argparse
import sys
import textwrap
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from .. import _charts, _explain
from .._format import amount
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
    warn,
)

if TYPE_CHECKING:
    from ..cli import Subparsers


def add_parser(commands: Subparsers) -> None:
    odds = command(
        commands,
        "odds",
        explain=_explain.ODDS,
        help="the chance of reaching the goal before the loss limit, exactly and as the module "
        "estimates it",
        description="The probability of winning GOAL before losing MAX_LOSS (exact, or an "
        "estimate with its interval where the session has too many states), under the "
        "simulator's rules (stake doubled after every loss, no table limit) and under the live "
        "rules (the nine multipliers, the table limit); the expected loss per session and per "
        "unit staked, the expected session length; and beside them the module's own "
        "Orvanta_Percentage (simulator rules) over 10000 simulated sessions with its 95 % "
        "interval. --explain says what each figure means.",
    )
    money_options(odds)
    common_options(odds, "seed of the shared generator before Orvanta_Percentage")
    odds.set_defaults(run=run, check=check, command_parser=odds)


check = check_session


def _figure(figures: Figures, key: str, form: Callable[[float], str], width: int = 18) -> str:
    """One cell of the odds table: the figure, marked "~" when it is estimated and "?" when
    the estimate is one that cannot be right (see _estimate_lines)."""
    value = figures[key]
    if value is None:
        return f"{'unknown':>{width}}"
    doubt = " ?" if figures.get("loss_unreliable") and key.startswith("expected_loss") else ""
    return f"{('~' if figures['estimate'] else '') + form(value) + doubt:>{width}}"


def _estimate_lines(label: str, rules: Figures) -> list[str]:
    from .. import _report

    if not rules["estimate"]:
        return []
    cut = (
        ", one session cut short by the spin budget and counted neither way"
        if rules["cut_sessions"]
        else ""
    )
    if rules["probability"] is None:
        text = (
            f"{label}: no session ended within the spin budget, so no figure can be "
            f"given ({rules['note']})"
        )
    else:
        low, high = rules["ci95"]
        loss_low, loss_high = rules["expected_loss_ci95"]
        per_low, per_high = rules["expected_loss_per_staked_ci95"]
        text = (
            f"{label}: ~ an estimate from {rules['samples']:,} simulated sessions{cut}; "
            f"{rules['note']}. 95 % intervals: chance {100 * low:.2f} to {100 * high:.2f} "
            f"%, loss per session {amount(loss_low)} to {amount(loss_high)}, per unit "
            f"staked {100 * per_low:.3f} to {100 * per_high:.3f} %"
        )
    if rules.get("loss_unreliable"):
        text += (
            ". ? The estimated loss cannot be right: at these stakes every unit staked costs "
            f"{_report.share_text(rules['house_share'])} on average, and its interval leaves that "
            "out. The simulated sessions missed rare large losses; trust the chance, not the "
            "estimated loss"
        )
    return textwrap.wrap(f"({text})", 92, initial_indent="  ", subsequent_indent="   ")


def run(args: argparse.Namespace) -> int:
    from .. import _report

    s = settings_of(
        args,
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "multipliers",
        "table_limit",
        "seed",
    )
    from .._chips import unmade_warning

    warnings = [text for text in [unmade_warning(s["base_unit"], s)] if text is not None]
    warn(args, warnings)
    report, results = _report.odds(s, sys.stderr, lengths=bool(args.chart))
    chart_error = draw_chart(args, lambda: _charts.odds_chart(args.chart, results, s, report))
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **report}
    data["warnings"] = warnings
    sim, live, pct = report["simulator_rules"], report["live_rules"], report["percentage"]

    def row(label: str, key: str, form: Callable[[float], str]) -> str:
        return f"  {label:<34}{_figure(sim, key, form)}{_figure(live, key, form)}"

    def how(rules: Figures) -> str:
        return "exact" if not rules["estimate"] else f"estimate ({rules['samples']:,})"

    lines = [
        settings_line(s),
        "",
        f"  {'':<34}{'simulator rules':>18}{'live rules':>18}",
        row("chance of reaching the goal", "probability", lambda p: f"{100 * p:.2f} %"),
        row("expected loss per session", "expected_loss", amount),
        row(
            "expected loss per unit staked",
            "expected_loss_per_staked",
            lambda v: f"{100 * v:.3f} %",
        ),
        row("expected total staked", "expected_total_staked", amount),
        row("expected session length (spins)", "expected_spins", lambda v: f"{v:,.1f}"),
        f"  {'how':<34}{how(sim):>18}{how(live):>18}",
        *(
            line
            for label, rules in (("simulator rules", sim), ("live rules", live))
            for line in _estimate_lines(label, rules)
        ),
        "",
        f"  Orvanta_Percentage (the simulator's rules; an estimate from {pct['sessions']} "
        f"sessions, seed {pct['seed']}):",
        f"  {pct['value']:.2f} % (95 % interval {pct['ci95'][0]:.2f} to {pct['ci95'][1]:.2f} %); "
        "it ignores the multipliers and the table limit.",
        _best_possible_line(report["best_possible"]),
        "",
        _plain_words(s, sim, live),
    ]
    return finish(args, data, lines, chart_error)


FEW_SESSIONS = 1000  # an estimate from fewer is only ever quoted as its interval


def _chance_words(rules: Figures, goal: str) -> str:
    """The chance of winning the goal, in words: a fact when exact, "about" with the interval
    when estimated, only the interval when the estimate rests on few sessions."""
    p = rules["probability"]
    if not rules["estimate"]:
        return f"wins its {goal} in {100 * p:.2f} % of sessions"
    low, high = (100 * v for v in rules["ci95"])
    if p is None:
        return (
            f"has no estimated chance of winning its {goal}: no session ended within the "
            "spin budget"
        )
    if rules["samples"] < FEW_SESSIONS:
        return (
            f"wins its {goal} in somewhere between {low:.2f} and {high:.2f} % of sessions "
            f"(95 % interval; an estimate from only {rules['samples']:,} sessions)"
        )
    return (
        f"wins its {goal} in about {100 * p:.2f} % of sessions (an estimate: 95 % interval "
        f"{low:.2f} to {high:.2f} %)"
    )


def _plain_words(s: dict[str, Any], sim: Figures, live: Figures) -> str:
    start, goal, loss = (amount(s[k]) for k in ("initial_balance", "goal", "max_loss"))
    text = (
        f"In plain words: a session starts with {start} and stops as soon as it is {goal} up "
        f"(the goal), or when its next stake would take it more than {loss} down (the loss "
        f"limit) or past the table limit of {amount(s['table_limit'])}. Played with the live "
        f"rules it {_chance_words(live, goal)}."
    )
    if live["probability"] is not None:
        about = "about " if live["estimate"] else ""
        p = live["probability"]
        if live.get("loss_unreliable"):
            text += " The estimate of what a session loses cannot be trusted here (see above)."
        else:
            text += (
                f" The rest, {about}{100 - 100 * p:.2f} %, end on average "
                f"{amount(live['loss_when_short'])} down. That is what the chance costs: on "
                f"average a session loses {about}{amount(live['expected_loss'])}, "
                f"{100 * live['expected_loss_per_staked']:.2f} % of the {about}"
                f"{amount(live['expected_total_staked'])} it stakes over {about}"
                f"{live['expected_spins']:,.1f} spins."
            )
    text += (
        f" {_house_words(live)} With the simulator's rules (the stake doubled after every "
        f"loss, no table limit) it {_chance_words(sim, goal)}."
    )
    return textwrap.fill(text, 92)


def _house_words(live: Figures) -> str:
    """What the table keeps of every unit staked under the live rules: the wheel's 2.70 %
    where the stakes' eighths are whole cents, else the exact figure or its range, with why."""
    from .._report import COST

    wheel = f"{100 * COST:.2f}"
    per = live["expected_loss_per_staked"]
    shares = [per] if not live["estimate"] and per is not None else live["house_share"]
    if all(f"{100 * share:.2f}" == wheel for share in shares):
        return f"At these stakes the table keeps {wheel} % of every unit staked."
    why = (
        "the stakes are so small that a hit's nine eighths are rounded to cents, which "
        "changes what a spin costs"
    )
    if len(shares) == 1:
        return f"Here the table keeps {100 * per:.3f} % of every unit staked, not {wheel} %: {why}."
    low, high = shares
    return (
        f"Here the share of a stake that the table keeps varies with the stake, from "
        f"{100 * low:.2f} to {100 * high:.2f} %, not {wheel} %: {why}."
    )


def _best_possible_line(best: dict[str, Any] | None) -> str:
    """The best possible plan's chance and the share of it that the live rules reach."""
    if best is None:
        return (
            "  best possible plan (any whole-unit stakes): not worked out here, the range is "
            "too wide"
        )
    share = (
        ""
        if best["efficiency"] is None
        else f"; the live rules reach {100 * best['efficiency']:.2f} % of it"
    )
    return f"  best possible plan (any whole-unit stakes): {100 * best['probability']:.2f} %{share}"
