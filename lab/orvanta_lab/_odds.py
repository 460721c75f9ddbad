"""exact_odds: the odds of one session, from its state space; exact_odds_many: of many."""

from __future__ import annotations

import operator
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, cast

from . import _analysis

Number = int | float

#: Default limits: exact up to this many reachable states, else an estimate from this many
#: sessions (fewer when they would play more than MAX_SPINS spins in all).
MAX_STATES = 16_000_000
SAMPLES = 200_000
MAX_SPINS = 400_000_000
#: The longest session-length distribution computed (a double per spin count).
MAX_HORIZON: int = _analysis.MAX_HORIZON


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
    ci95: tuple[float, float] | None
    error_bound: float
    states: int
    samples: int
    cut_sessions: int
    final_balance_distribution: list[tuple[float, float]]
    session_length_distribution: list[tuple[int, float]]
    session_length_tail: float
    note: str


class _Packed:
    """A distribution as the native side handed it over: a buffer of its doubles, turned into
    the field's list only when the field is first read."""

    __slots__ = ("build", "data")

    def __init__(self, data: Any, build: Callable[[list[float]], list[Any]]) -> None:
        self.data = data
        self.build = build

    def values(self) -> list[float]:
        view = memoryview(self.data)
        return cast(list[float], (view if view.format == "d" else view.cast("d")).tolist())

    def __reduce__(self) -> tuple[Any, ...]:
        return (_Packed, (bytes(memoryview(self.data)), self.build))


def _balance_pairs(values: list[float]) -> list[tuple[float, float]]:
    pairs = iter(values)
    return list(zip(pairs, pairs, strict=True))


def _length_pairs(values: list[float]) -> list[tuple[int, float]]:
    return [(t, p) for t, p in enumerate(values) if p > 0.0]


class _BuiltOnRead:
    """A field of OddsResult that holds a `_Packed` value until it is read: a batch of
    thousands of results hands over millions of pairs without building them one by one, and a
    result whose distribution is never read never builds it. Read, it is the list."""

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    def __get__(self, result: Any, owner: type | None = None) -> Any:
        if result is None:
            return self
        value = result.__dict__[self.name]
        if isinstance(value, _Packed):
            value = value.build(value.values())
            result.__dict__[self.name] = value
        return value

    def __set__(self, result: Any, value: Any) -> None:
        result.__dict__[self.name] = value


for _name in ("final_balance_distribution", "session_length_distribution"):
    _field = _BuiltOnRead()
    _field.__set_name__(OddsResult, _name)
    setattr(OddsResult, _name, _field)


def plain_number(value: Any) -> Number:
    """An amount the analysis took, as the interpreter's own value it computed with: an int
    where operator.index takes it, else its float()."""
    try:
        return operator.index(value)
    except TypeError:
        return float(value)


def exact_odds(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = None,
    table_limit: Number | None = None,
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

    Exact while the solution holds at most ``max_states`` values (by levels: every range to a
    million base units where every stake is a multiple of 8 cents and of the one before;
    state by state elsewhere) and a stake that every later loss keeps wins an exact eighth of
    itself; otherwise (or with ``estimate=True``) a Monte Carlo estimate from ``samples``
    sessions of the generator ``random.Random(seed)`` draws, at most ``max_spins`` spins in all
    (a session the budget would take past it is cut, see ``cut_sessions``). Session lengths below
    ``length_horizon`` spins are computed (0: none, the whole mass is then the tail; at most
    MAX_HORIZON).
    Settings that cannot describe a session raise ValueError naming the setting.
    """
    fields = _analysis.analyse(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        multipliers=multipliers,
        table_limit=table_limit,
        max_states=max_states,
        length_horizon=length_horizon,
        samples=samples,
        max_spins=max_spins,
        seed=seed,
        estimate=estimate,
    )
    return _result(initial_balance, multipliers, table_limit, fields)


def check_settings(
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    multipliers: Sequence[Number] | None = None,
    table_limit: Number | None = None,
) -> None:
    """The checks exact_odds makes of these settings, without the work: returns None or raises
    the ValueError (naming the setting) or TypeError that exact_odds would raise."""
    _analysis.check(
        base_unit, initial_balance, goal, max_loss, multipliers=multipliers, table_limit=table_limit
    )


#: The keys of one entry of exact_odds_many: the four amounts are required.
SETTING_KEYS = ("base_unit", "initial_balance", "goal", "max_loss", "multipliers", "table_limit")
_KNOWN_KEYS = frozenset(SETTING_KEYS)
_REQUIRED_KEYS = frozenset(SETTING_KEYS[:4])


def exact_odds_many(
    settings: Iterable[Mapping[str, Any]],
    *,
    max_states: int = MAX_STATES,
    length_horizon: int = 0,
    samples: int = SAMPLES,
    max_spins: int = MAX_SPINS,
    seed: int = 0,
    estimate: bool = False,
    threads: int = 0,
) -> list[OddsResult]:
    """The odds of many sessions at once: one OddsResult per entry, in order.

    Each entry is a mapping with the keys ``base_unit``, ``initial_balance``, ``goal`` and
    ``max_loss`` and optionally ``multipliers`` and ``table_limit`` (the arguments of
    exact_odds); the options are shared. The entries are solved on ``threads`` native threads
    (0: one per core the process may run on; fewer where the memory bound holds fewer of the
    largest entry's solution) without the interpreter's lock, and each result is equal to the
    one exact_odds gives for the same arguments (the two distributions are built into their
    lists when first read). A bad entry raises ValueError or TypeError
    naming its index (``settings[3]: goal=0: ...``) before any is solved; Ctrl-C stops the whole
    batch with KeyboardInterrupt.
    """
    entries: list[Any] = []
    for index, entry in enumerate(settings):
        if not isinstance(entry, Mapping):
            raise TypeError(
                f"settings[{index}] must be a mapping of settings, not {type(entry).__name__}"
            )
        keys = entry.keys()
        if not keys <= _KNOWN_KEYS:
            unknown = sorted(keys - _KNOWN_KEYS, key=str)
            raise TypeError(f"settings[{index}]: unknown setting {unknown[0]!r}")
        if not keys >= _REQUIRED_KEYS:
            missing = [key for key in SETTING_KEYS[:4] if key not in entry]
            raise TypeError(f"settings[{index}]: missing setting {missing[0]!r}")
        entries.append(tuple(map(entry.get, SETTING_KEYS)))
    results = _analysis.analyse_many(
        entries,
        max_states=max_states,
        length_horizon=length_horizon,
        samples=samples,
        max_spins=max_spins,
        seed=seed,
        estimate=estimate,
        threads=threads,
        packed=True,
    )
    made = []
    for entry, fields in zip(entries, results, strict=True):
        fields["final_balance_distribution"] = _Packed(
            fields["final_balance_distribution"], _balance_pairs
        )
        fields["session_length_distribution"] = _Packed(
            fields["session_length_distribution"], _length_pairs
        )
        # Thousands of results: their fields set at once, as __init__ would set them one by one.
        result = object.__new__(OddsResult)
        object.__setattr__(result, "__dict__", _fields(entry[1], entry[4], entry[5], fields))
        made.append(result)
    return made


#: The most threads exact_odds_many starts.
MAX_THREADS: int = _analysis.MAX_THREADS


def _fields(
    initial_balance: Number, multipliers: Any, table_limit: Any, fields: dict[str, Any]
) -> dict[str, Any]:
    """Every field of the OddsResult of the native result's ``fields``."""
    fields["rules"] = "simulator" if multipliers is None and table_limit is None else "live"
    opening = round(plain_number(initial_balance), 2)
    fields["expected_loss"] = opening - fields["expected_final_balance"]
    return fields


def _result(
    initial_balance: Number, multipliers: Any, table_limit: Any, fields: dict[str, Any]
) -> OddsResult:
    return OddsResult(**_fields(initial_balance, multipliers, table_limit, fields))
