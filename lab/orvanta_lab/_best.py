"""best_possible: the best chance that any staking plan has, the ceiling of every progression."""

from __future__ import annotations

from dataclasses import dataclass
from decimal import Decimal

from . import _analysis
from ._odds import plain_number as _plain

Number = int | float

#: Every spin loses a 37th of its stake on average, whatever the plan.
LOSS_PER_STAKED = 1 / 37


@dataclass(frozen=True)
class BestPossible:
    """The best plan of any kind for one setting.

    ``probability`` is the best chance of reaching the goal before the loss limit over every
    plan that stakes 8 k base units (a whole k >= 1) before each spin, within the loss limit
    and the table limit. ``stakes`` lists (balance, stake) of that plan for every balance where
    a stake fits, ``first_stake`` is its stake at the start (None when none fits).
    ``expected_loss``, ``expected_spins`` and ``expected_total_staked`` are those of the plan.
    ``residual`` is the largest Bellman residual of the value: no single stake at any balance
    improves it by more than that. ``ceiling`` is max_loss / (max_loss + goal), which no plan
    reaches in a game that favours the house.
    """

    probability: float
    first_stake: Number | None
    stakes: list[tuple[float, Number]]
    expected_loss: float
    expected_spins: float
    expected_total_staked: float
    residual: float
    ceiling: float
    goal_units: int
    loss_units: int
    sweeps: int


def _stake(k: int, base_unit: Number) -> Number:
    """The plan's stake of 8 k base units, as the session's rules round it."""
    stake: Number = _analysis.stake_of_units(k, base_unit)
    return stake


def _plan_stakes(
    plan: list[tuple[int, int]], initial_balance: Number, base_unit: Number
) -> list[tuple[float, Number]]:
    """(balance, stake) for the plan's (x, k): the balance initial_balance + x base units as
    the float nearest to that decimal, the stake round(8 k base_unit, 2)."""
    start, unit = Decimal(repr(initial_balance)), Decimal(repr(base_unit))
    # Both as whole multiples of 10**-places: the quotient of two ints is the float nearest to
    # it, as float() of the decimal is.
    places = max(0, -int(start.as_tuple().exponent), -int(unit.as_tuple().exponent))
    scale = 10**places
    first, step = int(start * scale), int(unit * scale)
    stake_of: dict[int, Number] = {}
    out = []
    for x, k in plan:
        stake = stake_of.get(k)
        if stake is None:
            stake = stake_of[k] = _stake(k, base_unit)
        out.append(((first + x * step) / scale, stake))
    return out


def best_possible(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_limit: Number | None = None,
) -> BestPossible:
    """The best chance of reaching the goal that any plan of whole-unit stakes has.

    The plan stakes the strategy's layout (a hit returns 9 units for 8), 8 k base units before
    each spin for a whole k >= 1 where balance - stake >= initial_balance - max_loss and, with a
    ``table_limit``, round(stake / 4, 2) <= table_limit; it stops at the goal (balance >=
    initial_balance + goal) or when no stake fits. These tests are the live loop's, on the
    interpreter's floats and the amounts as given (the balances are round(initial_balance, 2)
    plus whole base units, the base unit taken as the decimal it is written as). Settings are
    checked as `exact_odds` checks them (ValueError, TypeError); a range (goal + max_loss) /
    base_unit past 2,000,000 base units is refused before any work (ValueError).
    """
    fields = _analysis.best_possible(
        base_unit, initial_balance, goal, max_loss, table_limit=table_limit
    )
    base_unit, initial_balance, goal, max_loss = map(
        _plain, (base_unit, initial_balance, goal, max_loss)
    )
    stakes = _plan_stakes(fields["stakes"], initial_balance, base_unit)
    first = fields["first_k"]
    return BestPossible(
        probability=fields["probability"],
        first_stake=_stake(first, base_unit) if first else None,
        stakes=stakes,
        expected_loss=-fields["expected_gain_units"] * base_unit,
        expected_spins=fields["expected_spins"],
        expected_total_staked=fields["expected_total_staked_units"] * base_unit,
        residual=fields["residual"],
        ceiling=max_loss / (max_loss + goal),
        goal_units=fields["goal_units"],
        loss_units=fields["loss_units"],
        sweeps=fields["sweeps"],
    )
