"""exact_odds: the odds of one session, from its state space."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import Optional, Sequence, Tuple, Union

from . import _analysis

Number = Union[int, float]

#: Default limits: exact up to this many reachable states, else an estimate from this many
#: sessions (fewer when they would play more than MAX_SPINS spins in all).
MAX_STATES = 16_000_000
SAMPLES = 200_000
MAX_SPINS = 400_000_000
#: The longest session-length distribution computed (a double per spin count).
MAX_HORIZON = 10_000_000


@dataclass(frozen=True)
class OddsResult:
    """The odds of a session.

    ``probability`` is the chance of reaching the goal (0 to 1). Amounts are in money.
    ``method`` is "exact" (from the state space; ``error_bound`` bounds the probability's
    floating-point error) or "monte carlo" (``ci95`` is the 95 % interval of the probability,
    ``samples`` the sessions played to their end and ``note`` says why no exact answer was
    given). ``cut_sessions`` is 1 when the spin budget cut a session short: that session
    counts neither as a win nor as a loss; with no session played to its end the probability
    and the expectations are NaN and ``ci95`` is (0.0, 1.0).
    ``final_balance_distribution`` lists (balance, probability) by balance;
    ``session_length_distribution`` lists (spins, probability) for lengths below the horizon
    asked for, ``session_length_tail`` the probability of the longer sessions.
    """

    rules: str
    method: str
    probability: float
    expected_final_balance: float
    expected_loss: float
    expected_spins: float
    expected_total_staked: float
    ci95: Optional[Tuple[float, float]]
    error_bound: float
    states: int
    samples: int
    cut_sessions: int
    final_balance_distribution: list
    session_length_distribution: list
    session_length_tail: float
    note: str


def _count(name: str, value) -> int:
    """A count or a seed: anything the interpreter takes as an int (operator.index), bools
    aside."""
    if isinstance(value, bool) or type(value).__name__ == "bool":
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not 0 <= number < 2**63:
        raise ValueError(f"{name}={value!r}: {name} must be a non-negative int below 2**63")
    return number


def exact_odds(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Optional[Sequence[Number]] = None,
    table_limit: Optional[Number] = None,
    max_states: int = MAX_STATES,
    length_horizon: int = 0,
    samples: int = SAMPLES,
    max_spins: int = MAX_SPINS,
    seed: int = 0,
    estimate: bool = False,
) -> OddsResult:
    """The odds of a session with these settings.

    Without ``multipliers`` and ``table_limit``: the simulator's rules (every loss doubles the
    stake, no table limit). With either: the live session's rules (the nine multipliers, the
    ninth again past level 9, all 2 when not given; the loop runs only while
    round(stake / 4, 2) <= table_limit; a loss whose stake rounds to 0.00 ends the session).

    Exact while the session has at most ``max_states`` reachable states and no cycle at a
    fixed stake; otherwise (or with ``estimate=True``) a Monte Carlo estimate from ``samples``
    sessions of the generator ``random.Random(seed)`` draws, at most ``max_spins`` spins in all
    (a session the budget would take past it is cut, see ``cut_sessions``). Session lengths below
    ``length_horizon`` spins are computed (0: none, the whole mass is then the tail; at most
    MAX_HORIZON).
    Settings that cannot describe a session raise ValueError naming the setting.
    """
    limits = {}
    for name, value in (("max_states", max_states), ("length_horizon", length_horizon),
                        ("samples", samples), ("max_spins", max_spins), ("seed", seed)):
        limits[name] = _count(name, value)
    max_states, length_horizon, samples, max_spins, seed = limits.values()
    if length_horizon > MAX_HORIZON:
        raise ValueError(f"length_horizon={length_horizon!r}: length_horizon must be at most "
                         f"{MAX_HORIZON}")
    fields = _analysis.analyse(
        base_unit, initial_balance, goal, max_loss,
        multipliers=multipliers,
        table_limit=table_limit, max_states=max_states, length_horizon=length_horizon,
        samples=samples, max_spins=max_spins, seed=seed, estimate=bool(estimate))
    rules = "simulator" if multipliers is None and table_limit is None else "live"
    try:  # the analysis took it: an int as operator.index sees it, or else a float
        opening = round(operator.index(initial_balance), 2)
    except TypeError:
        opening = round(float(initial_balance), 2)
    return OddsResult(
        rules=rules,
        expected_loss=opening - fields["expected_final_balance"],
        **fields,
    )
