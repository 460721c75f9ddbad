"""write_form_data: the host's form data file with nine progression multipliers, as the
front end's number inputs would have saved them."""

from __future__ import annotations

import contextlib
import json
import os
import re
import secrets
import sys
import time
from collections.abc import Sequence

KEYS = tuple(f"ORV_prog_{k}" for k in range(1, 10))


def form_data(multipliers: Sequence[int]) -> dict[str, str]:
    """The form's fields for nine whole multipliers of at least 1: strings of digits."""
    if isinstance(multipliers, (str, bytes)) or not isinstance(multipliers, Sequence):
        raise TypeError(
            f"multipliers must be a sequence of nine ints, not {type(multipliers).__name__}"
        )
    values = list(multipliers)
    if len(values) != 9:
        raise ValueError(f"multipliers={values!r}: multipliers must hold exactly nine ints")
    for value in values:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(
                f"multipliers={values!r}: multipliers must hold ints, not {type(value).__name__}"
            )
        if value < 1:
            raise ValueError(f"multipliers={values!r}: every multiplier must be at least 1")
    return {key: str(value) for key, value in zip(KEYS, values, strict=True)}


# Helper files beside the file written (its real file, a symbolic link resolved), named after
# it and after the id of the process that made them:
#   .<name>.<pid>-<hex>.tmp    the new text, written whole before it takes the file's name;
#   .<name>.<pid>-<hex>.claim  where the folder takes no hard link, the mark of a name claimed
#                              by an empty file until the text is moved over it.
# Those of a process that no longer runs are left by a run that died, and the next run clears
# them (an empty file that a dead run claimed included). Earlier versions named their
# temporaries .form_data-<12 hex>.tmp; those go once they are a minute old.
_HELPER = re.compile(r"\.(?P<name>.+)\.(?P<pid>[0-9]+)-[0-9a-f]{12}\.(?P<kind>tmp|claim)\Z")
_OLD_TEMPORARY = re.compile(r"\.form_data-[0-9a-f]{12}\.tmp\Z")
_OLD_AGE_NS = 60 * 10**9


def _running(pid: int) -> bool:
    """Whether a process with id `pid` runs now (an id taken over by a new process counts)."""
    if pid == os.getpid():
        return True
    if sys.platform == "win32":
        import _winapi

        try:
            handle = _winapi.OpenProcess(0x00100000, False, pid)  # SYNCHRONIZE
        except OSError as exc:
            return getattr(exc, "winerror", None) == 5  # access denied: it runs
        try:
            return bool(_winapi.WaitForSingleObject(handle, 0) == 0x102)  # WAIT_TIMEOUT
        finally:
            _winapi.CloseHandle(handle)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:  # not ours to signal: it runs
        return True
    return True


def _clear_leftovers(folder: str, name: str) -> None:
    """Removes what runs that died left beside `name` in `folder`."""
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    now = time.time_ns()
    for entry in entries:
        helper = _HELPER.match(entry)
        stale = helper is not None and helper["name"] == name and not _running(int(helper["pid"]))
        place = os.path.join(folder, entry)
        if helper is None and _OLD_TEMPORARY.match(entry):
            with contextlib.suppress(OSError):
                stale = now - os.stat(place).st_mtime_ns > _OLD_AGE_NS
        if not stale:
            continue
        if helper is not None and helper["kind"] == "claim":
            # The dead run claimed `name` with an empty file: it goes, if still empty.
            with contextlib.suppress(OSError):
                if os.path.getsize(os.path.join(folder, name)) == 0:
                    os.unlink(os.path.join(folder, name))
        with contextlib.suppress(OSError):
            os.unlink(place)


def _new_helper(folder: str, name: str, kind: str) -> str:
    """A new, empty helper file for `name` in `folder`: its path."""
    while True:
        helper = os.path.join(folder, f".{name}.{os.getpid()}-{secrets.token_hex(6)}.{kind}")
        try:
            os.close(os.open(helper, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
            return helper
        except FileExistsError:
            continue


def _write_whole(temporary: str, text: str, like: str | None) -> None:
    """The text in `temporary`, flushed to disk; with the permission bits of `like` (the file it
    replaces) where that exists, else those a new file gets."""
    mode = None
    if like is not None:
        with contextlib.suppress(OSError):
            mode = os.stat(like).st_mode & 0o7777
    if mode is None:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(temporary, mode)
    with open(temporary, "w") as file:
        file.write(text)
        file.flush()
        os.fsync(file.fileno())


def _move_in_new(temporary: str, target: str) -> None:
    """Gives `target` the content of `temporary` only where no file is: a hard link, else (a
    folder without hard links) a name claimed by an empty file, then the move. FileExistsError
    where a file is there."""
    try:
        os.link(temporary, target)
    except FileExistsError:
        raise
    except OSError:
        pass
    else:
        os.unlink(temporary)
        return
    folder, name = os.path.split(target)
    claim = _new_helper(folder, name, "claim")
    try:
        os.close(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        try:
            os.replace(temporary, target)
        except BaseException:
            with contextlib.suppress(OSError):
                if os.path.getsize(target) == 0:
                    os.unlink(target)
            raise
    finally:
        with contextlib.suppress(OSError):
            os.unlink(claim)


def _sync_folder(folder: str) -> None:
    """The folder's entries on disk too, where folders can be synced."""
    if not hasattr(os, "O_DIRECTORY"):
        return
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def write_form_data(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    multipliers: Sequence[int],
    *,
    force: bool = False,
) -> str:
    """Writes the form data file at `path` (str, bytes or path-like): one JSON object with
    "ORV_prog_1" to "ORV_prog_9" holding the multipliers as strings of digits, in the default
    text encoding, as the host writes it. The file appears whole or not at all: the text goes
    to a temporary file in the same folder, is flushed to disk and then moved into place. A
    symbolic link stays a link: its target is written. An existing file is replaced only with
    ``force``; otherwise FileExistsError names it. After any failure, a crash included, the
    folder is as it was (what a run that died left is cleared by the next). Returns the path
    (a str)."""
    text = json.dumps(form_data(multipliers))
    path = os.fsdecode(os.fspath(path))
    target = os.path.realpath(path)
    if os.path.isdir(target):
        raise IsADirectoryError(f"{path!r} is a folder, not a file")
    folder, name = os.path.split(target)
    _clear_leftovers(folder, name)  # a name that a dead run claimed is free again
    if not force and os.path.lexists(target):
        raise FileExistsError(
            f"{path!r} exists already: it is replaced only when forced (force=True, --force)"
        )
    temporary = _new_helper(folder, name, "tmp")
    try:
        _write_whole(temporary, text, target if force else None)
        if force:
            os.replace(temporary, target)
        else:
            try:
                _move_in_new(temporary, target)
            except FileExistsError:
                raise FileExistsError(
                    f"{path!r} exists already: it is replaced only when forced (force=True, "
                    "--force)"
                ) from None
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    _sync_folder(folder)
    return path
