from collections.abc import Sequence
from typing import Any, TypeAlias

_Number: TypeAlias = int | float

MAX_HORIZON: int
MAX_THREADS: int

class Doubles:
    def __len__(self) -> int: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...

def analyse(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    multipliers: Sequence[_Number] | None = ...,
    table_limit: _Number | None = ...,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: object = ...,
) -> dict[str, Any]: ...
def check(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    multipliers: Sequence[_Number] | None = ...,
    table_limit: _Number | None = ...,
) -> None: ...
def rule_terms(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    multipliers: Sequence[_Number] | None = ...,
    table_limit: _Number | None = ...,
) -> dict[str, Any]: ...
def wilson95(share: float, sessions: int) -> tuple[float, float]: ...
def base_stake(base_unit: _Number) -> _Number: ...
def zero_stake(stake: object) -> bool: ...
def table_share(stake: _Number) -> float: ...
def stake_of_units(k: int, base_unit: _Number) -> _Number: ...
def stakes_by_level(
    base_unit: _Number, multipliers: Sequence[_Number], count: int
) -> list[_Number]: ...
def opening_stop(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    table_limit: _Number | None = ...,
) -> str | None: ...
def field_multiplier(raw: object) -> int: ...
def opening_mark(initial_balance: _Number) -> _Number: ...
def below_goal(balance: _Number, initial_balance: _Number, goal: _Number) -> bool: ...
def round_amounts(
    base_unit: _Number, stake: _Number, *, at_the_mark: bool
) -> tuple[_Number, _Number]: ...
def hit_wins_an_eighth(cents: int) -> bool: ...
def follow_mark(mark: float, level: int, balances: Sequence[float]) -> tuple[float, int]: ...
def best_possible(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    table_limit: _Number | None = ...,
) -> dict[str, Any]: ...
def design(
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    base_units: Sequence[_Number],
    table_limit: _Number | None = ...,
    min_multiplier: int = ...,
    objective: str = ...,
    min_expected_spins: _Number | None = ...,
    max_expected_loss: _Number | None = ...,
    threads: int = ...,
    frontier: bool = ...,
) -> list[dict[str, Any]]: ...
def design_candidates(
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    base_unit: _Number,
    table_limit: _Number | None = ...,
    min_multiplier: int = ...,
    max_count: int = ...,
) -> int: ...
def analyse_many(
    settings: Sequence[
        tuple[_Number, _Number, _Number, _Number, Sequence[_Number] | None, _Number | None]
    ],
    *,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: object = ...,
    threads: int = ...,
    packed: object = ...,
) -> list[dict[str, Any]]: ...

SESSION_PERCENTILES: tuple[float, ...]

def sessions(
    base_unit: _Number,
    bankroll: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    multipliers: Sequence[_Number] | None = ...,
    table_limit: _Number | None = ...,
    sessions: int = ...,
    target: _Number | None = ...,
    ruin_level: _Number | None = ...,
    runs: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    max_work: int = ...,
    estimate: object = ...,
) -> dict[str, Any]: ...
def lowest(
    base_unit: _Number,
    initial_balance: _Number,
    goal: _Number,
    max_loss: _Number,
    *,
    multipliers: Sequence[_Number] | None = ...,
    table_limit: _Number | None = ...,
    samples: int = ...,
    seed: int = ...,
    max_spins: int = ...,
    max_work: int = ...,
    estimate: object = ...,
) -> dict[str, Any]: ...
