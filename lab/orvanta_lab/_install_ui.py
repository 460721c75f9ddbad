"""Patching a front-end folder with the installer module, with backups to go back to.

The installer patches the folder it finds through `sys._MEIPASS` when it is imported, once per
process: it runs in a child interpreter with `sys._MEIPASS` set to the folder, so nothing is
written beside the installed module.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile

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


def install(folder: str) -> dict:
    """Backs both files up (an existing backup, the copy taken before an earlier run, is kept)
    and runs the installer on the folder. A run that reports an error puts the backups back."""
    folder = os.path.abspath(folder)
    made = []
    for name in FILES:
        backup = backup_path(folder, name)
        if not os.path.exists(backup):
            _copy(os.path.join(folder, name), backup)
            made.append(backup)
    before = {name: _read(folder, name) for name in FILES}
    child = subprocess.run([sys.executable, "-c", _CHILD, folder], capture_output=True,
                           text=True, cwd=tempfile.gettempdir())
    lines = child.stdout.splitlines()
    failed = child.returncode != 0 or any(
        line.startswith("An error occurred") or "not found in file" in line for line in lines)
    if failed:
        for name in FILES:
            _copy(backup_path(folder, name), os.path.join(folder, name))
        for backup in made:
            os.unlink(backup)
        detail = "\n".join(lines + child.stderr.splitlines()[-5:])
        raise InstallError(f"the installer failed on {folder!r}; the files were put back:\n"
                           f"{detail}")
    changed = [name for name in FILES if _read(folder, name) != before[name]]
    return {"folder": folder, "changed": changed, "messages": lines,
            "backups": [backup_path(folder, name) for name in FILES]}


def restore(folder: str) -> dict:
    folder = os.path.abspath(folder)
    for name in FILES:
        _copy(backup_path(folder, name), os.path.join(folder, name))
    for name in FILES:
        os.unlink(backup_path(folder, name))
    return {"folder": folder, "restored": list(FILES)}


def _read(folder: str, name: str) -> bytes:
    with open(os.path.join(folder, name), "rb") as file:
        return file.read()
