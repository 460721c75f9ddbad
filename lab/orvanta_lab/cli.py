"""orvanta-lab: the strategy's odds, its base-unit tuning, the design of its progression, a live
session against a simulated table and the front-end installer, from the command line.

Exit status 0 on success, 2 on a usage error (every setting is checked before any work), 1
when the work itself fails; messages go to standard error, results to standard output (as
JSON with --json).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import sys
import textwrap
from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING, Any

from . import _charts, _design, _explain, _settings
from ._settings import DEFAULTS, SettingError

PROG = "orvanta-lab"

if TYPE_CHECKING:
    Subparsers = argparse._SubParsersAction[argparse.ArgumentParser]
Figures = dict[str, Any]  # the figures of one rule set, or one row of `tune`


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("orvanta")
    except PackageNotFoundError:
        return "unknown (not installed)"


def _command(
    commands: Subparsers, name: str, *, explain: str | None = None, **kwargs: Any
) -> argparse.ArgumentParser:
    """A subcommand with the tool's conventions: no abbreviated options, and --explain when
    it has an explanation."""
    parser: argparse.ArgumentParser = commands.add_parser(name, allow_abbrev=False, **kwargs)
    if explain is not None:
        parser.add_argument(
            "--explain",
            action=_Explain,
            text=explain,
            help="say what each figure, column and warning means, and exit",
        )
    return parser


class _Explain(argparse.Action):
    def __init__(self, option_strings: list[str], dest: str, text: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)
        self.text = text

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: Any,
        option_string: str | None = None,
    ) -> None:
        print(self.text.strip())
        parser.exit(0)


def _chart_file(text: str) -> str:
    if not _charts.available():
        raise argparse.ArgumentTypeError(
            "charts need matplotlib, which is not installed: pip install 'orvanta[lab]' "
            "(or pip install matplotlib)"
        )
    return _settings.chart_file(text)


def _money_options(
    parser: argparse.ArgumentParser, *, base_unit: bool = True
) -> argparse._ArgumentGroup:
    group = parser.add_argument_group("session settings")
    if base_unit:
        group.add_argument(
            "--base-unit",
            type=_settings.base_unit,
            default=DEFAULTS["base_unit"],
            metavar="AMOUNT",
            help="the unit stake; a spin stakes eight units (default %(default)s)",
        )
    group.add_argument(
        "--initial-balance",
        type=_settings.money,
        metavar="AMOUNT",
        default=DEFAULTS["initial_balance"],
        help="the balance at the start (default %(default)s)",
    )
    group.add_argument(
        "--goal",
        type=_settings.money,
        default=DEFAULTS["goal"],
        metavar="AMOUNT",
        help="the profit that ends a session as won (default %(default)s)",
    )
    group.add_argument(
        "--max-loss",
        type=_settings.money,
        default=DEFAULTS["max_loss"],
        metavar="AMOUNT",
        help="the loss limit: no spin is played whose loss "
        "would take the balance below balance - loss limit (default %(default)s)",
    )
    group.add_argument(
        "--multipliers",
        type=_settings.multipliers,
        metavar="M1,...,M9",
        help="the nine stake multipliers after a 1st, 2nd, ... 9th loss in a row, "
        "as the player sets them for a live session (default 2,2,2,2,2,2,2,2,2)",
    )
    group.add_argument(
        "--table-limit",
        type=_settings.money,
        default=DEFAULTS["table_limit"],
        metavar="AMOUNT",
        help="the table's bet limit; a live session stops when "
        "a quarter of its next stake is above it (default %(default)s)",
    )
    return group


def _common_options(parser: argparse.ArgumentParser, seed_help: str) -> None:
    parser.add_argument(
        "--seed",
        type=_settings.seed,
        default=DEFAULTS["seed"],
        metavar="N",
        help=f"{seed_help} (default %(default)s)",
    )
    parser.add_argument(
        "--chart",
        type=_chart_file,
        metavar="FILE",
        help="also write a chart to FILE, PNG or SVG as its name ends (needs matplotlib)",
    )
    parser.add_argument(
        "--json", action="store_true", help="print the results as one JSON document"
    )


def _table_names(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--casino",
        type=_settings.name,
        default="Stand-in Casino",
        help="the casino's name (default %(default)s)",
    )
    parser.add_argument(
        "--table",
        type=_settings.name,
        default="Table 1",
        help="the table's name (default %(default)s)",
    )
    parser.add_argument(
        "--currency",
        type=_settings.name,
        default="EUR",
        help="the table's currency (default %(default)s)",
    )


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description=__doc__.split("\n\n")[0], allow_abbrev=False
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    odds = _command(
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
    _money_options(odds)
    _common_options(odds, "seed of the shared generator before Orvanta_Percentage")
    odds.set_defaults(run=_run_odds, command_parser=odds)

    tune = _command(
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
    _money_options(tune, base_unit=False)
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
    _table_names(tune)
    _common_options(tune, "seed of the shared generator before Orvanta_Optimal_Base_Unit")
    tune.set_defaults(run=_run_tune, command_parser=tune)

    _design.add_parser(
        commands,
        new_command=_command,
        money_options=lambda p: _money_options(p, base_unit=False),
        chart_file=_chart_file,
    )

    play = _command(
        commands,
        "play",
        explain=_explain.PLAY,
        help="one live session of Orvanta_Strategy against the simulated table",
        description="Plays one live session of Orvanta_Strategy against the simulated table "
        "(a virtual clock by default, so hundreds of rounds take a moment) and shows why it "
        "ended, the record the host would store and the report that would be mailed.",
    )
    group = _money_options(play)
    group.add_argument(
        "--form-data",
        type=_settings.existing_file,
        metavar="FILE",
        help="take the multipliers from a form data file as the host writes it "
        "(a JSON object with ORV_prog_1 to ORV_prog_9) instead of "
        "--multipliers; the file itself is left as it is",
    )
    _table_names(play)
    play.add_argument(
        "--email",
        type=_settings.name,
        default="player@mail.example",
        help="the player's address for the report (default %(default)s)",
    )
    play.add_argument(
        "--real-time",
        action="store_true",
        help="play at the table's real pace (about 30 seconds a round)",
    )
    _common_options(play, "seed of the wheel and of the layout choice")
    play.set_defaults(run=_run_play, command_parser=play)

    install = _command(
        commands,
        "install-ui",
        help="patch a host front-end folder with the installer, with backups",
        description="Backs up index.html and scripts.js of FOLDER, then runs the installer "
        "module on FOLDER; --restore puts the backups back.",
    )
    install.add_argument("folder", metavar="FOLDER", help="the folder of index.html and scripts.js")
    install.add_argument(
        "--restore", action="store_true", help="put the backups of an earlier install-ui back"
    )
    install.add_argument("--json", action="store_true", help="print the result as JSON")
    install.set_defaults(run=_run_install, command_parser=install)
    return parser


# --- checks that need several settings ----------------------------------------------------


def _check(args: argparse.Namespace, argv: list[str]) -> None:
    if args.command in ("odds", "play", "tune"):
        if getattr(args, "form_data", None) is not None:
            if args.multipliers is not None:
                raise SettingError(
                    "--form-data", "and --multipliers both give the multipliers: use one of them"
                )
            args.multipliers = tuple(_settings.form_multipliers(args.form_data))
        elif args.multipliers is None:
            args.multipliers = DEFAULTS["multipliers"]
        _settings.check_session(
            base_unit=getattr(args, "base_unit", None),
            initial_balance=args.initial_balance,
            goal=args.goal,
            max_loss=args.max_loss,
        )
        _check_with_the_analysis(args, argv)
    if args.command == "design":
        _design.check(args)
    if args.command == "install-ui":
        from . import _install_ui

        if not os.path.isdir(args.folder):
            raise SettingError("FOLDER", f"{args.folder!r} is not a folder")
        if args.restore:
            lost = [
                name
                for name in _install_ui.FILES
                if not os.path.isfile(_install_ui.backup_path(args.folder, name))
            ]
            if lost:
                raise SettingError(
                    "--restore",
                    f"finds no backup of {' and '.join(lost)} in "
                    f"{args.folder!r}: nothing to put back",
                )
        else:
            missing = _install_ui.missing_files(args.folder)
            if missing:
                raise SettingError(
                    "FOLDER",
                    f"{args.folder!r} has no {' and no '.join(missing)}"
                    ": it is not a host front-end folder",
                )


def _check_with_the_analysis(args: argparse.Namespace, argv: list[str]) -> None:
    """The settings as the analysis checks them before any work: its ranges, a stake that
    rounds to zero, the table limit against the first quarter stake. For `tune` the amounts
    with every candidate, without the table limit (which only leaves a candidate's live rules
    out)."""
    from ._odds import check_settings

    common = {
        "initial_balance": args.initial_balance,
        "goal": args.goal,
        "max_loss": args.max_loss,
        "multipliers": list(args.multipliers),
    }
    try:
        if args.command == "tune":
            units = args.base_units
            if units is None:
                from . import _host

                units = _host.standin_tablepilot().get_base_units(
                    args.casino, args.table, args.currency
                )
            for unit in units:
                try:
                    check_settings(unit, **common)
                except ValueError as exc:
                    # Which candidates are scored is the module's to say; one it scores
                    # and the analysis cannot take fails the work.
                    if not str(exc).startswith("base_unit="):
                        raise
        else:
            check_settings(args.base_unit, **common, table_limit=args.table_limit)
    except ValueError as exc:
        raise SettingError(*_as_option(str(exc), argv, args.command)) from None


def _settings_of(args: argparse.Namespace, *names: str) -> dict[str, Any]:
    return {name: getattr(args, name) for name in names}


# --- the commands -------------------------------------------------------------------------


def _strict(value: Any) -> Any:
    """The data as strict JSON takes it: a figure that cannot be given (NaN) is null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: _strict(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_strict(item) for item in value]
    return value


def _out(args: argparse.Namespace, data: Any, text: str) -> None:
    if args.json:
        print(json.dumps(_strict(data), indent=2, allow_nan=False))
    else:
        print(text)
    sys.stdout.flush()  # before any warning or error on standard error, also in `2>&1`


def _amount(value: float) -> str:
    """A money amount as the tool shows every one: two decimals, thousands grouped."""
    return f"{value:,.2f}"


def _unit(value: float) -> str:
    """A base unit: two decimals, or as many as it has when it is finer than a cent."""
    text = f"{value:.2f}"
    return text if float(text) == value else repr(value)


def _settings_line(s: dict[str, Any], *, base_unit: bool = True) -> str:
    unit = f"Base unit {_unit(s['base_unit'])}, balance " if base_unit else "Balance "
    return (
        f"{unit}{_amount(s['initial_balance'])}, goal +{_amount(s['goal'])}, loss limit "
        f"{_amount(s['max_loss'])}; live rules: multipliers "
        f"{','.join(map(str, s['multipliers']))}, table limit {_amount(s['table_limit'])}"
    )


def _chart(args: argparse.Namespace, draw: Callable[[], object]) -> str | None:
    """Draws the chart when one was asked for; returns the error's text when it failed (the
    results are printed all the same)."""
    if not args.chart:
        return None
    try:
        draw()
    except OSError as exc:
        return str(exc)
    except Exception as exc:  # a chart that cannot be drawn is no setting's fault
        return f"cannot draw the chart {args.chart!r}: {exc}"
    return None


def _finish(
    args: argparse.Namespace,
    data: dict[str, Any],
    lines: list[str],
    chart_error: str | None,
    written: str = "Chart written to",
) -> int:
    data["chart"] = args.chart if args.chart and chart_error is None else None
    if chart_error is not None:
        data["chart_error"] = chart_error
    elif args.chart:
        lines.append(f"\n{written} {args.chart}")
    _out(args, data, "\n".join(lines))
    if chart_error is not None:
        print(f"{PROG} {args.command}: error: {chart_error}", file=sys.stderr)
        return 1
    return 0


def _note(args: argparse.Namespace, notes: Iterable[str | None]) -> None:
    """Says before the work what will take long (on standard error)."""
    for note in notes:
        if note is not None:
            print(f"{PROG} {args.command}: note: {note}", file=sys.stderr, flush=True)


def _figure(figures: Figures, key: str, form: Callable[[float], str], width: int = 18) -> str:
    """One cell of the odds table: the figure, marked "~" when it is estimated and "?" when
    the estimate is one that cannot be right (see _estimate_lines)."""
    value = figures[key]
    if value is None:
        return f"{'unknown':>{width}}"
    doubt = " ?" if figures.get("loss_unreliable") and key.startswith("expected_loss") else ""
    return f"{('~' if figures['estimate'] else '') + form(value) + doubt:>{width}}"


def _estimate_lines(label: str, rules: Figures) -> list[str]:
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
            f"%, loss per session {_amount(loss_low)} to {_amount(loss_high)}, per unit "
            f"staked {100 * per_low:.3f} to {100 * per_high:.3f} %"
        )
    if rules.get("loss_unreliable"):
        text += (
            ". ? The estimated loss cannot be right: every unit staked costs 2.70 % on "
            "average, and its interval leaves that out. The simulated sessions missed "
            "rare large losses; trust the chance, not the estimated loss"
        )
    return textwrap.wrap(f"({text})", 92, initial_indent="  ", subsequent_indent="   ")


def _run_odds(args: argparse.Namespace) -> int:
    from . import _report

    s = _settings_of(
        args,
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "multipliers",
        "table_limit",
        "seed",
    )
    _note(args, [_report.takes_long(s["base_unit"], s)])
    report, results = _report.odds(s, sys.stderr, lengths=bool(args.chart))
    chart_error = _chart(args, lambda: _charts.odds_chart(args.chart, results, s, report))
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **report}
    sim, live, pct = report["simulator_rules"], report["live_rules"], report["percentage"]

    def row(label: str, key: str, form: Callable[[float], str]) -> str:
        return f"  {label:<34}{_figure(sim, key, form)}{_figure(live, key, form)}"

    def how(rules: Figures) -> str:
        return "exact" if not rules["estimate"] else f"estimate ({rules['samples']:,})"

    lines = [
        _settings_line(s),
        "",
        f"  {'':<34}{'simulator rules':>18}{'live rules':>18}",
        row("chance of reaching the goal", "probability", lambda p: f"{100 * p:.2f} %"),
        row("expected loss per session", "expected_loss", _amount),
        row(
            "expected loss per unit staked",
            "expected_loss_per_staked",
            lambda v: f"{100 * v:.3f} %",
        ),
        row("expected total staked", "expected_total_staked", _amount),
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
    return _finish(args, data, lines, chart_error)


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
    start, goal, loss = (_amount(s[k]) for k in ("initial_balance", "goal", "max_loss"))
    text = (
        f"In plain words: a session starts with {start} and stops as soon as it is {goal} up "
        f"(the goal), or when its next stake would take it more than {loss} down (the loss "
        f"limit) or past the table limit of {_amount(s['table_limit'])}. Played with the live "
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
                f"{_amount(live['loss_when_short'])} down. That is what the chance costs: on "
                f"average a session loses {about}{_amount(live['expected_loss'])}, "
                f"{100 * live['expected_loss_per_staked']:.2f} % of the {about}"
                f"{_amount(live['expected_total_staked'])} it stakes over {about}"
                f"{live['expected_spins']:,.1f} spins."
            )
    text += (
        " Whatever the settings, the table keeps 2.70 % of every unit staked. With the "
        f"simulator's rules (the stake doubled after every loss, no table limit) it "
        f"{_chance_words(sim, goal)}."
    )
    return textwrap.fill(text, 92)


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


def _best_cells(row: Figures) -> str:
    ceiling = row.get("best_possible")
    if not ceiling:
        return f"{'-':>15}{'-':>9}"
    share = "-" if ceiling["efficiency"] is None else f"{100 * ceiling['efficiency']:.2f} %"
    return f"{100 * ceiling['probability']:>13.2f} %{share:>9}"


def _chance_cell(figures: Figures | None, width: int = 14) -> str:
    if figures is None:
        return f"{'no spin':>{width}}"
    p = figures["probability"]
    if p is None:
        return f"{'unknown':>{width}}"
    text = f"{'~' if figures['estimate'] else ''}{100 * p:.2f} %"
    return f"{text:>{width}}"


def _run_tune(args: argparse.Namespace) -> int:
    from . import _report

    s = _settings_of(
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
    report = _report.tune(
        s,
        sys.stderr,
        announce=None if s["base_units"] is None else (lambda notes: _note(args, notes)),
    )
    rows = report["candidates"]
    chart_error = _chart(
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
        f"Candidates from {report['source']}: {', '.join(_unit(r['base_unit']) for r in rows)}",
        f"{_settings_line(s, base_unit=False)}; seed {s['seed']}",
        "",
        f"  {'base unit':>10}{'chance, sim.':>14}{'chance, live':>14}{'loss, live':>13}"
        f"{'Orvanta_Percentage (95 %)':>34}{'best possible':>15}{'share':>9}",
    ]
    estimated = []
    for r in rows:
        if not r["eligible"]:
            lines.append(
                f"  {_unit(r['base_unit']):>10}   not scored: larger than the goal, "
                "the balance or the loss limit (0.0 %)"
            )
            continue
        sim, live = r["simulator_rules"], r["live_rules"]
        lo, hi = r["ci95"]
        mark = "  <- Orvanta_Optimal_Base_Unit" if r.get("chosen") else ""
        loss = (
            "-"
            if live is None or live["expected_loss"] is None
            else (("~" if live["estimate"] else "") + _amount(live["expected_loss"]))
        )
        lines.append(
            f"  {_unit(r['base_unit']):>10}{_chance_cell(sim)}{_chance_cell(live)}{loss:>13}"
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
            text = f"base unit {_unit(unit)}, {label}: {_report.percent_text(figures)}"
            if (
                figures["expected_loss_ci95"] is not None
                and None not in figures["expected_loss_ci95"]
            ):
                low, high = figures["expected_loss_ci95"]
                text += (
                    f"; loss per session about {_amount(figures['expected_loss'])} "
                    f"(95 % interval {_amount(low)} to {_amount(high)})"
                )
            if figures["loss_unreliable"]:
                text += " ? not to be trusted: its interval leaves out 2.70 % of the stakes"
            lines += textwrap.wrap(text, 92, initial_indent="  ", subsequent_indent="    ")
    chosen = report["chosen"]
    lines += [
        "",
        f"Orvanta_Optimal_Base_Unit chooses {_unit(chosen['base_unit'])} "
        f"({chosen['percentage']:.2f} %, from the simulator's rules).",
    ]
    if any(r["eligible"] and not r["live_rules"] for r in rows):
        lines.append(
            "no spin: under the live rules a quarter of the first stake is above the table limit."
        )
    if report["warnings"]:
        lines.append(f"{len(report['warnings'])} warning(s) on standard error.")
    code = _finish(args, data, lines, chart_error)
    for warning in report["warnings"]:
        print(f"{PROG} tune: warning: {warning}", file=sys.stderr)
    return code


def _run_play(args: argparse.Namespace) -> int:
    from . import _play

    s = _settings_of(
        args,
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "multipliers",
        "form_data",
        "table_limit",
        "seed",
        "real_time",
    )
    s["to"] = args.email
    header = [
        f"Live session at {s['casino']}, {s['table']} ({s['currency']}), simulated table, "
        f"{'real' if s['real_time'] else 'virtual'} clock, seed {s['seed']}",
        f"Base unit {_unit(s['base_unit'])}, balance {_amount(s['initial_balance'])}, goal "
        f"+{_amount(s['goal'])}, loss limit {_amount(s['max_loss'])}, multipliers "
        f"{','.join(map(str, s['multipliers']))}"
        f"{' (from ' + s['form_data'] + ')' if s['form_data'] else ''}, table limit "
        f"{_amount(s['table_limit'])}",
        "",
    ]
    if not args.json:  # at once: a real-time session takes half a minute a round
        print("\n".join(header), flush=True)
    result = _play.play(s, sys.stderr)
    chart_error = _chart(args, lambda: _charts.play_chart(args.chart, result, s))
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **result}
    record, mail = result["record"], result["mail"]
    width = max(map(len, list(record) + list(mail))) + 2
    lines = [
        f"Ended {result['outcome']!r}: {result['reason']}.",
        f"{result['rounds']} rounds played ({result['repeated_rounds']} with the repeat "
        f"control); final balance {_amount(result['final_balance'])}, the table's own count "
        f"{result['table_balance']:.2f}.",
        "",
        "Record the host would store:",
        *(f"  {key:<{width}}{value}" for key, value in record.items()),
        "",
        "Report that would be mailed:",
        *(f"  {key:<{width}}{value}" for key, value in mail.items()),
    ]
    return _finish(args, data, lines, chart_error, "Balance curve written to")


def _run_install(args: argparse.Namespace) -> int:
    from . import _install_ui

    if args.restore:
        result = _install_ui.restore(args.folder)
        text = f"Put the backups of index.html and scripts.js back in {result['folder']}."
    else:
        result = _install_ui.install(args.folder)
        changed = " and ".join(result["changed"]) or "nothing"
        text = "\n".join(
            result["messages"]
            + [
                f"Patched {changed} in {result['folder']}.",
                f"Backups: {', '.join(os.path.basename(b) for b in result['backups'])} "
                f"({PROG} install-ui --restore FOLDER puts them back).",
            ]
        )
    _out(args, result, text)
    return 0


def _as_option(message: str, argv: list[str], command: str) -> tuple[str, str]:
    """The analysis's message "initial_balance=1e+12: initial_balance is ..." in the tool's
    words: the option and the rest ("--initial-balance", "1000000000000 is ..."), the value
    as typed."""
    match = re.match(r"(\w+)=(.*?): \1 (.*)", message, re.S)
    if match is None:
        return "error:", message
    name, value, reason = match.groups()
    if command == "tune" and name == "base_unit":
        return "--base-units", f"{value} {reason}"
    option = "--" + name.replace("_", "-")
    typed = [a.split("=", 1)[1] for a in argv if a.startswith(option + "=")]
    typed += [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == option]
    return option, f"{typed[-1] if typed else value} {reason}"


def main(argv: Sequence[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="replace")
    words = sys.argv[1:] if argv is None else list(argv)
    parser = build_parser()
    args = parser.parse_args(words)
    command: argparse.ArgumentParser = args.command_parser
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        _check(args, words)
    except SettingError as exc:
        command.error(str(exc))
    try:
        return run(args)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`orvanta-lab tune | head`): no traceback at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as exc:  # the work failed: say so, no traceback for the user
        from ._install_ui import InstallError

        # Every setting was checked before the work: what fails in it is no usage error.
        if isinstance(exc, (ValueError, InstallError, OSError)):
            print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
            return 1
        raise
