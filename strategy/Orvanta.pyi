"""Types of the Orvanta strategy module (a compiled extension module)."""

import json as json
import os as os
import random as random
import time as time
from collections.abc import Sequence
from datetime import datetime as datetime
from typing import Any, Literal, Protocol, TypeAlias

# An amount in the table's currency. An int or a float; a Decimal or a Fraction works as
# well at run time (the functions do the interpreter's own arithmetic on the objects given).
_Money: TypeAlias = int | float
_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class _FormData(Protocol):
    def get(self, key: str, /) -> Any: ...

# The host's modules, looked up here at every use; tests and stand-ins rebind them.
Tablepilot: Any
Zavi_Viror: Any

def read_data_from_file(file_path: _Path) -> Any:
    """The parsed form data (a dict for the host's form), or None for an empty file."""

def process_data(
    data: _FormData,
) -> tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any]:
    """data.get("ORV_prog_1") to data.get("ORV_prog_9"), None for a missing key."""

def Orvanta_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: _Money,
    initial_balance: _Money,
    goal: _Money,
    max_loss: _Money,
    number: int | Sequence[int],
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None:
    """Plays a live session at the host's table; `number` 0 reads the multipliers from the
    player's form data file, anything else is the sequence of the nine multipliers."""

def Orvanta_Simulator(
    base_unit: _Money, initial_balance: _Money, goal: _Money, max_loss: _Money
) -> Literal["yes", "no"]:
    """One simulated session: "yes" when it reaches the goal before the loss limit."""

def Orvanta_Percentage(
    base_unit: _Money,
    initial_balance: _Money,
    goal: _Money,
    max_loss: _Money,
    username: object,
    already_checked: object,
) -> float:
    """The share of 10000 simulated sessions that reach the goal, 0.0 to 100.0."""

def Orvanta_Optimal_Base_Unit(
    casino: Any,
    table: Any,
    currency: Any,
    initial_balance: _Money,
    goal: _Money,
    max_loss: _Money,
    username: object,
) -> tuple[Any, float]:
    """(base unit, percentage): the host's candidate object with the best percentage."""
