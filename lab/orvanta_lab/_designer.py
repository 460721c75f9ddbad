"""design: the nine whole-number multipliers that give a session the best chance, per base unit,
set against the best chance any staking plan has."""

from __future__ import annotations

import operator
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from . import _analysis
from ._best import best_possible

Number = int | float

OBJECTIVES = ("probability", "expected_spins")


@dataclass(frozen=True)
class DesignResult:
    """The designer's answer.

    ``per_base_unit``: one entry per base unit, in the order given: the best point
    (``base_unit``, ``multipliers``, ``probability``, ``expected_loss``, ``expected_spins``; the
    figures are None when no sequence meets the constraints), ``proven`` (every sequence that
    can change the session was solved exactly or left out by a proven bound, so no sequence does
    better), ``candidates`` (how many there are), ``solved`` and ``pruned`` (how many were
    solved, and left out by the bound; they depend on the order the threads find their bars in),
    ``best_possible`` (the best chance of any staking plan at that base unit), ``efficiency``
    (probability / best_possible) and ``frontier``: the points that no other point beats on
    both chance and expected spins, by expected spins ascending.
    ``best``: the best point over all base units, with the same fields (None when no base unit
    has one). ``frontier``: the frontier over all base units. ``skipped``: the base units
    left out, each with ``base_unit`` and ``reason`` (the tool skips those the designer cannot
    take and designs the others).
    """

    best: dict[str, Any] | None
    per_base_unit: list[dict[str, Any]]
    frontier: list[dict[str, Any]]
    settings: dict[str, Any] = field(default_factory=dict)
    skipped: list[dict[str, Any]] = field(default_factory=list)


def _whole(name: str, value: object, low: int) -> int:
    """What the interpreter takes as an int (``operator.index``: numpy's ints too), bools
    refused, of at least ``low``."""
    if isinstance(value, bool) or type(value).__name__ in ("bool_", "bool"):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    try:
        whole = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if whole < low:
        raise ValueError(f"{name}={value!r}: {name} must be at least {low}")
    return whole


def pareto(points: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """The points that no other beats on both chance and expected spins, by spins ascending;
    of equal points the first."""
    order = sorted(
        range(len(points)),
        key=lambda i: (-points[i]["expected_spins"], -points[i]["probability"], i),
    )
    kept: list[dict[str, Any]] = []
    for i in order:
        if not kept or points[i]["probability"] > kept[-1]["probability"]:
            kept.append(points[i])
    return kept[::-1]


MAX_CANDIDATES = 1_000_000
"""The most candidate sequences the tool designs for one base unit: the designer holds every
candidate with its figures (about 100 bytes each) and its time grows faster than their
number."""


def count_candidates(
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_unit: Number,
    table_limit: Number | None = None,
    min_multiplier: int = 2,
    max_count: int | None = None,
) -> int | None:
    """How many candidate sequences `design` solves for `base_unit`, counted before any is
    solved; None when there are more than ``max_count`` (default `MAX_CANDIDATES`)."""
    min_multiplier = _whole("min_multiplier", min_multiplier, 1)
    if max_count is None:
        max_count = MAX_CANDIDATES
    max_count = _whole("max_count", max_count, 1)
    count = _analysis.design_candidates(
        initial_balance,
        goal,
        max_loss,
        base_unit=base_unit,
        table_limit=table_limit,
        min_multiplier=min(min_multiplier, 2**31 - 1),
        max_count=min(max_count, 2**62),
    )
    return None if count < 0 else count


def design_base_unit(
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_unit: Number,
    table_limit: Number | None = None,
    min_multiplier: int = 2,
    objective: str = "probability",
    min_expected_spins: Number | None = None,
    max_expected_loss: Number | None = None,
    threads: int | None = None,
) -> dict[str, Any]:
    """One entry of `DesignResult.per_base_unit`: the design for one base unit (one native
    call). ValueError names the setting the designer cannot take, a base unit too small for
    it among them."""
    entry = _analysis.design(
        initial_balance,
        goal,
        max_loss,
        base_units=[base_unit],
        table_limit=table_limit,
        min_multiplier=min_multiplier,
        objective=objective,
        min_expected_spins=min_expected_spins,
        max_expected_loss=max_expected_loss,
        threads=0 if threads is None else min(_whole("threads", threads, 0), 1024),
    )[0]
    unit = entry["base_unit"]
    ceiling = best_possible(
        unit, initial_balance, goal, max_loss, table_limit=table_limit
    ).probability
    best = entry["best"] or dict(
        multipliers=None, probability=None, expected_spins=None, expected_loss=None
    )
    frontier = [{"base_unit": unit, **p} for p in entry["frontier"]]
    probability = best["probability"]
    return {
        "base_unit": unit,
        **best,
        "proven": entry["exact"] + entry["pruned"] == entry["candidates"],
        "candidates": entry["candidates"],
        "solved": entry["solved"],
        "pruned": entry["pruned"],
        "best_possible": ceiling,
        "efficiency": probability / ceiling if probability is not None and ceiling > 0 else None,
        "frontier": frontier,
    }


def combine(
    per_unit: list[dict[str, Any]],
    *,
    objective: str = "probability",
    settings: dict[str, Any] | None = None,
    skipped: Sequence[dict[str, Any]] = (),
) -> DesignResult:
    """The answer over the base units designed: the best of their points and their frontier."""
    scored = [u for u in per_unit if u["probability"] is not None]
    key = (
        (lambda u: (u["probability"], u["expected_spins"]))
        if objective == "probability"
        else (lambda u: (u["expected_spins"], u["probability"]))
    )
    best = {k: v for k, v in max(scored, key=key).items() if k != "frontier"} if scored else None
    return DesignResult(
        best=best,
        per_base_unit=per_unit,
        frontier=pareto([p for u in per_unit for p in u["frontier"]]),
        settings=dict(settings or {}),
        skipped=list(skipped),
    )


def design(
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_units: Sequence[Number],
    table_limit: Number | None = None,
    min_multiplier: int = 2,
    objective: str = "probability",
    min_expected_spins: Number | None = None,
    max_expected_loss: Number | None = None,
    threads: int | None = None,
) -> DesignResult:
    """The best nine whole-number multipliers of at least ``min_multiplier`` under the live
    rules (the ninth again past level 9, the table limit as the loop tests it), for each base
    unit, by exhaustive search over every sequence that can change the session.

    ``objective`` is "probability" (the chance of reaching the goal) or "expected_spins" (the
    longest expected session). ``min_expected_spins`` and ``max_expected_loss`` leave out the
    sequences that do not meet them. The work runs on ``threads`` native threads (None or 0: one
    per core the process may run on; fewer where memory is short) without the interpreter's
    lock; the answer is the same whatever their number. ``threads`` and ``min_multiplier`` take
    any int (numpy's too), not a bool.
    Settings are checked as `exact_odds` checks them (ValueError, TypeError), every base unit
    before any is designed.
    """
    min_multiplier = _whole("min_multiplier", min_multiplier, 1)
    workers = 0 if threads is None else _whole("threads", threads, 0)
    if not isinstance(objective, str):
        raise TypeError(f"objective must be a str, not {type(objective).__name__}")
    if objective not in OBJECTIVES:
        raise ValueError(f"objective={objective!r}: objective must be one of {OBJECTIVES}")
    if isinstance(base_units, (str, bytes)) or not isinstance(base_units, Sequence):
        raise TypeError(
            f"base_units must be a sequence of numbers, not {type(base_units).__name__}"
        )
    if min_multiplier > 2**31 - 1:
        raise ValueError(f"min_multiplier={min_multiplier!r}: min_multiplier is too large")
    if not base_units:
        raise ValueError("base_units=[]: base_units must hold at least one base unit")
    for unit in base_units:  # every setting checked before the work: the count solves nothing
        _analysis.design_candidates(
            initial_balance,
            goal,
            max_loss,
            base_unit=unit,
            table_limit=table_limit,
            min_multiplier=min_multiplier,
            max_count=1,
        )
    per_unit = [
        design_base_unit(
            initial_balance,
            goal,
            max_loss,
            base_unit=unit,
            table_limit=table_limit,
            min_multiplier=min_multiplier,
            objective=objective,
            min_expected_spins=min_expected_spins,
            max_expected_loss=max_expected_loss,
            threads=workers,
        )
        for unit in base_units
    ]
    settings = dict(
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        base_units=list(base_units),
        table_limit=table_limit,
        min_multiplier=min_multiplier,
        objective=objective,
        min_expected_spins=min_expected_spins,
        max_expected_loss=max_expected_loss,
    )
    return combine(per_unit, objective=objective, settings=settings)
