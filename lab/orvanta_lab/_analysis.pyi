import os
from collections.abc import Sequence
from typing import Any, TypeAlias

Number: TypeAlias = int | float

MAX_HORIZON: int
MAX_THREADS: int

def analyse(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = ...,
    table_limit: Number | None = ...,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: object = ...,
) -> dict[str, Any]: ...
def check(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = ...,
    table_limit: Number | None = ...,
) -> None: ...
def wilson95(share: float, sessions: int) -> tuple[float, float]: ...
def rewrite_file(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], content: bytes
) -> None: ...
def best_possible(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_limit: Number | None = ...,
) -> dict[str, Any]: ...
def design(
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_units: Sequence[Number],
    table_limit: Number | None = ...,
    min_multiplier: int = ...,
    objective: str = ...,
    min_expected_spins: Number | None = ...,
    max_expected_loss: Number | None = ...,
    threads: int = ...,
    frontier: bool = ...,
) -> list[dict[str, Any]]: ...
def analyse_many(
    settings: Sequence[
        tuple[Number, Number, Number, Number, Sequence[Number] | None, Number | None]
    ],
    *,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: object = ...,
    threads: int = ...,
) -> list[dict[str, Any]]: ...
