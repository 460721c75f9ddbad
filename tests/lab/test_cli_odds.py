"""`orvanta-lab odds` and `tune`: the analysis core's exact odds and the strategy module's own
estimates, printed as they are computed for the same settings and seeds."""

from __future__ import annotations

import random
import types

import pytest

from cli_support import png_size, run_cli
from orvanta_lab import _charts, _host, exact_odds

LIVE = ["--base-unit", "0.5", "--initial-balance", "200", "--goal", "30", "--max-loss", "150",
        "--multipliers", "3,3,2,2,2,2,2,2,2", "--table-limit", "12", "--seed", "9"]


def option(argv, name, default):
    return argv[argv.index(name) + 1] if name in argv else default


def number(text):
    return int(text) if text.lstrip("-").isdigit() else float(text)


@pytest.mark.parametrize("argv", [[], LIVE], ids=["defaults", "live rules differ"])
def test_odds_equal_the_analysis_core_and_the_module(capsys, orvanta, argv):
    unit, start, goal, loss = (number(option(argv, f"--{n}", d)) for n, d in (
        ("base-unit", "1"), ("initial-balance", "500"), ("goal", "50"), ("max-loss", "300")))
    multipliers = [int(m) for m in option(argv, "--multipliers", "2,2,2,2,2,2,2,2,2").split(",")]
    limit, seed = number(option(argv, "--table-limit", "100")), int(option(argv, "--seed", "2026"))
    simulator = exact_odds(unit, start, goal, loss, seed=seed)
    live = exact_odds(unit, start, goal, loss, multipliers=multipliers, table_limit=limit,
                      seed=seed)
    random.seed(seed)
    percentage = orvanta.Orvanta_Percentage(unit, start, goal, loss, "any", True)

    data = run_cli(capsys, "odds", "--json", *argv).json()
    for key, result in (("simulator_rules", simulator), ("live_rules", live)):
        got = data[key]
        assert got["probability"] == result.probability
        assert got["expected_loss"] == result.expected_loss
        assert got["expected_spins"] == result.expected_spins
        assert got["expected_loss_per_staked"] == pytest.approx(
            result.expected_loss / result.expected_total_staked)
        assert got["method"] == result.method
    assert data["percentage"]["value"] == percentage
    low, high = data["percentage"]["ci95"]
    assert low < percentage < high and high - low < 2.5
    if argv:
        assert simulator.probability != live.probability

    text = run_cli(capsys, "odds", *argv).out
    for result in (simulator, live):
        assert f"{100 * result.probability:.2f} %" in text
        assert f"{result.expected_loss:,.2f}" in text
    assert f"{percentage:.2f} %" in text
    words = " ".join(text.split())
    assert f"stops as soon as it is {goal:,.2f} up" in words
    assert f"more than {loss:,.2f} down" in words
    assert f"in {100 * live.probability:.2f} % of sessions" in words


def test_odds_chart(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "odds.png"
    assert run_cli(capsys, "odds", "--chart", chart).code == 0
    assert png_size(chart) == _charts.SIZES["odds"]
    assert [p.name for p in tmp_path.iterdir()] == ["odds.png"]


def optimal(orvanta, units, seed):
    host = types.SimpleNamespace(get_base_units=lambda casino, table, currency: units)
    random.seed(seed)
    with _host.bound(orvanta, Tablepilot=host):
        return orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 500, 50, 300, "any")


@pytest.mark.parametrize("units", [None, (0.5, 2, 60, 1)], ids=["stand-in table", "given"])
def test_tune_shows_every_candidate_and_marks_the_module_choice(capsys, orvanta, units):
    argv = [] if units is None else ["--base-units", ",".join(map(str, units))]
    if units is None:
        units = tuple(_host.standin_tablepilot().get_base_units("c", "t", "EUR"))
    data = run_cli(capsys, "tune", "--json", "--seed", "4", *argv).json()
    rows = data["candidates"]
    assert [r["base_unit"] for r in rows] == list(units)
    random.seed(4)
    expected = [orvanta.Orvanta_Percentage(u, 500, 50, 300, "any", True) if u <= 50 else 0.0
                for u in units]
    assert [r["percentage"] for r in rows] == expected
    for row in rows:
        assert row["eligible"] is (row["base_unit"] <= 50)
        if row["eligible"]:
            assert row["simulator_rules"]["probability"] == exact_odds(
                row["base_unit"], 500, 50, 300, seed=4).probability
            assert row["live_rules"]["probability"] == exact_odds(
                row["base_unit"], 500, 50, 300, multipliers=[2] * 9, table_limit=100,
                seed=4).probability
    chosen, percentage = optimal(orvanta, units, 4)
    assert data["chosen"] == {"base_unit": chosen, "percentage": percentage}
    assert [r["base_unit"] for r in rows if r.get("chosen")] == [chosen]
    text = run_cli(capsys, "tune", "--seed", "4", *argv).out
    marked = [line for line in text.splitlines() if "<- Orvanta_Optimal_Base_Unit" in line]
    assert len(marked) == 1 and marked[0].split()[0] == f"{chosen:.2f}"
    assert f"{percentage:.2f} %" in marked[0]


@pytest.mark.parametrize("argv, words", [
    (["--base-units", "1,1"], "within the sampling noise of base unit 1"),
    (["--base-units", "2,5", "--goal", "200", "--max-loss", "60"],
     "below a useful chance of 50 %"),
    (["--base-units", "500,600", "--goal", "50"], "no candidate fits the settings"),
])
def test_tune_warns(capsys, argv, words):
    run = run_cli(capsys, "tune", *argv)
    assert run.code == 0
    warnings = [line for line in run.err.splitlines() if "warning:" in line]
    assert any(words in line for line in warnings), run.err
    assert any(words in w for w in run_cli(capsys, "tune", "--json", *argv).json()["warnings"])


def test_tune_without_warnings_when_the_choice_is_clear(capsys):
    run = run_cli(capsys, "tune", "--base-units", "0.1,5")
    assert run.code == 0 and "warning" not in run.err
    assert run_cli(capsys, "tune", "--json", "--base-units", "0.1,5").json()["warnings"] == []


def test_tune_chart(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "tune.png"
    assert run_cli(capsys, "tune", "--chart", chart).code == 0
    assert png_size(chart) == _charts.SIZES["tune"]
