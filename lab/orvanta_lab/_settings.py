"""Parsing and checking of the tool's settings.

Every value is parsed as the interpreter would write it in code: "1" is the int 1 and "0.5"
the float 0.5, so the strategy module sees the same objects a host script would hand it (an
int base unit keeps int stakes). The converters raise `argparse.ArgumentTypeError`, which
argparse reports with the option's name and exit status 2; `check_session` makes the checks
that need several settings at once.
"""

from __future__ import annotations

import argparse
import decimal
import math
import os
import re
import tempfile
from typing import Any

from . import _analysis

Number = int | float  # an amount as the interpreter holds it

DEFAULTS: dict[str, Any] = {
    "base_unit": 1,
    "initial_balance": 500,
    "goal": 50,
    "max_loss": 300,
    "multipliers": (2,) * 9,
    "table_limit": 100,
    "seed": 2026,
}

_INT = re.compile(r"[+-]?\d+")


def _number(text: str) -> Number:
    """The int or float that `text` spells; ArgumentTypeError for anything else."""
    text = text.strip()
    if _INT.fullmatch(text):
        return int(text)
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def _whole_cents(text: str) -> bool:
    """Whether the amount as typed is a whole number of cents: "500.10" is, "10.005" is not
    (judged on the decimal text, not on the float it becomes: 123.45 is no exact binary
    fraction, yet the player typed whole cents and the modules take that float)."""
    exact = decimal.Decimal(text.strip()) * 100
    return exact == exact.to_integral_value()


def stake_of(base_unit: Number) -> Number:
    """The first stake of a session, as the session's rules make it: eight units, rounded to
    the cent (an int base unit gives an int stake)."""
    stake: Number = _analysis.base_stake(base_unit)
    return stake


def base_unit(text: str) -> Number:
    value = _number(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive amount")
    if _analysis.zero_stake(stake_of(value)):
        raise argparse.ArgumentTypeError(
            f"{text} is too small: its stake of eight units rounds to 0.00, so a session "
            "would never end"
        )
    return value


def money(text: str) -> Number:
    """A positive amount in whole cents (the table counts cents)."""
    value = _number(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive amount")
    if not _whole_cents(text):
        raise argparse.ArgumentTypeError(f"{text} is not a whole number of cents")
    return value


def multipliers(text: str) -> tuple[int, ...]:
    """Nine whole numbers of at least 1, comma-separated."""
    parts = [part.strip() for part in text.split(",")]
    if len(parts) != 9:
        raise argparse.ArgumentTypeError(
            f"{text!r} holds {len(parts)} value(s); nine comma-separated multipliers are needed"
        )
    values = []
    for k, part in enumerate(parts, 1):
        if not _INT.fullmatch(part) or int(part) < 1:
            raise argparse.ArgumentTypeError(
                f"{text!r}: multiplier {k} ({part!r}) is not a whole number of at least 1"
            )
        values.append(int(part))
    return tuple(values)


def base_units(text: str) -> tuple[Number, ...]:
    parts = [part.strip() for part in text.split(",")]
    if parts == [""]:
        raise argparse.ArgumentTypeError("no base unit given")
    values: list[Number] = []
    for part in parts:
        try:
            values.append(base_unit(part))
        except argparse.ArgumentTypeError as exc:
            raise argparse.ArgumentTypeError(f"{text!r}: {exc}") from None
    return tuple(values)


SEED_LIMIT = 2**63  # the analysis takes seeds below it


def seed(text: str) -> int:
    text = text.strip()
    if not _INT.fullmatch(text) or int(text) < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of 0 or more")
    if int(text) >= SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"{text} is too large: a seed is below 2**63")
    return int(text)


def percent(text: str) -> Number:
    """A percentage; the bounds it breaks are named one at a time, so that an option with
    narrower bounds of its own adds its message without contradicting this one."""
    value = _number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text} is below 0 %")
    if value > 100:
        raise argparse.ArgumentTypeError(f"{text} is above 100 %")
    return value


def name(text: str) -> str:
    if not text.strip():
        raise argparse.ArgumentTypeError("an empty name")
    return text


CHART_FORMATS = {".png": "png", ".svg": "svg"}


def chart_file(text: str) -> str:
    """A chart file to write, checked before any work: a .png or .svg name (the extension
    picks the format), in a folder that exists and takes new files. A symbolic link is
    followed and its target written; a folder, a device or anything else that is not a
    regular file is refused."""
    if not text:
        raise argparse.ArgumentTypeError("an empty file name")
    extension = os.path.splitext(text)[1].lower()
    if extension not in CHART_FORMATS:
        raise argparse.ArgumentTypeError(
            f"{text!r}: charts are written as PNG or SVG; give a name ending in .png or .svg"
        )
    target = os.path.realpath(text)
    if os.path.lexists(target) and not os.path.isfile(target):
        kind = "a folder" if os.path.isdir(target) else "not a regular file (a device, a pipe?)"
        via = f" (the link's target {target!r})" if target != os.path.abspath(text) else ""
        raise argparse.ArgumentTypeError(
            f"{text!r}{via} is {kind}: a chart is written only to a regular file"
        )
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        raise argparse.ArgumentTypeError(f"{text!r}: the folder {folder!r} does not exist")
    try:  # the one sure test that the chart can be written there: make a file and remove it
        handle, probe = tempfile.mkstemp(prefix=".orvanta-lab-", dir=folder)
    except OSError as exc:
        raise argparse.ArgumentTypeError(
            f"{text!r}: the folder {folder!r} takes no new file ({exc.strerror})"
        ) from None
    os.close(handle)
    os.unlink(probe)
    return text


def existing_file(text: str) -> str:
    if not os.path.isfile(text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a file")
    return text


class SettingError(Exception):
    """A setting that is wrong in combination with the others: (option, message)."""

    def __init__(self, option: str, message: str) -> None:
        super().__init__(f"{option} {message}")
        self.option = option


def check_session(
    *,
    base_unit: Number | None,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    table_limit: Number | None = None,
    base_unit_option: str = "--base-unit",
) -> None:
    """Checks that a session with these settings can play at least one spin: the live loop's
    tests before the first spin, asked of the session's rules in the loop's order."""
    if max_loss > initial_balance:
        raise SettingError(
            "--max-loss",
            f"{max_loss} is larger than the initial balance "
            f"{initial_balance}: the balance could not cover the losses",
        )
    if base_unit is None:
        return
    stop = _analysis.opening_stop(
        base_unit, initial_balance, goal, max_loss, table_limit=table_limit
    )
    if stop is None:
        return
    stake = stake_of(base_unit)
    first = f"the first stake {stake} (8 x {base_unit_option} {base_unit})"
    if stop == "goal":
        raise SettingError(
            "--goal",
            f"{goal} is reached before the first spin: the initial balance {initial_balance} "
            "already counts as at the goal",
        )
    if stop == "zero stake":
        raise SettingError(
            base_unit_option,
            f"{base_unit} is too small: its stake of eight units rounds to 0.00, so a session "
            "would never end",
        )
    if stop == "loss limit":
        raise SettingError("--max-loss", f"{max_loss} is below {first}: no spin could be played")
    raise SettingError(
        "--table-limit",
        f"{table_limit} is below a quarter of {first}: no spin could be played",
    )


def field_multiplier(raw: Any) -> int:
    """A form field as the strategy module turns it into a multiplier: 2 for a field left
    empty (equal to False, " ", "" or None, tested in that order with the interpreter's ==),
    else int(raw), which raises ValueError or TypeError for what it cannot take. The rule is
    the strategy's own, asked of the analysis, which shares it."""
    value: int = _analysis.field_multiplier(raw)
    return value


def form_multipliers(path: str) -> list[int]:
    """The nine multipliers that a live session would take from the host's form data file at
    `path`, read by the strategy module's own `read_data_from_file` and `process_data`.
    Raises SettingError for a file the session would fail on, wait on for ever, or take
    nonsense from."""
    from . import _host

    option = "--form-data"
    orvanta: Any = _host.strategy()
    try:
        data = orvanta.read_data_from_file(path)
    except (ValueError, OSError) as exc:
        raise SettingError(option, f"{path!r} is not readable JSON: {exc}") from None
    if data is None:
        raise SettingError(
            option,
            f"{path!r} is empty (or null): a session would wait for the host to write the form",
        )
    try:
        fields = orvanta.process_data(data)
    except AttributeError:
        raise SettingError(option, f"{path!r} does not hold a JSON object") from None
    values: list[int] = []
    for k, raw in enumerate(fields, 1):
        try:
            value = field_multiplier(raw)
        except (TypeError, ValueError):
            raise SettingError(
                option, f"{path!r}: ORV_prog_{k} = {raw!r} is not a multiplier"
            ) from None
        if value < 1:
            raise SettingError(
                option, f"{path!r}: ORV_prog_{k} = {raw!r} is not a whole number of at least 1"
            )
        values.append(value)
    return values
