"""`orvanta-lab play`: one live session of the strategy against the simulated table."""

from __future__ import annotations

import argparse
import sys
from typing import TYPE_CHECKING

from .. import _charts, _explain, _settings, _spins
from .._format import amount, unit_text
from ..cli import (
    check_session,
    command,
    common_options,
    draw_chart,
    finish,
    money_options,
    settings_of,
    table_names,
    warn,
)

if TYPE_CHECKING:
    from ..cli import Subparsers


def add_parser(commands: Subparsers) -> None:
    play = command(
        commands,
        "play",
        explain=_explain.PLAY,
        help="one live session of Orvanta_Strategy against the simulated table",
        description="Plays one live session of Orvanta_Strategy against the simulated table "
        "(a virtual clock by default, so hundreds of rounds take a moment) and shows why it "
        "ended, the record the host would store and the report that would be mailed.",
    )
    group = money_options(play)
    group.add_argument(
        "--form-data",
        type=_settings.existing_file,
        metavar="FILE",
        help="take the multipliers from a form data file as the host writes it "
        "(a JSON object with ORV_prog_1 to ORV_prog_9) instead of "
        "--multipliers; the file itself is left as it is",
    )
    table_names(play)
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
    _spins.add_options(play)
    common_options(play, "seed of the wheel and of the layout choice")
    play.set_defaults(run=run, check=check, command_parser=play)


def check(args: argparse.Namespace, argv: list[str]) -> None:
    check_session(args, argv)
    _spins.check(args)


def run(args: argparse.Namespace) -> int:
    from .. import _chips, _play

    if args.spins is not None:
        return _spins.run(args)

    s = settings_of(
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
        f"Base unit {unit_text(s['base_unit'])}, balance {amount(s['initial_balance'])}, goal "
        f"+{amount(s['goal'])}, loss limit {amount(s['max_loss'])}, multipliers "
        f"{','.join(map(str, s['multipliers']))}"
        f"{' (from ' + s['form_data'] + ')' if s['form_data'] else ''}, table limit "
        f"{amount(s['table_limit'])}",
        "",
    ]
    if not args.json:  # at once: a real-time session takes half a minute a round
        print("\n".join(header), flush=True)
    unmade = _chips.unmade_warning(s["base_unit"], s)
    warn(args, [] if unmade is None else [unmade])
    result = _play.play(s, sys.stderr)
    result["warnings"] = ([] if unmade is None else [unmade]) + result["warnings"]
    chart_error = draw_chart(args, lambda: _charts.play_chart(args.chart, result, s))
    data = {"settings": {**s, "multipliers": list(s["multipliers"])}, **result}
    record, mail = result["record"], result["mail"]
    width = max(map(len, list(record) + list(mail))) + 2
    lines = [
        f"Ended {result['outcome']!r}: {result['reason']}.",
        f"{_rounds(result['rounds'])} played ({result['repeated_rounds']} with the repeat "
        f"control); final balance {amount(result['final_balance'])}, the table's own count "
        f"{result['table_balance']:.2f}.",
        "",
        "Record the host would store:",
        *(f"  {key:<{width}}{value}" for key, value in record.items()),
        "",
        "Report that would be mailed:",
        *(f"  {key:<{width}}{value}" for key, value in mail.items()),
    ]
    if result["warnings"]:
        lines.append(f"{len(result['warnings'])} warning(s) on standard error.")
    code = finish(args, data, lines, chart_error, "Balance curve written to")
    warn(args, result["warnings"][unmade is not None :])
    return code


def _rounds(count: int) -> str:
    return "1 round" if count == 1 else f"{count} rounds"
