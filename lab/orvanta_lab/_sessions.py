"""sessions: many sessions played one after another from one bankroll."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from . import _analysis
from ._odds import Number

#: The shares whose bankroll every BankrollAfter gives, in order.
PERCENTILES: tuple[float, ...] = _analysis.SESSION_PERCENTILES
#: Default bounds: exact while the chain needs at most MAX_WORK multiply-adds, else an
#: estimate from RUNS runs of sessions (fewer when they would play more than MAX_SPINS spins).
MAX_WORK = 40_000_000_000
RUNS = 20_000
MAX_SPINS = 400_000_000


@dataclass(frozen=True)
class BankrollAfter:
    """The bankroll after a number of sessions: its mean, the bankroll at each of PERCENTILES
    (the smallest bankroll whose cumulative chance reaches the share), and the chances of
    having been ruined and of having reached the target by then. A run that stopped keeps
    the bankroll it stopped with."""

    mean: float
    percentiles: tuple[float, ...]
    ruined: float
    reached: float


@dataclass(frozen=True)
class SessionsResult:
    """Sessions one after another from one bankroll.

    ``after[k]`` is the bankroll after k sessions (``after[0]`` the start). ``ruin`` and
    ``target`` are the chances of stopping ruined (the bankroll below ``ruin_level``) and at
    the target within the sessions; ``expected_sessions`` the sessions played on average,
    ``expected_sessions_won`` those that reached their goal. ``expected_loss`` is the bankroll
    less the expected final bankroll; ``wald_loss`` is what Wald's identity gives, the expected
    amount staked over 37 (the same where every hit wins an exact eighth of its stake).
    ``method`` is "exact" (``error_bound`` bounds every chance's error; ``solves`` distinct
    sessions were solved, ``checked`` of them against a second solution that gives their
    error bound) or "monte carlo"
    (``ruin_ci95`` and ``target_ci95`` are 95 % intervals, ``runs`` the runs played, ``note``
    says why). ``final_bankroll_distribution`` lists (bankroll, probability) after the last
    session.
    """

    method: str
    sessions: int
    bankroll: float
    ruin_level: float
    target_level: float | None
    after: tuple[BankrollAfter, ...]
    ruin: float
    target: float
    ruin_ci95: tuple[float, float] | None
    target_ci95: tuple[float, float] | None
    expected_sessions: float
    expected_sessions_won: float
    expected_final_bankroll: float
    expected_loss: float
    expected_total_staked: float
    expected_spins: float
    wald_loss: float
    error_bound: float
    solves: int
    checked: int
    points: int
    step: float
    final_bankroll_distribution: list[tuple[float, float]]
    note: str

    @property
    def ruin_by_session(self) -> list[float]:
        """The chance of being ruined within 1, 2, ... sessions."""
        return [a.ruined for a in self.after[1:]]

    @property
    def target_by_session(self) -> list[float]:
        """The chance of having reached the target within 1, 2, ... sessions."""
        return [a.reached for a in self.after[1:]]


def sessions(
    base_unit: Number,
    bankroll: Number,
    goal: Number,
    max_loss: Number,
    *,
    sessions: int = 30,
    target: Number | None = None,
    ruin_level: Number | None = None,
    multipliers: Sequence[Number] | None = None,
    table_limit: Number | None = None,
    runs: int = RUNS,
    max_spins: int = MAX_SPINS,
    seed: int = 0,
    max_work: int = MAX_WORK,
    estimate: bool = False,
) -> SessionsResult:
    """Sessions one after another from ``bankroll``, each with the same base unit, goal,
    loss limit, multipliers and table limit as exact_odds takes them, each starting from the
    bankroll the last one left, until ``sessions`` are played, the bankroll is below
    ``ruin_level`` (a session is started only from at least that; by default the loss limit,
    what one session can lose) or at least ``target`` (None: no target).

    Exact where one session is exact and the chain needs at most ``max_work`` multiply-adds
    (every session's final-balance distribution convolved on the bankroll's lattice); a start
    whose goal or floor test the interpreter's doubles decide differently is solved as a
    session of its own. Otherwise, or with ``estimate=True``, an estimate from ``runs`` runs of
    sessions drawn like ``random.Random(seed)``, at most ``max_spins`` spins in all.
    Bad settings raise ValueError or TypeError naming the setting.
    """
    fields = _analysis.sessions(
        base_unit,
        bankroll,
        goal,
        max_loss,
        multipliers=multipliers,
        table_limit=table_limit,
        sessions=sessions,
        target=target,
        ruin_level=ruin_level,
        runs=runs,
        max_spins=max_spins,
        seed=seed,
        max_work=max_work,
        estimate=estimate,
    )
    return _result(fields, sessions, bankroll, max_loss, target, ruin_level)


def _result(
    fields: dict[str, Any],
    count: int,
    bankroll: Number,
    max_loss: Number,
    target: Number | None,
    ruin_level: Number | None,
) -> SessionsResult:
    after = tuple(
        BankrollAfter(a["mean"], tuple(a["percentiles"]), a["ruined"], a["reached"])
        for a in fields.pop("after")
    )
    points = fields.pop("points")
    return SessionsResult(
        sessions=count,
        bankroll=float(round(bankroll, 2)),
        ruin_level=float(round(max_loss if ruin_level is None else ruin_level, 2)),
        target_level=None if target is None else float(target),
        after=after,
        points=points,
        **fields,
    )


#: Exact while the passes visit at most this many states in all, else an estimate.
LOWEST_MAX_WORK = 300_000_000


@dataclass(frozen=True)
class LowestBalance:
    """The deepest point of a session below its start: ``depth_distribution`` lists (depth,
    probability) by depth (0: the balance never went below the start), ``percentiles`` the
    depth at each of PERCENTILES, ``expected_depth`` its mean. ``method`` is "exact"
    (``error_bound`` bounds every probability's error) or "monte carlo" (from ``samples``
    sessions; ``note`` says why)."""

    method: str
    depth_distribution: list[tuple[float, float]]
    expected_depth: float
    percentiles: tuple[float, ...]
    error_bound: float
    samples: int
    note: str

    def chance_of_at_least(self, depth: float) -> float:
        """The chance that the session goes at least ``depth`` below its start."""
        return sum(p for d, p in self.depth_distribution if d >= depth - 1e-9)


def lowest_balance(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = None,
    table_limit: Number | None = None,
    samples: int = 200_000,
    seed: int = 0,
    max_spins: int = MAX_SPINS,
    max_work: int = LOWEST_MAX_WORK,
    estimate: bool = False,
) -> LowestBalance:
    """The distribution of a session's deepest point below its start (the settings as
    exact_odds takes them): exact from the session's chain (the chance that a loss leaves the
    balance at most x below the start, for every x on the session's lattice) while that visits
    at most ``max_work`` states; otherwise, or with ``estimate=True``, from ``samples`` seeded
    sessions."""
    fields = _analysis.lowest(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        multipliers=multipliers,
        table_limit=table_limit,
        samples=samples,
        seed=seed,
        max_spins=max_spins,
        max_work=max_work,
        estimate=estimate,
    )
    depths = fields["depth_distribution"]
    work = fields.pop("work")
    return LowestBalance(
        percentiles=_percentiles(depths),
        samples=work if fields["method"] != "exact" else 0,
        **fields,
    )


def _percentiles(distribution: list[tuple[float, float]]) -> tuple[float, ...]:
    out: list[float] = []
    cdf, values = 0.0, iter(distribution)
    value = 0.0
    for share in PERCENTILES:
        while cdf < share * (1 - 1e-12):
            try:
                value, p = next(values)
            except StopIteration:
                break
            cdf += p
        out.append(value)
    return tuple(out)


@dataclass(frozen=True)
class SessionsDesign:
    """The multipliers that reach a bankroll's target before ruin most often over many
    sessions, among each base unit's designs (the one-session designer's frontier of chance
    against session length, its best included).

    ``per_base_unit``: per base unit, ``best`` (the candidate with the highest chance of the
    target; of equal chances the smaller expected loss) and ``one_session`` (the one-session
    design's best, scored over the same run), each with ``base_unit``, ``multipliers``,
    ``probability`` (one session's chance of its goal), ``target``, ``ruin``,
    ``expected_sessions``, ``expected_loss`` and ``method``; ``candidates`` the sequences
    scored. ``best`` and ``one_session``: the same over every base unit.
    """

    best: dict[str, Any] | None
    one_session: dict[str, Any] | None
    per_base_unit: list[dict[str, Any]]


def design_for_sessions(
    bankroll: Number,
    goal: Number,
    max_loss: Number,
    *,
    base_units: Sequence[Number],
    target: Number,
    sessions: int = 30,
    ruin_level: Number | None = None,
    table_limit: Number | None = None,
    min_multiplier: int = 2,
) -> SessionsDesign:
    """For each base unit, the designs on the one-session designer's frontier scored by the
    chance of reaching ``target`` before ruin within ``sessions`` sessions from ``bankroll``
    (each scored exactly where the run is exact, as ``sessions`` gives it)."""
    from ._designer import design

    found = design(
        bankroll,
        goal,
        max_loss,
        base_units=base_units,
        table_limit=table_limit,
        min_multiplier=min_multiplier,
    )

    def scored(point: dict[str, Any]) -> dict[str, Any]:
        run = globals()["sessions"](
            point["base_unit"],
            bankroll,
            goal,
            max_loss,
            multipliers=point["multipliers"],
            table_limit=table_limit,
            sessions=sessions,
            target=target,
            ruin_level=ruin_level,
        )
        return {
            "base_unit": point["base_unit"],
            "multipliers": list(point["multipliers"]),
            "probability": point["probability"],
            "target": run.target,
            "ruin": run.ruin,
            "expected_sessions": run.expected_sessions,
            "expected_loss": run.expected_loss,
            "method": run.method,
        }

    def key(entry: dict[str, Any]) -> tuple[float, float]:
        return (entry["target"], -entry["expected_loss"])

    per_base_unit: list[dict[str, Any]] = []
    for entry in found.per_base_unit:
        if entry["multipliers"] is None:
            per_base_unit.append(
                {
                    "base_unit": entry["base_unit"],
                    "best": None,
                    "one_session": None,
                    "candidates": 0,
                }
            )
            continue
        points = [dict(p) for p in entry["frontier"]]
        if all(p["multipliers"] != entry["multipliers"] for p in points):
            points.append(entry)
        scores = [scored(p) for p in points]
        one = next(s for s in scores if s["multipliers"] == list(entry["multipliers"]))
        per_base_unit.append(
            {
                "base_unit": entry["base_unit"],
                "best": max(scores, key=key),
                "one_session": one,
                "candidates": len(scores),
            }
        )
    bests: list[dict[str, Any]] = [e["best"] for e in per_base_unit if e["best"] is not None]
    ones: list[dict[str, Any]] = [
        e["one_session"] for e in per_base_unit if e["one_session"] is not None
    ]
    return SessionsDesign(
        best=max(bests, key=key) if bests else None,
        one_session=max(ones, key=lambda s: s["probability"]) if ones else None,
        per_base_unit=per_base_unit,
    )
