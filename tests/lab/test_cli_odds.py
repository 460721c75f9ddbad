"""`orvanta-lab odds` and `tune`: the analysis core's exact odds and the strategy module's own
estimates, printed as they are computed for the same settings and seeds."""

from __future__ import annotations

import importlib.util
import random
import types

import pytest

from cli_support import png_size, run_cli
from orvanta_lab import _charts, _host, _report, exact_odds

LIVE = [
    "--base-unit",
    "0.5",
    "--initial-balance",
    "200",
    "--goal",
    "30",
    "--max-loss",
    "150",
    "--multipliers",
    "3,3,2,2,2,2,2,2,2",
    "--table-limit",
    "12",
    "--seed",
    "9",
]


def option(argv, name, default):
    return argv[argv.index(name) + 1] if name in argv else default


def number(text):
    return int(text) if text.lstrip("-").isdigit() else float(text)


@pytest.mark.parametrize("argv", [[], LIVE], ids=["defaults", "live rules differ"])
def test_odds_equal_the_analysis_core_and_the_module(capsys, orvanta, argv):
    unit, start, goal, loss = (
        number(option(argv, f"--{n}", d))
        for n, d in (
            ("base-unit", "1"),
            ("initial-balance", "500"),
            ("goal", "50"),
            ("max-loss", "300"),
        )
    )
    multipliers = [int(m) for m in option(argv, "--multipliers", "2,2,2,2,2,2,2,2,2").split(",")]
    limit, seed = number(option(argv, "--table-limit", "100")), int(option(argv, "--seed", "2026"))
    simulator = exact_odds(unit, start, goal, loss, seed=seed)
    live = exact_odds(
        unit, start, goal, loss, multipliers=multipliers, table_limit=limit, seed=seed
    )
    random.seed(seed)
    percentage = orvanta.Orvanta_Percentage(unit, start, goal, loss, "any", True)

    data = run_cli(capsys, "odds", "--json", *argv).json()
    for key, result in (("simulator_rules", simulator), ("live_rules", live)):
        got = data[key]
        assert got["probability"] == result.probability
        assert got["expected_loss"] == result.expected_loss
        assert got["expected_spins"] == result.expected_spins
        assert got["expected_loss_per_staked"] == pytest.approx(
            result.expected_loss / result.expected_total_staked
        )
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
    expected = [
        orvanta.Orvanta_Percentage(u, 500, 50, 300, "any", True) if u <= 50 else 0.0 for u in units
    ]
    assert [r["percentage"] for r in rows] == expected
    for row in rows:
        assert row["eligible"] is (row["base_unit"] <= 50)
        if row["eligible"]:
            assert (
                row["simulator_rules"]["probability"]
                == exact_odds(row["base_unit"], 500, 50, 300, seed=4).probability
            )
            assert (
                row["live_rules"]["probability"]
                == exact_odds(
                    row["base_unit"], 500, 50, 300, multipliers=[2] * 9, table_limit=100, seed=4
                ).probability
            )
    chosen, percentage = optimal(orvanta, units, 4)
    assert data["chosen"] == {"base_unit": chosen, "percentage": percentage}
    assert [r["base_unit"] for r in rows if r.get("chosen")] == [chosen]
    text = run_cli(capsys, "tune", "--seed", "4", *argv).out
    marked = [line for line in text.splitlines() if "<- Orvanta_Optimal_Base_Unit" in line]
    assert len(marked) == 1 and marked[0].split()[0] == f"{chosen:.2f}"
    assert f"{percentage:.2f} %" in marked[0]


@pytest.mark.parametrize(
    "argv, words",
    [
        (["--base-units", "1,1"], "within the sampling noise of base unit 1"),
        (
            ["--base-units", "2,5", "--goal", "200", "--max-loss", "60"],
            "below a useful chance of 50 %",
        ),
        (["--base-units", "500,600", "--goal", "50"], "no candidate fits the settings"),
    ],
)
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


@pytest.fixture
def estimates(monkeypatch):
    """Every analysis an estimate: too few states allowed for an exact answer."""
    monkeypatch.setattr(_report, "MAX_STATES", 10)


def test_tune_marks_estimates_with_their_intervals(capsys, estimates):
    argv = ["tune", "--base-units", "1,2", "--goal", "20"]
    rows = run_cli(capsys, *argv, "--json").json()["candidates"]
    text = run_cli(capsys, *argv).out
    header = next(line for line in text.splitlines() if "base unit" in line)
    assert "exact" not in header
    words = " ".join(text.split())
    for row in rows:
        for key in ("simulator_rules", "live_rules"):
            figures = row[key]
            assert figures["estimate"] is True and figures["method"] == "monte carlo"
            low, high = figures["ci95"]
            assert low <= figures["probability"] <= high
            assert f"~{100 * figures['probability']:.2f} %" in text
            assert (
                f"about {100 * figures['probability']:.2f} % (estimate from "
                f"{figures['samples']:,} sessions, 95 % interval {100 * low:.2f} to "
                f"{100 * high:.2f} %)"
            ) in words
            loss_low, loss_high = figures["expected_loss_ci95"]
            assert f"(95 % interval {loss_low:,.2f} to {loss_high:,.2f})" in words


def _row(unit, probability, low=None, high=None, percentage=50.0):
    """A scored candidate with the same figures under both rule sets: exact without an
    interval, else an estimate with one."""
    figures = {
        "probability": probability,
        "estimate": low is not None,
        "samples": 2000,
        "ci95": None if low is None else [low, high],
        "error_bound": 1e-15,
    }
    return {
        "base_unit": unit,
        "eligible": True,
        "percentage": percentage,
        "simulator_rules": figures,
        "live_rules": figures,
    }


# (the choice's figures, another candidate's, whether the other is said to do better)
COMPARED = [
    ((0.4460, 0.4240, 0.4680), (0.4491, 0.4268, 0.4716), False),  # the noise band
    ((0.4460, 0.4440, 0.4480), (0.4491, 0.4481, 0.4501), True),  # intervals apart
    ((0.2341,), (0.2641,), True),  # exact both
    ((0.2341,), (0.2641, 0.2200, 0.3100), False),  # exact against a wide one
    ((0.30,), (0.30,), False),
]


@pytest.mark.parametrize("chosen, other, warned", COMPARED)
def test_a_better_candidate_is_named_only_where_the_intervals_allow(chosen, other, warned):
    best, rival = _row(10, *chosen, percentage=70.0), _row(5, *other, percentage=40.0)
    s = {
        "min_chance": 0,
        "initial_balance": 1000,
        "max_loss": 900,
        "table_limit": 25,
        "multipliers": (2,) * 9,
    }
    said = [w for w in _report._warnings([rival, best], best, s) if "more often" in w]
    assert len(said) == (2 if warned else 0), said  # under each rule set
    for warning in said:
        assert "base unit 5.00 reaches the goal more often" in warning


@pytest.mark.parametrize(
    "argv, words",
    [
        (
            [
                "--table-limit",
                "25",
                "--base-units",
                "1,2,5,10",
                "--initial-balance",
                "1000",
                "--goal",
                "100",
                "--max-loss",
                "900",
            ],
            "under the live rules (multipliers, table limit) base unit 5.00 reaches the goal more "
            "often (26.41 %) than the choice 10.00 (23.41 %)",
        ),
        (["--table-limit", "10"], "a single loss meets the table limit, which ends the session"),
        (["--base-units", "2,5", "--goal", "200", "--max-loss", "60"], "meets the loss limit"),
        # The module's choice cannot play a spin: said, with what can be played instead.
        (
            ["--table-limit", "1"],
            "the choice 5.00 cannot play a single spin under the live rules: a quarter of its "
            "first stake is above the table limit of 1.00; the candidates that can be played "
            "are 0.10, 0.20, 0.50",
        ),
        # Stakes the table's chips cannot make, named before the work.
        (["--base-units", "0.05,0.1"], "base unit 0.05: a dozen's stake of 0.15 and a corner's"),
        (
            ["--base-units", "0.1,0.15"],
            "the choice 0.15 places stakes that the table's chips cannot make; the candidates "
            "that can be played are 0.10",
        ),
    ],
)
def test_tune_warns_of_what_decides(capsys, argv, words):
    run = run_cli(capsys, "tune", *argv)
    assert run.code == 0
    assert any(words in line for line in run.err.splitlines() if "warning:" in line), run.err
    assert "likelier end" not in run.err
    assert any(
        words in text for text in run_cli(capsys, "tune", *argv, "--json").json()["warnings"]
    )


@pytest.mark.parametrize(
    ("argv", "chosen"),
    [(["--table-limit", "1"], "5.00"), (["--base-units", "0.1,0.15"], "0.15")],
    ids=["no spin", "stakes the chips cannot make"],
)
def test_a_choice_that_cannot_be_played_is_marked_so(capsys, argv, chosen):
    text = run_cli(capsys, "tune", *argv).out
    line = next(line for line in text.splitlines() if "<- Orvanta_Optimal_Base_Unit" in line)
    assert line.split()[0] == chosen and "cannot be played here" in line
    assert "cannot be played" not in run_cli(capsys, "tune").out


def test_odds_labels_every_estimate_with_its_interval(capsys, estimates):
    data = run_cli(capsys, "odds", "--json", "--goal", "20").json()
    text = run_cli(capsys, "odds", "--goal", "20").out
    words = " ".join(text.split())
    for key in ("simulator_rules", "live_rules"):
        figures = data[key]
        assert figures["estimate"] and figures["samples"] > 0
        loss_low, loss_high = figures["expected_loss_ci95"]
        assert loss_low < figures["expected_loss"] < loss_high
        assert f"~{100 * figures['probability']:.2f} %" in text
        assert f"loss per session {loss_low:,.2f} to {loss_high:,.2f}" in words
    live = data["live_rules"]
    assert f"in about {100 * live['probability']:.2f} % of sessions (an estimate" in words
    assert "Orvanta_Percentage (the simulator's rules; an estimate" in words


def test_an_estimated_loss_that_reads_as_a_profit_is_flagged(capsys):
    argv = ["odds", "--initial-balance", "100000000", "--max-loss", "99999999", "--goal", "1"]
    sim = run_cli(capsys, *argv, "--json").json()["simulator_rules"]
    assert sim["estimate"] and sim["expected_loss"] < 0 and sim["loss_unreliable"]
    words = " ".join(run_cli(capsys, *argv).out.split())
    assert f"~{sim['expected_loss']:,.2f} ?" in words
    assert (
        "The estimated loss cannot be right: at these stakes every unit staked costs 2.70 %"
        in words
    )


@pytest.mark.parametrize(
    "budget, words",
    [
        (2000, "in somewhere between"),
        (0, "no session ended within the spin budget"),
    ],
)
def test_an_estimate_from_few_sessions_is_no_fact(
    capsys, monkeypatch, tmp_path, estimates, budget, words
):
    monkeypatch.setattr(_report, "MAX_SPINS", budget)
    data = run_cli(capsys, "odds", "--json", "--goal", "20").json()
    live = data["live_rules"]
    assert live["cut_sessions"] == 1 and live["samples"] < 1000
    if budget == 0:
        assert live["probability"] is None and live["ci95"] == [0.0, 1.0]
    charted = ["--chart", tmp_path / "odds.png"] if importlib.util.find_spec("matplotlib") else []
    run = run_cli(capsys, "odds", "--goal", "20", *charted)
    assert run.code == 0, run.err
    words_out = " ".join(run.out.split())
    assert words in words_out
    assert f"wins its 20.00 in {100 * (live['probability'] or 0):.2f} %" not in words_out


SUB_CENT = ["--base-unit", "0.001", "--initial-balance", "5", "--goal", "0.5", "--max-loss", "3"]


@pytest.mark.parametrize(
    ("argv", "estimated", "kept"),
    [
        # Many states, solved exactly: no word of an estimate or of a long wait.
        (
            ["--base-unit", "0.01", "--initial-balance", "5000", "--goal", "500"]
            + ["--max-loss", "4000"],
            False,
            "At these stakes the table keeps 2.70 % of every unit staked.",
        ),
        # Below a cent a hit's eighths are rounded to cents: the table keeps more.
        (SUB_CENT, False, "Here the table keeps 4.290 % of every unit staked, not 2.70 %"),
        # An estimate of those 4.29 %: plausible, so not flagged as one that cannot be right.
        (SUB_CENT, True, "varies with the stake, from -8.11 to 13.51 %, not 2.70 %"),
    ],
)
def test_the_words_say_what_the_figures_are(capsys, monkeypatch, argv, estimated, kept):
    if estimated:
        monkeypatch.setattr(_report, "MAX_STATES", 10)
    live = run_cli(capsys, "odds", *argv, "--json").json()["live_rules"]
    run = run_cli(capsys, "odds", *argv)
    words = " ".join(run.out.split())
    assert live["estimate"] is estimated
    assert "takes a while" not in run.err and "estimate" not in run.err
    assert "Whatever the settings" not in words and kept in words
    assert not live["loss_unreliable"] and " ?" not in run.out
