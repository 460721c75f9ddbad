"""`tune` takes every figure of the strategy module from the module itself: which candidates it
scores, the percentage of each and its choice, whatever the order of its calls and however
equal the candidates or their percentages are."""

from __future__ import annotations

import random
import types

import pytest

from cli_support import run_cli
from orvanta_lab import _host, _report

# A strategy module of the same shape: every name is looked up in its own namespace at the
# moment of the call. It scores the candidates from the last to the first and gives a tie to
# the last of them, both unlike the real one.
BACKWARDS = """
Tablepilot = None
SCORES = {}

def Orvanta_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked):
    if isinstance(SCORES, BaseException):
        raise SCORES
    return SCORES[base_unit]

def Orvanta_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username):
    units = Tablepilot.get_base_units(casino, table, currency)
    percentages = [0.0] * len(units)
    for k in reversed(range(len(units))):
        if units[k] <= goal:
            percentages[k] = Orvanta_Percentage(
                units[k], initial_balance, goal, max_loss, username, True
            )
    best = max(percentages)
    return units[max(k for k, p in enumerate(percentages) if p == best)], best
"""


def settings(units, **changes):
    s = {
        "initial_balance": 500,
        "goal": 50,
        "max_loss": 300,
        "multipliers": (2,) * 9,
        "table_limit": 100,
        "seed": 5,
        "base_units": tuple(units),
        "min_chance": 50,
        "casino": "c",
        "table": "t",
        "currency": "EUR",
    }
    return {**s, **changes}


@pytest.fixture
def backwards(monkeypatch):
    module = types.ModuleType("Backwards")
    exec(BACKWARDS, module.__dict__)
    monkeypatch.setattr(_host, "strategy", lambda: module)
    return module


@pytest.mark.parametrize(
    "units, scores, chosen",
    [
        ((1, 2, 5), {1: 40.0, 2: 60.0, 5: 50.0}, 2),  # scored in reverse order
        ((1, 2, 5), {1: 60.0, 2: 60.0, 5: 10.0}, 2),  # equal percentages, the tie to the last
        ((1, 70, 2), {1: 30.0, 2: 30.0}, 2),  # one not scored between them
    ],
)
def test_percentages_and_choice_are_the_modules_whatever_its_order(
    backwards, units, scores, chosen
):
    backwards.SCORES = scores
    report = _report.tune(settings(units), None)
    rows = report["candidates"]
    assert [r["percentage"] for r in rows] == [scores.get(u, 0.0) for u in units]
    assert [r["eligible"] for r in rows] == [u in scores for u in units]
    assert [r["base_unit"] for r in rows if r.get("chosen")] == [chosen]
    assert report["chosen"] == {"base_unit": chosen, "percentage": scores[chosen]}
    assert backwards.Tablepilot is None and backwards.SCORES is scores


@pytest.mark.parametrize("failure", [KeyboardInterrupt(), ValueError("the module failed")])
def test_the_modules_names_are_put_back_when_it_fails(backwards, failure):
    original = backwards.Orvanta_Percentage
    backwards.SCORES = failure
    with pytest.raises(type(failure)):
        _report.tune(settings((1, 2)), None)
    assert backwards.Orvanta_Percentage is original and backwards.Tablepilot is None


def test_the_real_module_scores_what_it_tries(orvanta):
    # 0.0005 passes the three tests of the settings but its stake rounds to zero: the module
    # leaves it out. The two equal candidates get the two percentages the module computed,
    # each in turn from the one shared generator.
    units, saved = (0.0005, 1, 1), (orvanta.Orvanta_Percentage, orvanta.Tablepilot)
    report = _report.tune(settings(units, goal=20), None)
    rows = report["candidates"]
    random.seed(5)
    first, second = (orvanta.Orvanta_Percentage(1, 500, 20, 300, "any", True) for _ in range(2))
    assert first != second
    assert [r["eligible"] for r in rows] == [False, True, True]
    assert [r["percentage"] for r in rows] == [0.0, first, second]
    assert [k for k, r in enumerate(rows) if r.get("chosen")] == [1 if first >= second else 2]
    assert (orvanta.Orvanta_Percentage, orvanta.Tablepilot) == saved


def test_a_candidate_the_module_does_not_score_needs_no_analysis(capsys):
    rows = run_cli(capsys, "tune", "--json", "--base-units", "1,2000000000").json()["candidates"]
    assert [(r["base_unit"], r["eligible"], r["percentage"]) for r in rows][1] == (
        2000000000,
        False,
        0.0,
    )
    assert "simulator_rules" not in rows[1] and "simulator_rules" in rows[0]
