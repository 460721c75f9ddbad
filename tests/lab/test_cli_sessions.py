"""`orvanta-lab sessions`: a run of sessions from one bankroll."""

from __future__ import annotations

import pytest

from cli_support import png_size, run_cli
from orvanta_lab import lowest_balance, sessions
from orvanta_lab.commands import sessions as sessions_command

SMALL = ["--base-unit", "1", "--goal", "10", "--max-loss", "40", "--table-limit", "20"]
SESSION = dict(base_unit=1, goal=10, max_loss=40, multipliers=[2] * 9, table_limit=20)


def test_json_is_the_api_run_and_the_lowest_point(capsys):
    data = run_cli(
        capsys,
        "sessions",
        "--json",
        *SMALL,
        "--bankroll",
        "100",
        "--sessions",
        "8",
        "--target",
        "150",
        "--ruin-level",
        "50",
    ).json()
    run = sessions(bankroll=100, sessions=8, target=150, ruin_level=50, **SESSION)
    low = lowest_balance(initial_balance=100, **SESSION)
    assert data["method"] == "exact" and not data["estimate"]
    assert data["ruin"] == run.ruin and data["target"] == run.target
    assert [a["ruined"] for a in data["after"]] == [a.ruined for a in run.after]
    assert [a["percentiles"] for a in data["after"]] == [list(a.percentiles) for a in run.after]
    assert data["expected_loss"] == run.expected_loss
    assert data["lowest"]["expected_depth"] == low.expected_depth
    assert data["lowest"]["chance_of_half_loss_limit"] == low.chance_of_at_least(20)
    assert data["settings"]["sessions"] == 8 and data["chart"] is None


def test_text_has_the_table_the_chances_and_plain_words(capsys):
    result = run_cli(capsys, "sessions", *SMALL, "--bankroll", "100", "--sessions", "12")
    assert result.code == 0, result.err
    run = sessions(bankroll=100, sessions=12, **SESSION)
    text = result.out
    rows = [line.split() for line in text.splitlines() if line[:15].strip().isdigit()]
    assert [int(r[0]) for r in rows] == [1, 2, 4, 6, 8, 10, 12]
    assert rows[-1][-1] == "%" and rows[-1][-2] == f"{100 * run.ruin:.2f}"
    assert "target" not in text.splitlines()[3]  # no target column without --target
    assert "chance of ruin within 12 sessions" in text
    assert "In plain words: you start with 100.00" in text
    assert f"In {100 * run.ruin:.2f} % of runs the bankroll falls below 40.00" in " ".join(
        text.split()
    )


def test_an_estimate_is_marked_with_its_interval():
    s = dict(
        base_unit=1,
        bankroll=100,
        goal=10,
        max_loss=40,
        multipliers=[2] * 9,
        table_limit=20,
        sessions=6,
        target=150,
        ruin_level=None,
        seed=1,
    )
    run = sessions(
        1,
        100,
        10,
        40,
        sessions=6,
        target=150,
        multipliers=[2] * 9,
        table_limit=20,
        estimate=True,
        runs=2000,
    )
    low = lowest_balance(
        1, 100, 10, 40, multipliers=[2] * 9, table_limit=20, estimate=True, samples=2000
    )
    text = "\n".join(sessions_command.lines(s, run, low, sessions_command.report(s, run, low)))
    assert "~" in text and "95 % interval" in text
    assert "estimate from 2,000 simulated runs: an estimate was asked for" in text
    assert "In plain words" in text and "In about" in " ".join(text.split())


@pytest.mark.parametrize(
    ("argv", "option", "words"),
    [
        (["--ruin-level", "30"], "--ruin-level", "30 is below the loss limit 40"),
        (["--ruin-level", "120"], "--ruin-level", "120 is above the bankroll 100"),
        (["--target", "100"], "--target", "100 is not above the bankroll 100"),
        (["--sessions", "0"], "--sessions", "'0' is not a whole number from 1 to 1,000,000"),
        (["--max-loss", "140"], "--max-loss", "140 is larger than the initial balance 100"),
        (["--table-limit", "1"], "--table-limit", "1 is below a quarter of the first stake"),
        (["--chart", "out.txt"], "--chart", ""),
    ],
)
def test_bad_settings_are_usage_errors_naming_the_option(capsys, argv, option, words):
    result = run_cli(capsys, "sessions", *SMALL, "--bankroll", "100", *argv)
    assert result.code == 2 and result.out == ""
    assert f"argument {option}" in result.err or f"{option} " in result.err, result.err
    assert words in " ".join(result.err.split())


def test_the_chart_is_written_at_its_size(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "run.png"
    result = run_cli(
        capsys,
        "sessions",
        *SMALL,
        "--bankroll",
        "100",
        "--sessions",
        "5",
        "--target",
        "130",
        "--chart",
        path,
    )
    assert result.code == 0, result.err
    assert png_size(path) == (1000, 750)
    assert f"Chart written to {path}" in result.out


def test_wald_is_said_to_hold_only_where_hits_win_exact_eighths(capsys):
    common = ["--goal", "0.1", "--max-loss", "0.5", "--bankroll", "1", "--sessions", "4"]
    rounded = run_cli(capsys, "sessions", "--base-unit", "0.005", *common)
    exact = run_cli(capsys, "sessions", "--base-unit", "0.01", *common)
    assert rounded.code == 0 and exact.code == 0, rounded.err + exact.err
    assert "the hits' rounding to the cent moves it" in " ".join(rounded.out.split())
    assert "1/37 of the" in exact.out and "rounding to the cent" not in exact.out


def test_design_for_the_run_scores_the_frontier_by_the_target(capsys):
    data = run_cli(
        capsys,
        "sessions",
        "--json",
        *SMALL,
        "--bankroll",
        "100",
        "--sessions",
        "6",
        "--target",
        "140",
        "--design",
        "--base-units",
        "1,2",
    ).json()
    design = data["design"]
    assert [e["base_unit"] for e in design["per_base_unit"]] == [1, 2]
    for entry in design["per_base_unit"]:
        for choice in (entry["best"], entry["one_session"]):
            run = sessions(
                choice["base_unit"],
                100,
                10,
                40,
                multipliers=choice["multipliers"],
                table_limit=20,
                sessions=6,
                target=140,
            )
            assert (choice["target"], choice["ruin"]) == (run.target, run.ruin)
        assert entry["best"]["target"] >= entry["one_session"]["target"]
        assert entry["candidates"] >= 1
    assert design["best"]["target"] == max(e["best"]["target"] for e in design["per_base_unit"])
    assert design["one_session"]["probability"] == max(
        e["one_session"]["probability"] for e in design["per_base_unit"]
    )


@pytest.mark.parametrize(
    ("argv", "words"),
    [
        (["--design"], "--design needs --target"),
        (["--base-units", "1"], "--base-units needs --design"),
        (["--design", "--target", "150", "--base-units", "20"], "--max-loss"),
    ],
)
def test_design_options_are_checked(capsys, argv, words):
    result = run_cli(capsys, "sessions", *SMALL, "--bankroll", "100", *argv)
    assert result.code == 2 and words in result.err
