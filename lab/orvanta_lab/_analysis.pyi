import os
from typing import Any, Optional, Sequence, Tuple, Union

Number = Union[int, float]

def analyse(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Optional[Sequence[Number]] = ...,
    table_limit: Optional[Number] = ...,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: bool = ...,
) -> dict[str, Any]: ...
def rewrite_file(
    file_path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]], content: bytes
) -> None: ...
def best_possible(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_limit: Optional[Number] = ...,
) -> dict[str, Any]: ...
def design(
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_units: Sequence[Number],
    table_limit: Optional[Number] = ...,
    min_multiplier: int = ...,
    objective: str = ...,
    min_expected_spins: Optional[Number] = ...,
    max_expected_loss: Optional[Number] = ...,
    threads: int = ...,
) -> list[dict[str, Any]]: ...
def analyse_many(
    settings: Sequence[
        Tuple[Number, Number, Number, Number, Optional[Sequence[Number]], Optional[Number]]
    ],
    *,
    max_states: int = ...,
    length_horizon: int = ...,
    samples: int = ...,
    max_spins: int = ...,
    seed: int = ...,
    estimate: bool = ...,
    threads: int = ...,
) -> list[dict[str, Any]]: ...
