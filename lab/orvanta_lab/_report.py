"""The numbers of `odds` and `tune`: exact odds from the analysis core beside the strategy
module's own Monte Carlo estimates, as plain data ready for text or JSON."""

from __future__ import annotations

import contextlib
import io
import math
import random
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any, TextIO

from . import _analysis, _chips, _host, _odds
from ._format import amount, unit_text
from ._odds import MAX_HORIZON, Number, OddsResult
from ._progress import Bar
from ._rule_terms import live_rule_terms, rule_terms

SESSIONS = 10000  # the sessions of one Orvanta_Percentage call
Z95 = 1.959963984540054
COST = 1 / 37  # of every unit staked: 8 units staked, 9 returned on 32 of the 37 numbers
USERNAME = "orvanta-lab"

Settings = dict[str, Any]  # the settings of one command, by name
Figures = dict[str, Any]  # the figures of one rule set, or one row of `tune`


def wilson95(percentage: float, n: int = SESSIONS) -> list[float]:
    """The 95 % Wilson score interval, in percent, of a share measured over n sessions (the
    analysis' own, that of every estimate), to two decimals."""
    low, high = _analysis.wilson95(percentage / 100, n)
    return [round(100 * low, 2), round(100 * high, 2)]


def noise95(first: float, second: float, n: int = SESSIONS) -> float:
    """Half-width, in percentage points, of the 95 % band of the difference of two shares
    measured over n sessions each."""
    variance = sum(p / 100 * (1 - p / 100) / n for p in (first, second))
    return 100 * Z95 * math.sqrt(variance)


def _exact_odds() -> Callable[..., OddsResult]:
    from orvanta_lab import exact_odds

    return exact_odds


def _finite(value: float | None) -> float | None:
    return value if value is not None and math.isfinite(value) else None


def summarise(
    result: OddsResult,
    initial_balance: Number,
    goal: Number,
    house_share: Sequence[float] = (COST, COST),
) -> Figures:
    """The figures of one exact-odds result, with what a failing session loses on average.
    An estimate carries the 95 % intervals of its probability and of its expected loss; with
    no session played to its end (the spin budget cut the only one) its figures are None.
    `house_share` is the range of the share of a stake the table keeps at the session's stakes
    (the session rules' own): the cost per unit staked lies in it."""
    estimated = result.method != "exact"
    n = result.samples
    out = {
        "method": result.method,
        "estimate": estimated,
        "samples": n,
        "cut_sessions": result.cut_sessions,
        "states": result.states,
        "note": result.note,
    }
    if estimated and n == 0:
        return {
            **out,
            **dict.fromkeys(
                (
                    "probability",
                    "expected_final_balance",
                    "expected_loss",
                    "expected_loss_per_staked",
                    "expected_spins",
                    "expected_total_staked",
                    "loss_when_short",
                    "expected_loss_ci95",
                    "expected_loss_per_staked_ci95",
                    "error_bound",
                )
            ),
            "loss_unreliable": False,
            "house_share": list(house_share),
            "ci95": [0.0, 1.0],
        }
    failing = [
        (b, p)
        for b, p in result.final_balance_distribution
        if _analysis.below_goal(b, initial_balance, goal)
    ]
    fail_p = sum(p for _, p in failing)
    staked = result.expected_total_staked
    per_staked = result.expected_loss / staked if staked else 0.0
    ci95: list[float] | None = None
    loss_ci: list[float | None] | None = None
    per_ci: list[float | None] | None = None
    unreliable = False
    if estimated:
        assert result.ci95 is not None  # every estimate has its interval
        ci95 = list(result.ci95)
        mean = result.expected_final_balance
        spread = sum(p * (b - mean) ** 2 for b, p in result.final_balance_distribution)
        half = Z95 * math.sqrt(spread / (n - 1)) if n > 1 else math.inf
        loss = [result.expected_loss - half, result.expected_loss + half]
        per = [v / staked for v in loss] if staked else [0.0, 0.0]
        loss_ci, per_ci = [_finite(v) for v in loss], [_finite(v) for v in per]
        low, high = per_ci
        # Every spin costs the table's share of its stake on average: an interval of the loss
        # per unit staked that leaves all of the stakes' shares out comes from sessions that
        # missed the rare large losses, and the estimated loss is not to be trusted.
        fewest, most = house_share
        unreliable = low is None or high is None or high + 1e-4 < fewest or low - 1e-4 > most
    return {
        **out,
        "probability": result.probability,
        "ci95": ci95,
        "error_bound": result.error_bound,
        "expected_final_balance": result.expected_final_balance,
        "expected_loss": result.expected_loss,
        "expected_loss_ci95": loss_ci,
        "expected_loss_per_staked": per_staked,
        "expected_loss_per_staked_ci95": per_ci,
        "loss_unreliable": unreliable,
        "house_share": list(house_share),
        "expected_spins": result.expected_spins,
        "expected_total_staked": staked,
        "loss_when_short": (
            initial_balance - sum(b * p for b, p in failing) / fail_p if fail_p > 0 else 0.0
        ),
    }


def interval(figures: Figures) -> tuple[float, float]:
    """The probability's interval of a summary: the 95 % interval of an estimate, the error
    bound of an exact answer."""
    if figures["ci95"] is not None:
        low, high = figures["ci95"]
        return low, high
    p, error = figures["probability"], figures["error_bound"]
    return p - error, p + error


def clearly_above(first: Figures | None, second: Figures | None) -> bool:
    """Whether the first summary's chance of reaching the goal is above the second's beyond
    both intervals: only then does a comparison of the two say anything."""
    if (
        first is None
        or second is None
        or first["probability"] is None
        or second["probability"] is None
    ):
        return False
    return interval(first)[0] > interval(second)[1]


LENGTH_SAMPLES = 100_000  # sessions behind the chart's session-length distribution


MAX_STATES, MAX_SPINS = _odds.MAX_STATES, _odds.MAX_SPINS  # the limits of every analysis


def _rules(s: Settings, live: bool, base_unit: Number | None = None, **options: Any) -> OddsResult:
    unit = s["base_unit"] if base_unit is None else base_unit
    if live:
        options.update(multipliers=list(s["multipliers"]), table_limit=s["table_limit"])
    options.setdefault("max_states", MAX_STATES)
    options.setdefault("max_spins", MAX_SPINS)
    return _exact_odds()(
        unit, s["initial_balance"], s["goal"], s["max_loss"], seed=s["seed"], **options
    )


def house_share(s: Settings, live: bool, base_unit: Number | None = None) -> tuple[float, float]:
    """The range of the share of a stake the table keeps at the stakes of one rule set."""
    unit = s["base_unit"] if base_unit is None else base_unit
    if live:
        return tuple(live_rule_terms(unit, s)["house_share"])  # type: ignore[return-value]
    rules = rule_terms(unit, s["initial_balance"], s["goal"], s["max_loss"])
    return tuple(rules["house_share"])  # type: ignore[return-value]


def odds(
    s: Settings, stream: TextIO, *, lengths: bool = False
) -> tuple[dict[str, Any], dict[str, tuple[OddsResult, OddsResult]]]:
    """The exact odds under both rule sets and the module's percentage for the same settings;
    returns the report and, for the chart, the results by rule set. With `lengths` each also
    gets `lengths`: the session-length distribution, estimated from LENGTH_SAMPLES sessions
    (working it out exactly costs far more than the odds themselves)."""
    orvanta = _host.strategy()
    results = {}
    with Bar(stream, "Working out the odds", total=5 if lengths else 3) as bar:
        for label, live in (("simulator rules", False), ("live rules", True)):
            results[label] = _rules(s, live)
            bar.advance()
        random.seed(s["seed"])
        percentage = orvanta.Orvanta_Percentage(
            s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"], USERNAME, True
        )
        bar.advance()
        charted = {}
        if lengths:
            for label, live in (("simulator rules", False), ("live rules", True)):
                spins = results[label].expected_spins
                horizon = min(int(6 * spins) + 50 if math.isfinite(spins) else 1000, MAX_HORIZON)
                charted[label] = (
                    results[label],
                    _rules(s, live, estimate=True, samples=LENGTH_SAMPLES, length_horizon=horizon),
                )
                bar.advance()
    report = {
        "simulator_rules": summarise(
            results["simulator rules"], s["initial_balance"], s["goal"], house_share(s, False)
        ),
        "live_rules": summarise(
            results["live rules"], s["initial_balance"], s["goal"], house_share(s, True)
        ),
        "best_possible": best_possible_of(s, s["base_unit"], results["live rules"].probability),
        "percentage": {
            "value": percentage,
            "estimate": True,
            "rules": "simulator",
            "sessions": SESSIONS,
            "seed": s["seed"],
            "ci95": wilson95(percentage),
        },
    }
    return report, charted


# The widest range, in base units, at which odds and tune work out the best possible plan beside
# the settings: about linear in the range (some 0.4 s at this bound on one core).
# `orvanta_lab.best_possible` itself takes wider ones.
BEST_POSSIBLE_RANGE = 100_000


def best_possible_of(
    s: Settings, base_unit: Number, probability: float | None
) -> dict[str, float | None] | None:
    """The best chance of any staking plan at these settings (the live rules' table limit),
    and the share of it that `probability` reaches; None where the range is too wide to work
    it out here (BEST_POSSIBLE_RANGE)."""
    from ._best import best_possible

    if (s["goal"] + s["max_loss"]) / base_unit > BEST_POSSIBLE_RANGE:
        return None
    try:
        best = best_possible(
            base_unit, s["initial_balance"], s["goal"], s["max_loss"], table_limit=s["table_limit"]
        ).probability
    except ValueError:  # a range too wide for the optimal plan's lattice
        return None
    if probability is None or not math.isfinite(probability) or best <= 0:
        return {"probability": best, "efficiency": None}
    return {"probability": best, "efficiency": probability / best}


class _Offered:
    """The candidates as the table offers them to Orvanta_Optimal_Base_Unit, watching the
    module use them: each element it is handed (by iteration or by position) is noted, so a
    call that names a candidate object is placed at its own position, not matched by value."""

    def __init__(self, units: Iterable[Any]) -> None:
        self.units = tuple(units)
        self.handed: int | None = None  # the position of the element handed out last

    def __len__(self) -> int:
        return len(self.units)

    def __iter__(self) -> Iterator[Any]:
        for position, unit in enumerate(self.units):
            self.handed = position
            yield unit

    def __getitem__(self, position: int) -> Any:
        unit = self.units[position]
        self.handed = range(len(self.units))[position]
        return unit

    def position_of(self, unit: object) -> int:
        """The position of the candidate object `unit` the module named: the one element that
        is this object, or, where the same object stands at several positions, the one it was
        handed last."""
        same = [k for k, candidate in enumerate(self.units) if candidate is unit]
        if len(same) == 1:
            return same[0]
        if self.handed is not None and self.handed in same:
            return self.handed
        raise RuntimeError(
            f"Orvanta_Optimal_Base_Unit named the base unit {unit!r}, which is not one of the "
            "candidates it was handed"
        )


class _Table:
    """The host's `Tablepilot` as Orvanta_Optimal_Base_Unit sees it: `get_base_units` hands out
    the candidates through `_Offered`."""

    def __init__(self, get_base_units: Callable[[str, str, str], Sequence[Any]]) -> None:
        self._get_base_units = get_base_units
        self.offered: _Offered | None = None

    def get_base_units(self, casino: str, table: str, currency: str) -> _Offered:
        self.offered = _Offered(self._get_base_units(casino, table, currency))
        return self.offered


def _scored_by_the_module(
    orvanta: Any, host: Any, s: Settings, advance: Callable[[], None]
) -> tuple[tuple[Any, ...], dict[int, float], int, float]:
    """Runs Orvanta_Optimal_Base_Unit once, after random.seed(seed), with `host` as its table:
    the candidates, the percentage of each one the module scored (by position), the position
    of its choice and its percentage. The module looks `Tablepilot` and `Orvanta_Percentage`
    up at every call: both are bound for the call and put back after it, also when it fails or
    is interrupted."""
    table = _Table(host.get_base_units)
    original = orvanta.Orvanta_Percentage
    scored: dict[int, float] = {}

    def percentage(
        base_unit: Any,
        initial_balance: Any,
        goal: Any,
        max_loss: Any,
        username: Any,
        already_checked: Any,
    ) -> Any:
        value = original(base_unit, initial_balance, goal, max_loss, username, already_checked)
        assert table.offered is not None
        scored[table.offered.position_of(base_unit)] = value
        advance()
        return value

    random.seed(s["seed"])
    with (
        _host.bound(orvanta, Tablepilot=table, Orvanta_Percentage=percentage),
        contextlib.redirect_stdout(io.StringIO()),
    ):
        chosen, chosen_percentage = orvanta.Orvanta_Optimal_Base_Unit(
            s["casino"],
            s["table"],
            s["currency"],
            s["initial_balance"],
            s["goal"],
            s["max_loss"],
            USERNAME,
        )
    assert table.offered is not None
    return table.offered.units, scored, table.offered.position_of(chosen), chosen_percentage


def tune(
    s: Settings, stream: TextIO, announce: Callable[[list[str]], None] | None = None
) -> dict[str, Any]:
    """Every candidate scored as Orvanta_Optimal_Base_Unit scores it (the candidates it tries
    and their percentages, its choice), beside the exact odds of the ones it tried;
    `announce` is told, before the analysis, which of them the table's chips cannot play."""
    orvanta = _host.strategy()
    host: Any
    if s["base_units"] is None:
        host = _host.standin_tablepilot()
        source = "the stand-in table"
    else:
        units = s["base_units"]
        host = type("Candidates", (), {"get_base_units": staticmethod(lambda *a: units)})
        source = "--base-units"
    with Bar(stream, "Tuning the base unit") as bar:
        candidates, scored, chosen_at, chosen_percentage = _scored_by_the_module(
            orvanta, host, s, bar.advance
        )
        unmade = {k: _chips.unmade_warning(candidates[k], s) for k in sorted(scored)}
        chip_warnings = [text for text in unmade.values() if text is not None]
        if announce is not None:
            announce(chip_warnings)
        rows: list[dict[str, Any]] = []
        for position, candidate in enumerate(candidates):
            row: dict[str, Any] = {"base_unit": candidate, "eligible": position in scored}
            rows.append(row)
            if not row["eligible"]:
                continue
            row["unmade"] = unmade[position]
            for key, live in (("simulator_rules", False), ("live_rules", True)):
                try:
                    row[key] = summarise(
                        _rules(s, live, candidate),
                        s["initial_balance"],
                        s["goal"],
                        house_share(s, live, candidate),
                    )
                except ValueError as exc:  # the table limit is below its first stake
                    if not live:
                        raise
                    row[key], row["live_note"] = None, str(exc)
                bar.advance()
            if row["live_rules"] is not None:
                row["best_possible"] = best_possible_of(
                    s, candidate, row["live_rules"]["probability"]
                )
    for position, row in enumerate(rows):
        row["percentage"] = scored.get(position, 0.0)
        row["ci95"] = wilson95(row["percentage"]) if row["eligible"] else None
        row["percentage_estimate"] = row["eligible"]  # from 10000 simulated sessions
    rows[chosen_at]["chosen"] = True
    return {
        "source": source,
        "candidates": rows,
        "chosen": {"base_unit": candidates[chosen_at], "percentage": chosen_percentage},
        "warnings": chip_warnings + _warnings(rows, rows[chosen_at], s),
    }


RUN_ENDS = {
    "loss limit": "the loss limit",
    "table limit": "the table limit",
    "zero stake": "a stake that rounds to zero",
    "goal": "the goal",
}


def losing_run(base_unit: Number, s: Settings) -> tuple[str, int]:
    """What ends a run of losses from the start under the live rules, and after how many
    losses: "the loss limit", "the table limit" or "a stake that rounds to zero", as the
    session's loop tests them in its order."""
    run = live_rule_terms(base_unit, s)["losing_run"]
    return RUN_ENDS[run["end"]], run["losses"]


def _warnings(rows: list[Figures], best: Figures, s: Settings) -> list[str]:
    scored = [row for row in rows if row["eligible"]]
    if not scored:
        return [
            "no candidate fits the settings (each is larger than the goal, the balance or "
            "the loss limit): Orvanta_Optimal_Base_Unit returns the first one with 0.0 %"
        ]
    out = [] if (text := _unplayable_choice(scored, best, s)) is None else [text]
    for row in scored:
        if row is best:
            continue
        gap = best["percentage"] - row["percentage"]
        band = noise95(best["percentage"], row["percentage"])
        if gap <= band:
            out.append(
                f"the choice {unit_text(best['base_unit'])} ({best['percentage']:.2f} %) is "
                f"within the sampling noise of base unit {unit_text(row['base_unit'])} "
                f"({row['percentage']:.2f} %): "
                f"{SESSIONS} sessions cannot tell them apart (gap {gap:.2f} points, noise "
                f"+/-{band:.2f} at 95 %); {_pct(best, 'simulator_rules')} against "
                f"{_pct(row, 'simulator_rules')} under the simulator's rules"
            )
    for key, rules in (
        ("simulator_rules", "the simulator's rules"),
        ("live_rules", "the live rules (multipliers, table limit)"),
    ):
        better = [row for row in scored if row is not best and clearly_above(row[key], best[key])]
        if better:
            top = max(better, key=lambda row: row[key]["probability"])
            out.append(
                f"under {rules} base unit {unit_text(top['base_unit'])} reaches the goal more "
                f"often ({_pct(top, key)}) than the choice {unit_text(best['base_unit'])} "
                f"({_pct(best, key)})"
            )
    live = best["live_rules"]
    if (
        live is not None
        and live["probability"] is not None
        and interval(live)[1] < s["min_chance"] / 100
    ):
        end, losses = losing_run(best["base_unit"], s)
        run = (
            "the first stake"
            if losses == 0
            else "a single loss"
            if losses == 1
            else f"{losses} losses in a row"
        )
        out.append(
            f"the choice {unit_text(best['base_unit'])} reaches the goal in only "
            f"{_pct(best, 'live_rules')} of sessions under the live rules, below a "
            f"useful chance of {s['min_chance']} %: from the start, {run} meets "
            f"{end}, which ends the session"
        )
    return out


def _unplayable_choice(scored: list[Figures], best: Figures, s: Settings) -> str | None:
    """The warning for a choice that cannot be played as chosen: no spin under the live
    rules, or stakes the table's chips cannot make; it names what can be played instead."""
    if best["live_rules"] is None:
        why = (
            "cannot play a single spin under the live rules: a quarter of its first stake is "
            f"above the table limit of {amount(s['table_limit'])}"
        )
    elif best.get("unmade"):
        why = "places stakes that the table's chips cannot make"
    else:
        return None
    playable = [row for row in scored if row["live_rules"] is not None and not row["unmade"]]
    if not playable:
        instead = (
            "no candidate can be played at this table: a smaller base unit or a higher "
            "table limit is needed"
        )
    else:
        top = max(playable, key=lambda row: row["live_rules"]["probability"] or -1.0)
        instead = (
            f"the candidates that can be played are "
            f"{', '.join(unit_text(row['base_unit']) for row in playable)}; of them "
            f"{unit_text(top['base_unit'])} reaches the goal most often under the live rules "
            f"({_pct(top, 'live_rules')})"
        )
    return f"the choice {unit_text(best['base_unit'])} {why}; {instead}"


def _pct(row: Figures, key: str) -> str:
    """A candidate's chance under one rule set, marked as an estimate with its interval where
    it is one."""
    figures = row[key]
    if figures is None:
        return "no spin"
    return percent_text(figures)


def share_text(house_share: Sequence[float]) -> str:
    """The share of a stake the table keeps, "2.70 %", or its range where the stakes' cents
    roundings make it differ from stake to stake."""
    low, high = (f"{100 * value:.2f}" for value in house_share)
    return f"{low} %" if low == high else f"{low} to {high} %"


def percent_text(figures: Figures) -> str:
    """The chance of reaching the goal: "44.91 %" when exact, "about 44.91 % (estimate, 95 %
    interval 42.68 to 47.16 %)" when estimated."""
    p = figures["probability"]
    if not figures["estimate"]:
        return f"{100 * p:.2f} %"
    low, high = figures["ci95"]
    if p is None:
        return "unknown (no session ended within the spin budget)"
    return (
        f"about {100 * p:.2f} % (estimate from {figures['samples']:,} sessions, 95 % "
        f"interval {100 * low:.2f} to {100 * high:.2f} %)"
    )
