"""Whether the simulated table's chips make a session's stakes.

The strategy places a round as two dozens of three units and two corners of one unit, each
amount rounded to cents, and books the round's stake whatever the table placed. An amount the
table's chips cannot make is placed short (the table's `shortfalls`): the table's own count
then drifts from the strategy's books, and a corner of less than the smallest chip is never
placed at all. The check asks the stand-in table itself which amounts its chips make.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

from . import _analysis, _host
from ._format import unit_text
from ._odds import Number
from ._rule_terms import live_rule_terms


def round_amounts(base_unit: Number, stake: float, *, at_the_mark: bool) -> tuple[float, float]:
    """The dozen's and the corner's amounts of a round, as the strategy places them: from the
    base unit at the mark, from the stake (three eighths and one eighth) after a loss."""
    dozen, corner = _analysis.round_amounts(base_unit, stake, at_the_mark=at_the_mark)
    return dozen, corner


def chip_values() -> tuple[float, ...]:
    """The stand-in table's chips, smallest first."""
    return tuple(sorted(_host.simtable().CHIP_VALUES))


def unmade_amounts(base_unit: Number, s: Mapping[str, Any]) -> list[tuple[str, float]]:
    """The amounts ("dozen" or "corner" and the amount) of the first round of a run of losses
    from the start that the table's chips cannot make, or that round to nothing; empty when
    the chips make every round's amounts."""
    simtable = _host.simtable()
    rules = live_rule_terms(base_unit, s)
    played = max(rules["losing_run"]["losses"], 1)
    stakes = rules["stakes"] + rules["stakes"][-1:] * played * rules["fixed_stake"]
    for level, stake in enumerate(stakes[:played]):
        dozen, corner = round_amounts(base_unit, stake, at_the_mark=level == 0)
        unmade = []
        for area, amount in (("dozen", dozen), ("corner", corner)):
            table = simtable.SimTable(simtable.VirtualClock())
            table.find_best_combination("", "", "", amount, "")
            if table.shortfalls or amount == 0:
                unmade.append((area, amount))
        if unmade:
            return unmade
    return []


def unmade_warning(base_unit: Number, s: Mapping[str, Any]) -> str | None:
    """What to tell the player before the work when the table's chips cannot make the stakes
    of `base_unit`; None when they make them."""
    try:
        unmade = unmade_amounts(base_unit, s)
    except ValueError:  # no spin at all under the live rules: said where it matters
        return None
    if not unmade:
        return None
    chips = chip_values()
    short = [f"a {area}'s stake of {amount:.2f}" for area, amount in unmade if amount]
    empty = [f"a {area}'s stake" for area, amount in unmade if not amount]
    said = []
    if short:
        said.append(
            f"{' and '.join(short)} cannot be made of the table's chips "
            f"({', '.join(f'{value:g}' for value in chips)})"
        )
    if empty:
        rounds = "rounds" if len(empty) == 1 else "round"
        said.append(f"{' and '.join(empty)} {rounds} to 0.00, so no chip is placed for it")
    return (
        f"base unit {unit_text(base_unit)}: {'; '.join(said)}. The strategy books every stake "
        "whole, whatever the table placed, so the table's own count drifts from the "
        "session's figures; the stakes of a base unit that is a multiple of "
        f"{chips[0]:g}, with whole multipliers, can be made"
    )
