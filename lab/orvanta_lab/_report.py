"""The numbers of `odds` and `tune`: exact odds from the analysis core beside the strategy
module's own Monte Carlo estimates, as plain data ready for text or JSON."""

from __future__ import annotations

import contextlib
import io
import math
import random

from . import _host
from ._progress import Bar

SESSIONS = 10000  # the sessions of one Orvanta_Percentage call
Z95 = 1.959963984540054
USERNAME = "orvanta-lab"


def wilson95(percentage, n: int = SESSIONS):
    """The 95 % Wilson score interval, in percent, of a share measured over n sessions."""
    p = percentage / 100
    centre = (p + Z95 ** 2 / (2 * n)) / (1 + Z95 ** 2 / n)
    half = Z95 * math.sqrt(p * (1 - p) / n + Z95 ** 2 / (4 * n * n)) / (1 + Z95 ** 2 / n)
    return [round(100 * max(0.0, centre - half), 2), round(100 * min(1.0, centre + half), 2)]


def noise95(first, second, n: int = SESSIONS) -> float:
    """Half-width, in percentage points, of the 95 % band of the difference of two shares
    measured over n sessions each."""
    variance = sum(p / 100 * (1 - p / 100) / n for p in (first, second))
    return 100 * Z95 * math.sqrt(variance)


def _exact_odds():
    from orvanta_lab import exact_odds

    return exact_odds


def summarise(result, initial_balance, goal) -> dict:
    """The figures of one exact-odds result, with what a failing session loses on average."""
    target = initial_balance + goal
    failing = [(b, p) for b, p in result.final_balance_distribution if b < target]
    fail_p = sum(p for _, p in failing)
    staked = result.expected_total_staked
    return {
        "probability": result.probability,
        "expected_final_balance": result.expected_final_balance,
        "expected_loss": result.expected_loss,
        "expected_loss_per_staked": result.expected_loss / staked if staked else 0.0,
        "expected_spins": result.expected_spins,
        "expected_total_staked": staked,
        "loss_when_short": (initial_balance - sum(b * p for b, p in failing) / fail_p
                            if fail_p > 0 else 0.0),
        "method": result.method,
        "ci95": list(result.ci95) if result.ci95 is not None else None,
        "states": result.states,
        "samples": result.samples,
        "note": result.note,
    }


LENGTH_SAMPLES = 100_000  # sessions behind the chart's session-length distribution


def _rules(s, live: bool, base_unit=None, **options):
    unit = s["base_unit"] if base_unit is None else base_unit
    if live:
        options.update(multipliers=list(s["multipliers"]), table_limit=s["table_limit"])
    return _exact_odds()(unit, s["initial_balance"], s["goal"], s["max_loss"], seed=s["seed"],
                         **options)


def odds(s: dict, stream, *, lengths: bool = False) -> tuple[dict, dict]:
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
        percentage = orvanta.Orvanta_Percentage(s["base_unit"], s["initial_balance"], s["goal"],
                                                s["max_loss"], USERNAME, True)
        bar.advance()
        charted = {}
        if lengths:
            for label, live in (("simulator rules", False), ("live rules", True)):
                horizon = int(6 * results[label].expected_spins) + 50
                charted[label] = (results[label], _rules(
                    s, live, estimate=True, samples=LENGTH_SAMPLES, length_horizon=horizon))
                bar.advance()
    report = {
        "simulator_rules": summarise(results["simulator rules"], s["initial_balance"], s["goal"]),
        "live_rules": summarise(results["live rules"], s["initial_balance"], s["goal"]),
        "best_possible": best_possible_of(s, s["base_unit"], results["live rules"].probability),
        "percentage": {"value": percentage, "sessions": SESSIONS, "seed": s["seed"],
                       "ci95": wilson95(percentage)},
    }
    return report, charted


def best_possible_of(s: dict, base_unit, probability) -> dict:
    """The best chance of any staking plan at these settings (the live rules' table limit),
    and the share of it that `probability` reaches."""
    from ._best import best_possible

    best = best_possible(base_unit, s["initial_balance"], s["goal"], s["max_loss"],
                         table_limit=s["table_limit"]).probability
    return {"probability": best, "efficiency": probability / best if best > 0 else None}


def eligible(candidate, s) -> bool:
    """The strategy module's own test of a candidate base unit."""
    return candidate <= s["goal"] and candidate <= s["initial_balance"] and \
        candidate <= s["max_loss"]


def tune(s: dict, stream) -> dict:
    orvanta = _host.strategy()
    if s["base_units"] is None:
        host = _host.standin_tablepilot()
        source = "the stand-in table"
    else:
        units = s["base_units"]
        host = type("Candidates", (), {"get_base_units": staticmethod(lambda *a: units)})
        source = "--base-units"
    candidates = tuple(host.get_base_units(s["casino"], s["table"], s["currency"]))
    scored = [c for c in candidates if eligible(c, s)]
    rows = [{"base_unit": c, "eligible": eligible(c, s)} for c in candidates]
    percentages = []
    with Bar(stream, "Tuning the base unit", total=3 * len(scored)) as bar:
        for row in rows:
            if row["eligible"]:
                for key, live in (("simulator_rules", False), ("live_rules", True)):
                    try:
                        row[key] = summarise(_rules(s, live, row["base_unit"]),
                                             s["initial_balance"], s["goal"])
                    except ValueError as exc:  # the table limit is below its first stake
                        if not live:
                            raise
                        row[key], row["live_note"] = None, str(exc)
                    bar.advance()
                if row["live_rules"] is not None:
                    row["best_possible"] = best_possible_of(
                        s, row["base_unit"], row["live_rules"]["probability"])
        original = orvanta.Orvanta_Percentage

        def recording(base_unit, initial_balance, goal, max_loss, username, already_checked):
            value = original(base_unit, initial_balance, goal, max_loss, username,
                             already_checked)
            percentages.append(value)
            bar.advance()
            return value

        random.seed(s["seed"])
        with _host.bound(orvanta, Tablepilot=host, Orvanta_Percentage=recording), \
                contextlib.redirect_stdout(io.StringIO()):
            chosen, chosen_percentage = orvanta.Orvanta_Optimal_Base_Unit(
                s["casino"], s["table"], s["currency"], s["initial_balance"], s["goal"],
                s["max_loss"], USERNAME)
    measured = iter(percentages)
    for row in rows:
        row["percentage"] = next(measured) if row["eligible"] else 0.0
        row["ci95"] = wilson95(row["percentage"]) if row["eligible"] else None
    index = [row["percentage"] for row in rows].index(chosen_percentage)
    rows[index]["chosen"] = True
    return {"source": source, "candidates": rows,
            "chosen": {"base_unit": chosen, "percentage": chosen_percentage},
            "warnings": _warnings(rows, rows[index], s)}


def _warnings(rows, best, s) -> list[str]:
    scored = [row for row in rows if row["eligible"]]
    if not scored:
        return ["no candidate fits the settings (each is larger than the goal, the balance or "
                "the loss limit): Orvanta_Optimal_Base_Unit returns the first one with 0.0 %"]
    out = []
    for row in scored:
        if row is best:
            continue
        gap = best["percentage"] - row["percentage"]
        band = noise95(best["percentage"], row["percentage"])
        if gap <= band:
            out.append(
                f"the choice {best['base_unit']} ({best['percentage']:.2f} %) is within the "
                f"sampling noise of base unit {row['base_unit']} ({row['percentage']:.2f} %): "
                f"{SESSIONS} sessions cannot tell them apart (gap {gap:.2f} points, noise "
                f"+/-{band:.2f} at 95 %); exactly, {_pct(best)} against {_pct(row)}")
    exact_best = max(scored, key=lambda row: row["simulator_rules"]["probability"])
    if exact_best is not best and exact_best["simulator_rules"]["probability"] > \
            best["simulator_rules"]["probability"]:
        out.append(f"the exact odds favour base unit {exact_best['base_unit']} "
                   f"({_pct(exact_best)}) over the choice {best['base_unit']} ({_pct(best)})")
    live = 100 * best["live_rules"]["probability"] if best["live_rules"] else 0.0
    if live < s["min_chance"]:
        out.append(f"the choice {best['base_unit']} reaches the goal in only {live:.2f} % of "
                   f"sessions under the live rules, below a useful chance of "
                   f"{s['min_chance']} %: the loss limit is the likelier end")
    return out


def _pct(row) -> str:
    return f"{100 * row['simulator_rules']['probability']:.2f} %"
