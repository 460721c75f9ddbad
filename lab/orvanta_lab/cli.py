"""orvanta-lab: the strategy's odds, its base-unit tuning, the design of its progression, a live
session against a simulated table and the front-end installer, from the command line.

Exit status 0 on success, 2 on a usage error (every setting is checked before any work), 1
when the work itself fails; messages go to standard error, results to standard output (as
JSON with --json).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import textwrap

from . import _charts, _design, _settings
from ._settings import DEFAULTS, SettingError

PROG = "orvanta-lab"


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("orvanta")
    except PackageNotFoundError:
        return "unknown (not installed)"


def _chart_file(text: str) -> str:
    if not _charts.available():
        raise argparse.ArgumentTypeError(
            "charts need matplotlib, which is not installed: pip install 'orvanta[lab]' "
            "(or pip install matplotlib)")
    return _settings.chart_file(text)


def _money_options(parser, *, base_unit=True):
    group = parser.add_argument_group("session settings")
    if base_unit:
        group.add_argument("--base-unit", type=_settings.base_unit, default=DEFAULTS["base_unit"],
                           metavar="AMOUNT", help="the unit stake; a spin stakes eight units "
                           "(default %(default)s)")
    group.add_argument("--initial-balance", type=_settings.money, metavar="AMOUNT",
                       default=DEFAULTS["initial_balance"],
                       help="the balance at the start (default %(default)s)")
    group.add_argument("--goal", type=_settings.money, default=DEFAULTS["goal"], metavar="AMOUNT",
                       help="the profit that ends a session as won (default %(default)s)")
    group.add_argument("--max-loss", type=_settings.money, default=DEFAULTS["max_loss"],
                       metavar="AMOUNT", help="the loss limit: no spin is played whose loss "
                       "would take the balance below balance - loss limit (default %(default)s)")
    group.add_argument("--multipliers", type=_settings.multipliers, metavar="M1,...,M9",
                       help="the nine stake multipliers after a 1st, 2nd, ... 9th loss in a row, "
                       "as the player sets them for a live session (default 2,2,2,2,2,2,2,2,2)")
    group.add_argument("--table-limit", type=_settings.money, default=DEFAULTS["table_limit"],
                       metavar="AMOUNT", help="the table's bet limit; a live session stops when "
                       "a quarter of its next stake is above it (default %(default)s)")
    return group


def _common_options(parser, seed_help):
    parser.add_argument("--seed", type=_settings.seed, default=DEFAULTS["seed"], metavar="N",
                        help=f"{seed_help} (default %(default)s)")
    parser.add_argument("--chart", type=_chart_file, metavar="FILE",
                        help="also write a PNG chart to FILE (needs matplotlib)")
    parser.add_argument("--json", action="store_true",
                        help="print the results as one JSON document")


def _table_names(parser):
    parser.add_argument("--casino", type=_settings.name, default="Stand-in Casino",
                        help="the casino's name (default %(default)s)")
    parser.add_argument("--table", type=_settings.name, default="Table 1",
                        help="the table's name (default %(default)s)")
    parser.add_argument("--currency", type=_settings.name, default="EUR",
                        help="the table's currency (default %(default)s)")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version=f"{PROG} {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    odds = commands.add_parser(
        "odds", help="the chance of reaching the goal before the loss limit, exactly and as "
        "the module estimates it",
        description="The exact probability of winning GOAL before losing MAX_LOSS, under the "
        "simulator's rules (stake doubled after every loss, no table limit) and under the live "
        "rules (the nine multipliers, the table limit); the expected loss per session and per "
        "unit staked, the expected session length; and beside them the module's own "
        "Orvanta_Percentage over 10000 simulated sessions with its 95 %% interval.")
    _money_options(odds)
    _common_options(odds, "seed of the shared generator before Orvanta_Percentage")
    odds.set_defaults(run=_run_odds, command_parser=odds)

    tune = commands.add_parser(
        "tune", help="every candidate base unit, and the one Orvanta_Optimal_Base_Unit chooses",
        description="For each candidate base unit: the exact probability of reaching the goal "
        "under both rule sets, the expected loss under the live rules and the module's "
        "Orvanta_Percentage; the choice of Orvanta_Optimal_Base_Unit is marked, with a warning "
        "when it is within the sampling noise of another candidate or below a useful chance.")
    _money_options(tune, base_unit=False)
    tune.add_argument("--base-units", type=_settings.base_units, metavar="B1,B2,...",
                      help="the candidates (default: the base units of the stand-in table)")
    tune.add_argument("--min-chance", type=_settings.percent, default=50, metavar="PERCENT",
                      help="warn when the choice reaches the goal less often than this under "
                      "the live rules (default %(default)s)")
    _table_names(tune)
    _common_options(tune, "seed of the shared generator before Orvanta_Optimal_Base_Unit")
    tune.set_defaults(run=_run_tune, command_parser=tune)

    _design.add_parser(commands, money_options=lambda p: _money_options(p, base_unit=False),
                       chart_file=_chart_file)

    play = commands.add_parser(
        "play", help="one live session of Orvanta_Strategy against the simulated table",
        description="Plays one live session of Orvanta_Strategy against the simulated table "
        "(a virtual clock by default, so hundreds of rounds take a moment) and shows why it "
        "ended, the record the host would store and the report that would be mailed.")
    group = _money_options(play)
    group.add_argument("--form-data", type=_settings.existing_file, metavar="FILE",
                       help="take the multipliers from a form data file as the host writes it "
                       "(a JSON object with ORV_prog_1 to ORV_prog_9) instead of "
                       "--multipliers; the file itself is left as it is")
    _table_names(play)
    play.add_argument("--email", type=_settings.name, default="player@mail.example",
                      help="the player's address for the report (default %(default)s)")
    play.add_argument("--real-time", action="store_true",
                      help="play at the table's real pace (about 30 seconds a round)")
    _common_options(play, "seed of the wheel and of the layout choice")
    play.set_defaults(run=_run_play, command_parser=play)

    install = commands.add_parser(
        "install-ui", help="patch a host front-end folder with the installer, with backups",
        description="Backs up index.html and scripts.js of FOLDER, then runs the installer "
        "module on FOLDER; --restore puts the backups back.")
    install.add_argument("folder", metavar="FOLDER", help="the folder of index.html and scripts.js")
    install.add_argument("--restore", action="store_true",
                         help="put the backups of an earlier install-ui back")
    install.add_argument("--json", action="store_true", help="print the result as JSON")
    install.set_defaults(run=_run_install, command_parser=install)
    return parser


# --- checks that need several settings ----------------------------------------------------


def _check(args) -> None:
    if args.command in ("odds", "play", "tune"):
        if getattr(args, "form_data", None) is not None:
            if args.multipliers is not None:
                raise SettingError("--form-data", "and --multipliers both give the "
                                   "multipliers: use one of them")
            args.multipliers = tuple(_settings.form_multipliers(args.form_data))
        elif args.multipliers is None:
            args.multipliers = DEFAULTS["multipliers"]
        _settings.check_session(base_unit=getattr(args, "base_unit", None),
                                initial_balance=args.initial_balance, goal=args.goal,
                                max_loss=args.max_loss, table_limit=args.table_limit)
    if args.command == "design":
        _design.check(args)
    if args.command == "install-ui":
        from . import _install_ui

        if not os.path.isdir(args.folder):
            raise SettingError("FOLDER", f"{args.folder!r} is not a folder")
        if args.restore:
            lost = [name for name in _install_ui.FILES
                    if not os.path.isfile(_install_ui.backup_path(args.folder, name))]
            if lost:
                raise SettingError("--restore", f"finds no backup of {' and '.join(lost)} in "
                                   f"{args.folder!r}: nothing to put back")
        else:
            missing = _install_ui.missing_files(args.folder)
            if missing:
                raise SettingError("FOLDER", f"{args.folder!r} has no {' and no '.join(missing)}"
                                   ": it is not a host front-end folder")


def _settings_of(args, *names) -> dict:
    return {name: getattr(args, name) for name in names}


# --- the commands -------------------------------------------------------------------------


def _out(args, data, text: str) -> None:
    if args.json:
        print(json.dumps(data, indent=2))
    else:
        print(text)


def _amount(value) -> str:
    return f"{value:,.2f}"


def _run_odds(args) -> int:
    from . import _report

    s = _settings_of(args, "base_unit", "initial_balance", "goal", "max_loss", "multipliers",
                     "table_limit", "seed")
    report, results = _report.odds(s, sys.stderr, lengths=bool(args.chart))
    if args.chart:
        _charts.odds_chart(args.chart, results, s)
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **report,
            "chart": args.chart}
    sim, live, pct = report["simulator_rules"], report["live_rules"], report["percentage"]

    def row(label, key, form):
        return f"  {label:<34}{form(sim[key]):>18}{form(live[key]):>18}"

    lines = [
        f"Base unit {s['base_unit']}, balance {s['initial_balance']}, goal +{s['goal']}, "
        f"loss limit {s['max_loss']}; live rules: multipliers "
        f"{','.join(map(str, s['multipliers']))}, table limit {s['table_limit']}",
        "",
        f"  {'':<34}{'simulator rules':>18}{'live rules':>18}",
        row("chance of reaching the goal", "probability", lambda p: f"{100 * p:.2f} %"),
        row("expected loss per session", "expected_loss", _amount),
        row("expected loss per unit staked", "expected_loss_per_staked",
            lambda v: f"{100 * v:.3f} %"),
        row("expected total staked", "expected_total_staked", _amount),
        row("expected session length (spins)", "expected_spins", lambda v: f"{v:.1f}"),
        row("how", "method", str),
        *(f"  ({label}: {rules['note']}; {rules['samples']} sessions, 95 % interval "
          f"{100 * rules['ci95'][0]:.2f} to {100 * rules['ci95'][1]:.2f} %)"
          for label, rules in (("simulator rules", sim), ("live rules", live))
          if rules["method"] != "exact"),
        "",
        f"  Orvanta_Percentage ({pct['sessions']} simulated sessions, seed {pct['seed']}): "
        f"{pct['value']:.2f} % (95 % interval {pct['ci95'][0]:.2f} to {pct['ci95'][1]:.2f})",
        f"  best possible plan (any whole-unit stakes): "
        f"{100 * report['best_possible']['probability']:.2f} %; the live rules reach "
        f"{100 * report['best_possible']['efficiency']:.2f} % of it",
        "",
        _plain_words(s, sim, live),
    ]
    if args.chart:
        lines.append(f"\nChart written to {args.chart}")
    _out(args, data, "\n".join(lines))
    return 0


def _plain_words(s, sim, live) -> str:
    start, goal, loss = s["initial_balance"], s["goal"], s["max_loss"]
    p = 100 * live["probability"]
    text = (
        f"In plain words: a session starts with {start} and stops as soon as it is {goal} up "
        f"(the goal), or when its next stake would take it more than {loss} down (the loss "
        f"limit) or past the table limit of {s['table_limit']}. Played with the live rules it "
        f"wins its {goal} in {p:.2f} % of sessions; the other {100 - p:.2f} % end on average "
        f"{_amount(live['loss_when_short'])} down. That is what the chance costs: on average a "
        f"session loses {_amount(live['expected_loss'])}, "
        f"{100 * live['expected_loss_per_staked']:.2f} % of the "
        f"{_amount(live['expected_total_staked'])} it stakes over "
        f"{live['expected_spins']:.1f} spins. With the simulator's rules (the stake doubled "
        f"after every loss, no table limit) the chance is {100 * sim['probability']:.2f} %.")
    return textwrap.fill(text, 92)


def _run_tune(args) -> int:
    from . import _report

    s = _settings_of(args, "initial_balance", "goal", "max_loss", "multipliers", "table_limit",
                     "seed", "base_units", "min_chance", "casino", "table", "currency")
    report = _report.tune(s, sys.stderr)
    rows = report["candidates"]
    if args.chart:
        _charts.tune_chart(args.chart, rows, report["chosen"]["base_unit"])
    for warning in report["warnings"]:
        print(f"{PROG} tune: warning: {warning}", file=sys.stderr)
    data = {"settings": {**s, "multipliers": list(s["multipliers"]),
                         "base_units": [r["base_unit"] for r in rows]},
            **report, "chart": args.chart}
    lines = [
        f"Candidates from {report['source']}: "
        f"{', '.join(str(r['base_unit']) for r in rows)}",
        f"Balance {s['initial_balance']}, goal +{s['goal']}, loss limit {s['max_loss']}; live "
        f"rules: multipliers {','.join(map(str, s['multipliers']))}, table limit "
        f"{s['table_limit']}; seed {s['seed']}",
        "",
        f"  {'base unit':>10}{'exact, sim.':>14}{'exact, live':>14}{'loss, live':>13}"
        f"{'Orvanta_Percentage (95 %)':>34}{'best possible':>15}{'share':>9}",
    ]
    for r in rows:
        if not r["eligible"]:
            lines.append(f"  {r['base_unit']!s:>10}   not scored: larger than the goal, the "
                         "balance or the loss limit (0.0 %)")
            continue
        sim, live = r["simulator_rules"], r["live_rules"]
        lo, hi = r["ci95"]
        mark = "  <- Orvanta_Optimal_Base_Unit" if r.get("chosen") else ""
        live_cells = (f"{100 * live['probability']:>12.2f} %{_amount(live['expected_loss']):>13}"
                      if live else f"{'no spin':>14}{'-':>13}")
        ceiling = r.get("best_possible")
        best_cells = (f"{100 * ceiling['probability']:>13.2f} %"
                      f"{100 * ceiling['efficiency']:>7.2f} %" if ceiling else f"{'-':>15}{'-':>9}")
        lines.append(
            f"  {r['base_unit']!s:>10}{100 * sim['probability']:>12.2f} %{live_cells}"
            f"{r['percentage']:>14.2f} % ({lo:.2f} to {hi:.2f}){best_cells}{mark}")
    chosen = report["chosen"]
    lines += ["", f"Orvanta_Optimal_Base_Unit chooses {chosen['base_unit']} "
                  f"({chosen['percentage']:.2f} %)."]
    if any(r["eligible"] and not r["live_rules"] for r in rows):
        lines.append("no spin: under the live rules a quarter of the first stake is above the "
                     "table limit.")
    if report["warnings"]:
        lines.append(f"{len(report['warnings'])} warning(s) on standard error.")
    if args.chart:
        lines.append(f"Chart written to {args.chart}")
    _out(args, data, "\n".join(lines))
    return 0


def _run_play(args) -> int:
    from . import _play

    s = _settings_of(args, "casino", "table", "currency", "base_unit", "initial_balance", "goal",
                     "max_loss", "multipliers", "form_data", "table_limit", "seed", "real_time")
    s["to"] = args.email
    result = _play.play(s, sys.stderr)
    if args.chart:
        _charts.play_chart(args.chart, result["balance_curve"], s)
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **result,
            "chart": args.chart}
    record, mail = result["record"], result["mail"]
    width = max(map(len, list(record) + list(mail))) + 2
    lines = [
        f"Live session at {s['casino']}, {s['table']} ({s['currency']}), simulated table, "
        f"{'real' if s['real_time'] else 'virtual'} clock, seed {s['seed']}",
        f"Base unit {s['base_unit']}, balance {s['initial_balance']}, goal +{s['goal']}, loss "
        f"limit {s['max_loss']}, multipliers {','.join(map(str, s['multipliers']))}"
        f"{' (from ' + s['form_data'] + ')' if s['form_data'] else ''}, table limit "
        f"{s['table_limit']}",
        "",
        f"Ended {result['outcome']!r}: {result['reason']}.",
        f"{result['rounds']} rounds played ({result['repeated_rounds']} with the repeat "
        f"control); final balance {result['final_balance']}, the table's own count "
        f"{result['table_balance']:.2f}.",
        "",
        "Record the host would store:",
        *(f"  {key:<{width}}{value}" for key, value in record.items()),
        "",
        "Report that would be mailed:",
        *(f"  {key:<{width}}{value}" for key, value in mail.items()),
    ]
    if args.chart:
        lines.append(f"\nBalance curve written to {args.chart}")
    _out(args, data, "\n".join(lines))
    return 0


def _run_install(args) -> int:
    from . import _install_ui

    if args.restore:
        result = _install_ui.restore(args.folder)
        text = f"Put the backups of index.html and scripts.js back in {result['folder']}."
    else:
        result = _install_ui.install(args.folder)
        changed = " and ".join(result["changed"]) or "nothing"
        text = "\n".join(result["messages"] + [
            f"Patched {changed} in {result['folder']}.",
            f"Backups: {', '.join(os.path.basename(b) for b in result['backups'])} "
            f"({PROG} install-ui --restore FOLDER puts them back)."])
    _out(args, result, text)
    return 0


def main(argv=None) -> int:
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="replace")
    argv = sys.argv[1:] if argv is None else list(argv)
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        _check(args)
    except SettingError as exc:
        args.command_parser.error(str(exc))
    try:
        return args.run(args)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`orvanta-lab tune | head`): no traceback at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as exc:  # the work failed: say so, no traceback for the user
        from ._install_ui import InstallError

        if isinstance(exc, ValueError):  # a setting the analysis refuses, before any output
            args.command_parser.error(str(exc))
        if isinstance(exc, (InstallError, OSError)):
            print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
            return 1
        raise
