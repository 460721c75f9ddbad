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
from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING, Any

from . import _charts, _settings
from ._format import amount, unit_text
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


def command(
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


def chart_file(text: str) -> str:
    if not _charts.available():
        raise argparse.ArgumentTypeError(
            "charts need matplotlib, which is not installed: pip install 'orvanta[lab]' "
            "(or pip install matplotlib)"
        )
    return _settings.chart_file(text)


def money_options(
    parser: argparse.ArgumentParser, *, base_unit: bool = True, initial_balance: bool = True
) -> argparse._ArgumentGroup:
    """A session's settings; a command whose base units or balance come otherwise leaves
    those out."""
    group = parser.add_argument_group("session settings")
    if base_unit:
        group.add_argument(
            "--base-unit",
            type=_settings.base_unit,
            default=DEFAULTS["base_unit"],
            metavar="AMOUNT",
            help="the unit stake; a spin stakes eight units (default %(default)s)",
        )
    if initial_balance:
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


def common_options(parser: argparse.ArgumentParser, seed_help: str) -> None:
    parser.add_argument(
        "--seed",
        type=_settings.seed,
        default=DEFAULTS["seed"],
        metavar="N",
        help=f"{seed_help} (default %(default)s)",
    )
    parser.add_argument(
        "--chart",
        type=chart_file,
        metavar="FILE",
        help="also write a chart to FILE, PNG or SVG as its name ends (needs matplotlib)",
    )
    parser.add_argument(
        "--json", action="store_true", help="print the results as one JSON document"
    )


def table_names(parser: argparse.ArgumentParser) -> None:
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
    from .commands import COMMANDS

    parser = argparse.ArgumentParser(
        prog=PROG, description=__doc__.split("\n\n")[0], allow_abbrev=False
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for add_parser in COMMANDS:
        add_parser(commands)
    return parser


# --- the checks that odds, tune and play share --------------------------------------------


def check_session(args: argparse.Namespace, argv: list[str]) -> None:
    """The session's settings together: the multipliers from --form-data or --multipliers,
    the amounts against each other and as the analysis takes them."""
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
        raise SettingError(*as_option(str(exc), argv, args.command)) from None


def settings_of(args: argparse.Namespace, *names: str) -> dict[str, Any]:
    return {name: getattr(args, name) for name in names}


# --- output that every command shares --------------------------------------------------


def _strict(value: Any) -> Any:
    """The data as strict JSON takes it: a figure that cannot be given (NaN) is null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: _strict(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_strict(item) for item in value]
    return value


def out(args: argparse.Namespace, data: Any, text: str) -> None:
    if args.json:
        print(json.dumps(_strict(data), indent=2, allow_nan=False))
    else:
        print(text)
    sys.stdout.flush()  # before any warning or error on standard error, also in `2>&1`


def settings_line(s: dict[str, Any], *, base_unit: bool = True) -> str:
    unit = f"Base unit {unit_text(s['base_unit'])}, balance " if base_unit else "Balance "
    return (
        f"{unit}{amount(s['initial_balance'])}, goal +{amount(s['goal'])}, loss limit "
        f"{amount(s['max_loss'])}; live rules: multipliers "
        f"{','.join(map(str, s['multipliers']))}, table limit {amount(s['table_limit'])}"
    )


def draw_chart(args: argparse.Namespace, draw: Callable[[], object]) -> str | None:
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


def finish(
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
    out(args, data, "\n".join(lines))
    if chart_error is not None:
        print(f"{PROG} {args.command}: error: {chart_error}", file=sys.stderr)
        return 1
    return 0


def warn(args: argparse.Namespace, warnings: Iterable[str]) -> None:
    """Each warning on standard error, as it is found (some before the work)."""
    for warning in warnings:
        print(f"{PROG} {args.command}: warning: {warning}", file=sys.stderr, flush=True)


def as_option(message: str, argv: list[str], command: str) -> tuple[str, str]:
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


def _values_that_look_like_options(parser: argparse.ArgumentParser, words: list[str]) -> list[str]:
    """The words with a value that starts with "-" joined to its option ("--base-units",
    "-1,2" as "--base-units=-1,2"), so that the value's own check speaks rather than argparse's
    "expected one argument"; a word that is an option of the tool stays an option."""
    takes_value, options = set(), set()
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for command_parser in action.choices.values():
                for option in command_parser._actions:
                    options.update(option.option_strings)
                    if option.nargs is None and option.option_strings:
                        takes_value.update(option.option_strings)
    joined: list[str] = []
    for word in words:
        value = word.split("=", 1)[0]
        if joined and joined[-1] in takes_value and word.startswith("-") and value not in options:
            joined[-1] = f"{joined[-1]}={word}"
        else:
            joined.append(word)
    return joined


def main(argv: Sequence[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="replace")
    parser = build_parser()
    words = _values_that_look_like_options(parser, sys.argv[1:] if argv is None else list(argv))
    args = parser.parse_args(words)
    command: argparse.ArgumentParser = args.command_parser
    run: Callable[[argparse.Namespace], int] = args.run
    check: Callable[[argparse.Namespace, list[str]], None] = args.check
    try:
        check(args, words)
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
