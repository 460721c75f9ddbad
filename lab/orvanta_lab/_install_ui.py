"""Patching a front-end folder with the installer module, with backups to go back to.

The installer patches the folder it finds through `sys._MEIPASS` when it is imported, once per
process: it runs in a child interpreter with `sys._MEIPASS` set to the folder, so nothing is
written beside the installed module.

Files are put back with the installer's own rewrite (`_frontend_files.rewrite_file`): never
half-written, and the same files as before (owner, permission bits, hard links).
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
from typing import Any

from . import _frontend_files

FILES = ("index.html", "scripts.js")
BACKUP_SUFFIX = ".orvanta-lab-backup"

_CHILD = "import sys\nsys._MEIPASS = sys.argv[1]\nimport Add_strategy_Orvanta\n"


class InstallError(Exception):
    pass


def missing_files(folder: str) -> list[str]:
    return [name for name in FILES if not os.path.isfile(os.path.join(folder, name))]


def backup_path(folder: str, name: str) -> str:
    return os.path.join(folder, name + BACKUP_SUFFIX)


def _copy(source: str, target: str) -> None:
    """Copies the bytes and permission bits of `source` through a temporary file beside
    `target`, moved into place."""
    with open(source, "rb") as file:
        data = file.read()
    handle, temporary = tempfile.mkstemp(prefix=".orvanta-lab-", dir=os.path.dirname(target))
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        shutil.copymode(source, temporary)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def install(folder: str) -> dict[str, Any]:
    """Backs both files up (an existing backup, the copy taken before the first run, is kept
    for --restore) and runs the installer on the folder. A run that reports an error leaves the
    files as this run found them, and the backups as they were before it."""
    folder = os.path.abspath(folder)
    before = {name: _read(folder, name) for name in FILES}
    made = []
    try:
        for name in FILES:
            backup = backup_path(folder, name)
            if not os.path.exists(backup):
                _copy(os.path.join(folder, name), backup)
                made.append(backup)
    except BaseException:
        for backup in made:
            os.unlink(backup)
        raise
    child = subprocess.run(
        [sys.executable, "-c", _CHILD, folder],
        capture_output=True,
        text=True,
        cwd=tempfile.gettempdir(),
    )
    lines = child.stdout.splitlines()
    failed = child.returncode != 0 or any(
        line.startswith("An error occurred") or "not found in file" in line for line in lines
    )
    if failed:
        _undo(folder, before, made, lines + child.stderr.splitlines()[-5:])
    changed = [name for name in FILES if _read(folder, name) != before[name]]
    return {
        "folder": folder,
        "changed": changed,
        "messages": lines,
        "backups": [backup_path(folder, name) for name in FILES],
    }


def _undo(folder: str, before: dict[str, bytes], made: list[str], messages: list[str]) -> None:
    """After a failed run: the files the installer changed go back to what this run found, the
    backups this run made go; raises InstallError with the installer's own messages."""
    put_back, kept = [], []
    for name in FILES:
        path = os.path.join(folder, name)
        if _read(folder, name) == before[name]:
            continue
        try:
            _frontend_files.rewrite_file(path, before[name])
            put_back.append(name)
        except OSError as exc:
            kept.append(f"{name} could not be put back ({exc})")
    for backup in made:
        try:
            os.unlink(backup)
        except OSError as exc:
            kept.append(f"{os.path.basename(backup)} could not be removed ({exc})")
    what = "nothing was changed"
    if put_back:
        found = "it" if len(put_back) == 1 else "them"
        what = f"{' and '.join(put_back)} put back as this run found {found}"
    detail = "\n".join(messages + kept)
    raise InstallError(f"the installer failed on {folder!r} ({what}):\n{detail}")


def restore(folder: str) -> dict[str, Any]:
    """Puts the backups of the first install back, in place (the same files), and removes
    them once both are back."""
    folder = os.path.abspath(folder)
    for name in FILES:
        with open(backup_path(folder, name), "rb") as file:
            _frontend_files.rewrite_file(os.path.join(folder, name), file.read())
    for name in FILES:
        os.unlink(backup_path(folder, name))
    return {"folder": folder, "restored": list(FILES)}


def _read(folder: str, name: str) -> bytes:
    with open(os.path.join(folder, name), "rb") as file:
        return file.read()
