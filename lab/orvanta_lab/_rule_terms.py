"""The session's rules as the analysis plays them, asked of it rather than written again: the
first stake, the stakes by losses since the mark, and what ends a run of losses."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, TypedDict, cast

from . import _analysis
from ._odds import Number


class LosingRun(TypedDict):
    """A run of losses from the start: the loop test that ends it ("loss limit", "table
    limit", "zero stake" or "goal"), after how many losses, the balance then and the stake
    not played (None when it is past every balance)."""

    end: str
    losses: int
    balance: float
    next_stake: float | None


class RuleTerms(TypedDict):
    base_stake: float
    stakes: list[float]  # after 0, 1, 2, ... losses since the mark
    fixed_stake: bool  # the last of `stakes` stays for every later loss
    losing_run: LosingRun
    # The lowest and the highest share of a stake the table keeps over one spin, among the
    # stakes: a session's cost per unit staked lies between them (1/37 at whole-cent eighths).
    house_share: tuple[float, float]


def rule_terms(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = None,
    table_limit: Number | None = None,
) -> RuleTerms:
    """The rules at these settings: the live rules with `multipliers` (and the table limit,
    if any), the simulator's without. Raises the ValueError or TypeError exact_odds raises."""
    rules = _analysis.rule_terms(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        multipliers=None if multipliers is None else list(multipliers),
        table_limit=table_limit,
    )
    return cast(RuleTerms, rules)


def live_rule_terms(base_unit: Number, s: Mapping[str, Any]) -> RuleTerms:
    """The live rules of a command's settings `s` at `base_unit`."""
    return rule_terms(
        base_unit,
        s["initial_balance"],
        s["goal"],
        s["max_loss"],
        multipliers=s["multipliers"],
        table_limit=s["table_limit"],
    )
