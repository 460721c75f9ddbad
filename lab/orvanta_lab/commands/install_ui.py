"""`orvanta-lab install-ui`: the installer run on a host front-end folder, with backups."""

from __future__ import annotations

import argparse
import os
from typing import TYPE_CHECKING

from .._settings import SettingError
from ..cli import PROG, command, out

if TYPE_CHECKING:
    from ..cli import Subparsers


def add_parser(commands: Subparsers) -> None:
    install = command(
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
    install.set_defaults(run=run, check=check, command_parser=install)


def check(args: argparse.Namespace, argv: list[str]) -> None:
    from .. import _install_ui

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
                f"finds no backup of {' and '.join(lost)} in {args.folder!r}: nothing to put back",
            )
    else:
        missing = _install_ui.missing_files(args.folder)
        if missing:
            raise SettingError(
                "FOLDER",
                f"{args.folder!r} has no {' and no '.join(missing)}"
                ": it is not a host front-end folder",
            )


def run(args: argparse.Namespace) -> int:
    from .. import _install_ui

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
    out(args, result, text)
    return 0
