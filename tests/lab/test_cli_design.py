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
        "--base-unit",
        "1",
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
    assert data["form_data"]["file"] == str(path)
    assert data["form_data"]["base_unit"] == 1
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
        # A setting the analysis cannot take is named as the option, not as every base unit.
        (["--initial-balance", "2000000000"], "--initial-balance 2000000000 is too large"),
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
    assert "PNG or SVG" in " ".join(helped.out.split())


# --- the design for the base unit the player plays -----------------------------------------

PLAYER = ["--initial-balance", "1000", "--goal", "100", "--max-loss", "400", "--table-limit", "50"]


def test_the_form_data_is_the_design_for_the_base_unit_played(capsys, tmp_path):
    # The best design of all base units is 0.1's (125,2,...); at base unit 0.5 its second
    # stake of 500 never fits the loss limit. The file gets 0.5's own design.
    path = tmp_path / "form_data.txt"
    argv = ["design", *PLAYER, "--base-unit", "0.5", "--write-form-data", path]
    run = run_cli(capsys, *argv)
    assert run.code == 0, run.err
    own = design(1000, 100, 400, base_units=[0.5], table_limit=50).best
    assert (
        own["multipliers"]
        != design(1000, 100, 400, base_units=[0.1], table_limit=50).best["multipliers"]
    )
    assert _settings.form_multipliers(str(path)) == own["multipliers"]
    text = " ".join(run.out.split())
    assert (
        f"The design for base unit 0.50, {','.join(map(str, own['multipliers']))}, written" in text
    )
    assert "play it at base unit 0.50" in text
    # Its stakes in money, as the session works them out: 4, then 4 x 25 = 100.
    assert "stakes 4.00, 100.00, 200.00 in a run of losses from the start" in text
    path.unlink()
    data = run_cli(capsys, *argv, "--json").json()
    assert data["form_data"] == {
        "file": str(path),
        "base_unit": 0.5,
        "multipliers": own["multipliers"],
        "stakes": [4.0, 100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0, 12800.0],
    }
    assert data["yours"]["multipliers"] == own["multipliers"]
    assert data["current"]["base_unit"] == 0.5


def test_without_base_unit_the_design_is_the_best_base_units(capsys, tmp_path):
    path = tmp_path / "form_data.txt"
    data = run_cli(
        capsys, "design", "--json", *SMALL, "--base-units", "2,1", "--write-form-data", path
    ).json()
    best = design(100, 5, 60, base_units=[2, 1], table_limit=12).best
    assert data["form_data"]["base_unit"] == best["base_unit"] == data["current"]["base_unit"]
    assert data["settings"]["base_unit_given"] is False
    assert _settings.form_multipliers(str(path)) == best["multipliers"]


# --- base units the designer cannot take ---------------------------------------------------


@pytest.mark.parametrize(
    "argv, designed, skipped",
    [
        # "Double my 500" at the default base units: every one of them designed.
        (["--goal", "500", "--max-loss", "500"], [0.1, 0.2, 0.5, 1, 2, 5], {}),
        # The player's own base unit past the count of candidates: 1 is designed all the same.
        (["--base-unit", "0.001", "--base-units", "1"], [1], {0.001: "--base-unit"}),
        # Only --base-units: the default base unit 1 is neither checked nor designed.
        (
            [
                "--base-units",
                "0.2",
                "--initial-balance",
                "5.4",
                "--goal",
                "0.4",
                "--max-loss",
                "1.81",
            ],
            [0.2],
            {},
        ),
        # A base unit whose first stake does not fit the loss limit is skipped, not refused.
        ([*SMALL, "--base-units", "1,10"], [1], {10: "--base-units"}),
        # A first stake of 0.07 is off the eighths of a cent: 25,561 candidates, each solved
        # on its own, would take minutes.
        ([*SMALL, "--base-units", "0.009,1"], [1], {0.009: "--base-units"}),
    ],
)
def test_a_base_unit_that_cannot_be_designed_is_skipped_and_the_others_kept(
    capsys, argv, designed, skipped
):
    run = run_cli(capsys, "design", "--json", *argv)
    data = run.json()
    assert [u["base_unit"] for u in data["per_base_unit"]] == designed
    assert {k["base_unit"] for k in data["skipped"]} == set(skipped)
    err = " ".join(run.err.split())
    for unit, option in skipped.items():
        assert f"base unit {unit} ({option}) is not designed" in err
    assert len(data["warnings"]) >= len(skipped)


@pytest.mark.parametrize(
    "argv, option, words",
    [
        # Every base unit past the loss limit.
        ([*SMALL, "--base-units", "10,20"], "--max-loss", ["10", "20", "first stake"]),
        # The base unit played cannot be designed, so its form data cannot be written.
        (
            ["--base-unit", "0.001", "--base-units", "1", "--write-form-data", "{tmp}/f.txt"],
            "--base-unit",
            ["0.001"],
        ),
    ],
)
def test_nothing_to_design_is_a_usage_error_naming_the_option(
    capsys, tmp_path, argv, option, words
):
    run = run_cli(capsys, "design", *[a.replace("{tmp}", str(tmp_path)) for a in argv])
    assert run.code == 2 and run.out == ""
    err = " ".join(run.err.split())
    assert option in err
    for word in words:
        assert word in err
    assert list(tmp_path.iterdir()) == []


# --- bounded before the work ---------------------------------------------------------------


BARS: list[RecordingBar] = []


class RecordingBar:
    """Stands in for the progress bar and keeps what it was told."""

    def __init__(self, stream, description, total=None, **_):
        self.total, self.done, self.descriptions = total, 0, [description]
        BARS.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def advance(self, steps=1):
        self.done += steps

    def describe(self, text):
        self.descriptions.append(text)


def test_the_bar_counts_the_candidate_sequences(capsys, monkeypatch):
    from orvanta_lab import _progress

    BARS.clear()
    monkeypatch.setattr(_progress, "Bar", RecordingBar)
    data = run_cli(capsys, "design", "--json", *SMALL, "--base-units", "1,2").json()
    (bar,) = BARS
    total = sum(u["candidates"] for u in data["per_base_unit"])
    assert bar.total == total == bar.done
    assert "Designing base unit 1.00" in bar.descriptions
    assert "Designing base unit 2.00" in bar.descriptions


def test_long_work_is_said_before_and_too_much_is_skipped_naming_the_option(capsys, monkeypatch):
    from orvanta_lab import _designer
    from orvanta_lab.commands import design as _design

    # Base unit 1 has 595 candidates with multipliers of 1, base unit 2 has 100.
    monkeypatch.setattr(_design, "LONG_WORK", 99)
    monkeypatch.setattr(_designer, "MAX_CANDIDATES", 500)
    run = run_cli(
        capsys, "design", "--json", *SMALL, "--base-units", "1,2", "--min-multiplier", "1"
    )
    data = run.json()
    err = " ".join(run.err.split())
    assert [u["base_unit"] for u in data["per_base_unit"]] == [2]
    assert "100 candidate sequences to solve" in err and "--min-multiplier 1" in err
    (skip,) = data["skipped"]
    assert skip["base_unit"] == 1
    assert "more than 500 candidate sequences at --base-units 1," in skip["reason"]
    assert "--min-multiplier 1" in skip["reason"]
    # Below both bounds: not a word.
    quiet = run_cli(capsys, "design", *SMALL, "--base-units", "2")
    assert quiet.code == 0 and "warning" not in quiet.err


# --- words and what the front end takes -----------------------------------------------------


def test_money_is_shown_with_two_decimals(capsys):
    run = run_cli(
        capsys, "design", *PLAYER, "--base-unit", "0.5", "--base-units", "0.5", "--target", "50"
    )
    assert run.code == 0, run.err
    assert run.out.startswith(
        "Balance 1,000.00, goal +100.00, loss limit 400.00, table limit 50.00;"
    )
    import re

    found = re.findall(r"needs a loss limit of (\S+) \((\d+) base units\)", run.out)
    assert len(found) == 2
    for amount, units in found:
        assert amount == f"{int(units) * 0.5:,.2f}"


def test_the_target_follows_the_constraints(capsys):
    # No sequence loses at most 0.01 on average, so no loss limit gets the best design there.
    data = run_cli(
        capsys,
        "design",
        "--json",
        *SMALL,
        "--base-units",
        "1",
        "--max-expected-loss",
        "0.01",
        "--target",
        "60",
    ).json()
    assert data["best"] is None
    assert data["target"]["best_design"] is None
    assert data["target"]["best_possible"] is not None  # the plan knows no constraint


@pytest.mark.parametrize("text", ["-5", "0", "100", "x"])
def test_target_out_of_range_says_one_thing(capsys, text):
    run = run_cli(capsys, "design", *SMALL, "--target", text)
    assert run.code == 2
    assert f"{text} is not a percentage above 0 and below 100" in run.err


def test_form_data_with_a_multiplier_the_front_end_refuses_is_said(capsys, tmp_path):
    path = tmp_path / "form_data.txt"
    run = run_cli(
        capsys,
        "design",
        *SMALL,
        "--base-units",
        "1",
        "--min-multiplier",
        "1",
        "--write-form-data",
        path,
    )
    assert run.code == 0, run.err
    written = _settings.form_multipliers(str(path))
    assert 1 in written
    err = " ".join(run.err.split())
    assert "ORV_prog_" + str(written.index(1) + 1) in err and "2 or more" in err
    # Multipliers of at least 2: nothing to say.
    path.unlink()
    fine = run_cli(capsys, "design", *SMALL, "--base-units", "1", "--write-form-data", path)
    assert fine.code == 0 and "warning" not in fine.err


def test_a_base_unit_the_chips_cannot_make_is_said_with_what_can_be_played(capsys):
    # The smallest chip of the stand-in table is 0.10: a dozen bet of 0.15 cannot be made.
    run = run_cli(capsys, "design", "--json", *SMALL, "--base-unit", "0.05", "--base-units", "1")
    data = run.json()
    (warning,) = [w for w in data["warnings"] if "chips" in w]
    assert "base unit 0.05" in warning and "dozen bet of 0.15" in warning
    assert "the best design the chips can make is at base unit 1.00" in warning
    assert warning in " ".join(run.err.split()) or all(
        part in run.err for part in ("0.05", "chips")
    )
    clean = run_cli(capsys, "design", "--json", *SMALL, "--base-units", "1,2").json()
    assert not [w for w in clean["warnings"] if "chips" in w]


def test_explain_says_what_the_figures_mean(capsys):
    run = run_cli(capsys, "design", "--explain")
    assert run.code == 0
    text = " ".join(run.out.split())
    for words in (
        "proven",
        "(213 sequences)",
        "best possible",
        "changes its stake with the balance",
        "whole base units",
        "frontier",
        "one eighth of the stake",
        "288",
        "empties it",
        "saves the page's own form over the file",
        "2.70 %",
    ):
        assert words in text, words
