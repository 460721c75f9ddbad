"""`orvanta-lab design`, and the best possible value that `odds` and `tune` show."""

from __future__ import annotations

import json

import pytest

from cli_support import png_size, run_child, run_cli
from orvanta_lab import _charts, _settings, best_possible, design, exact_odds

SMALL = ["--initial-balance", "100", "--goal", "5", "--max-loss", "60", "--table-limit", "12"]


def test_design_json_is_the_designer_the_exact_odds_and_the_best_plan(capsys):
    data = run_cli(
        capsys,
        "design",
        "--json",
        *SMALL,
        "--base-units",
        "1,2",
        "--multipliers",
        "3,2,2,2,2,2,2,2,2",
    ).json()
    expected = design(100, 5, 60, base_units=[1, 2], table_limit=12)
    assert data["best"] == expected.best
    assert data["per_base_unit"] == expected.per_base_unit
    assert data["frontier"] == expected.frontier
    current = exact_odds(1, 100, 5, 60, multipliers=[3] + [2] * 8, table_limit=12)
    ceiling = best_possible(1, 100, 5, 60, table_limit=12).probability
    assert data["current"]["probability"] == current.probability
    assert data["current"]["best_possible"] == ceiling
    assert data["current"]["efficiency"] == current.probability / ceiling
    assert data["fair_game_ceiling"] == 60 / 65
    assert data["form_data"] is None and data["target"] is None


def test_design_text_tells_the_three_chances_in_plain_words(capsys):
    run = run_cli(capsys, "design", *SMALL, "--base-units", "1")
    assert run.code == 0, run.err
    text = " ".join(run.out.split())
    result = design(100, 5, 60, base_units=[1], table_limit=12)
    current = exact_odds(1, 100, 5, 60, multipliers=[2] * 9, table_limit=12)
    ceiling = best_possible(1, 100, 5, 60, table_limit=12).probability
    for figure in (current.probability, result.best["probability"], ceiling, 60 / 65):
        assert f"{100 * figure:.2f} %" in text
    assert "2.70 % of what it stakes" in text
    assert ",".join(map(str, result.best["multipliers"])) in text
    assert "A longer session costs chance" in text


def test_target_gives_the_smallest_loss_limit_in_whole_units(capsys):
    data = run_cli(capsys, "design", "--json", *SMALL, "--base-units", "1", "--target", "85").json()
    for key, chance in (
        (
            "best_design",
            lambda loss: design(100, 5, loss, base_units=[1], table_limit=12).best["probability"],
        ),
        ("best_possible", lambda loss: best_possible(1, 100, 5, loss, table_limit=12).probability),
    ):
        found = data["target"][key]
        assert found is not None, key
        assert chance(found["max_loss"]) >= 0.85 > chance(found["max_loss"] - 1)
    assert data["target"]["best_possible"]["units"] <= data["target"]["best_design"]["units"]
    # A chance no plan reaches within the balance.
    data = run_cli(
        capsys, "design", "--json", *SMALL, "--base-units", "1", "--target", "99.9"
    ).json()
    assert data["target"]["best_design"] is None and data["target"]["best_possible"] is None


def test_write_form_data_writes_the_best_design_and_never_over_a_file(capsys, tmp_path, orvanta):
    path = tmp_path / "form_data.txt"
    data = run_cli(
        capsys, "design", "--json", *SMALL, "--base-units", "1", "--write-form-data", path
    ).json()
    assert data["form_data"] == str(path)
    assert _settings.form_multipliers(str(path)) == data["best"]["multipliers"]
    assert orvanta.process_data(orvanta.read_data_from_file(str(path))) == tuple(
        str(m) for m in data["best"]["multipliers"]
    )
    path.write_text("{}")
    refused = run_cli(capsys, "design", *SMALL, "--base-units", "1", "--write-form-data", path)
    assert refused.code == 2 and "--write-form-data" in refused.err and "--force" in refused.err
    assert refused.out == "" and path.read_text() == "{}"
    forced = run_cli(
        capsys, "design", *SMALL, "--base-units", "1", "--write-form-data", path, "--force"
    )
    assert forced.code == 0
    assert json.loads(path.read_text()) == {
        f"ORV_prog_{k}": str(m) for k, m in enumerate(data["best"]["multipliers"], 1)
    }


@pytest.mark.parametrize(
    "argv, option",
    [
        (["--min-multiplier", "0"], "--min-multiplier"),
        (["--min-multiplier", "2.5"], "--min-multiplier"),
        (["--min-spins", "-1"], "--min-spins"),
        (["--max-expected-loss", "x"], "--max-expected-loss"),
        (["--target", "100"], "--target"),
        (["--threads", "0"], "--threads"),
        (["--force"], "--force"),
        (["--base-units", "1,0"], "--base-units"),
        (["--base-units", "100"], "--base-units"),
        (["--write-form-data", "no/such/folder/form_data.txt"], "--write-form-data"),
        (["--multipliers", "2,2"], "--multipliers"),
    ],
)
def test_options_are_checked_first(capsys, argv, option):
    run = run_cli(capsys, "design", *SMALL, *argv)
    assert run.code == 2 and run.out == ""
    assert option in run.err


def test_no_design_within_the_constraints_writes_nothing_and_says_so(capsys, tmp_path):
    path = tmp_path / "form_data.txt"
    run = run_cli(
        capsys,
        "design",
        *SMALL,
        "--base-units",
        "1",
        "--max-expected-loss",
        "0",
        "--write-form-data",
        path,
    )
    assert run.code == 1 and "nothing was written" in run.err
    assert "No sequence meets the constraints." in run.out
    assert list(tmp_path.iterdir()) == []


def test_constraints_reach_the_search(capsys):
    free = design(100, 5, 60, base_units=[1], table_limit=12)
    spins = free.best["expected_spins"] + 0.5
    data = run_cli(
        capsys, "design", "--json", *SMALL, "--base-units", "1", "--min-spins", spins
    ).json()
    assert data["best"]["expected_spins"] >= spins
    assert data["best"]["probability"] < free.best["probability"]


def test_design_chart(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "design.png"
    run = run_cli(capsys, "design", *SMALL, "--base-units", "1,2", "--chart", chart)
    assert run.code == 0, run.err
    assert png_size(chart) == _charts.SIZES["design"]
    assert [p.name for p in tmp_path.iterdir()] == ["design.png"]


def test_odds_and_tune_show_the_best_possible_and_the_share(capsys):
    data = run_cli(capsys, "odds", "--json").json()
    ceiling = best_possible(1, 500, 50, 300, table_limit=100).probability
    assert data["best_possible"]["probability"] == ceiling
    assert data["best_possible"]["efficiency"] == data["live_rules"]["probability"] / ceiling
    text = run_cli(capsys, "odds").out
    assert f"{100 * ceiling:.2f} %" in text
    rows = run_cli(capsys, "tune", "--json", "--base-units", "1,2").json()["candidates"]
    for row in rows:
        best = best_possible(row["base_unit"], 500, 50, 300, table_limit=100).probability
        assert row["best_possible"] == {
            "probability": best,
            "efficiency": row["live_rules"]["probability"] / best,
        }


def test_help_in_a_child_process(tmp_path):
    helped = run_child("design", "--help", cwd=tmp_path)
    assert helped.code == 0, helped.err
    assert helped.out.startswith("usage: orvanta-lab design")
    for option in (
        "--base-units",
        "--min-multiplier",
        "--min-spins",
        "--max-expected-loss",
        "--target",
        "--write-form-data",
        "--force",
        "--chart",
        "--json",
    ):
        assert option in helped.out
