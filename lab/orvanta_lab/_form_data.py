"""write_form_data: the host's form data file with nine progression multipliers, as the
front end's number inputs would have saved them."""

from __future__ import annotations

import contextlib
import json
import os
import secrets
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


def write_form_data(
    path: str | os.PathLike[str], multipliers: Sequence[int], *, force: bool = False
) -> str:
    """Writes the form data file at `path`: one JSON object with "ORV_prog_1" to "ORV_prog_9"
    holding the multipliers as strings of digits, in the default text encoding, as the host
    writes it. The file appears whole or not at all: the text goes to a temporary file in the
    same folder, is flushed to disk and then moved into place. An existing file is replaced
    only with ``force``; otherwise FileExistsError names it. Returns the path."""
    text = json.dumps(form_data(multipliers))
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise IsADirectoryError(f"{path!r} is a folder, not a file")
    if not force:
        # Claim the name: a file that appears meanwhile is not replaced. Until the move below
        # the claimed file is empty, which a session reads as no form data yet.
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except FileExistsError:
            raise FileExistsError(
                f"{path!r} exists already: it is replaced only when forced (force=True, --force)"
            ) from None
    temporary = os.path.join(folder, f".form_data-{secrets.token_hex(6)}.tmp")
    try:
        handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        with os.fdopen(handle, "w") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if not force:
            try:
                if os.path.getsize(path) == 0:
                    os.unlink(path)
            except OSError:
                pass
        raise
    if hasattr(os, "O_DIRECTORY"):  # the move itself on disk too, where folders can be synced
        try:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            return path
        try:
            os.fsync(fd)
        except OSError:
            pass
        finally:
            os.close(fd)
    return path
