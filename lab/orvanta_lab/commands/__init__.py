"""The tool's commands, one module each: its options, the checks that need several of them,
and its output. Each registers its subcommand with `add_parser(commands)`, which sets the
parser's `run` and `check`; `cli.build_parser` adds them in the order of `COMMANDS`."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import TYPE_CHECKING

from ..cli import chart_file, command, money_options
from . import design, install_ui, odds, play, sessions, tune

if TYPE_CHECKING:
    from ..cli import Subparsers


def _add_design(commands: Subparsers) -> None:
    parser = design.add_parser(
        commands,
        new_command=command,
        money_options=lambda p: money_options(p, base_unit=False),
        chart_file=chart_file,
    )
    parser.set_defaults(check=_check_design)


def _check_design(args: argparse.Namespace, argv: list[str]) -> None:
    design.check(args)


COMMANDS: tuple[Callable[[Subparsers], None], ...] = (
    odds.add_parser,
    tune.add_parser,
    _add_design,
    sessions.add_parser,
    play.add_parser,
    install_ui.add_parser,
)
