"""`orvanta-lab play`: one live session against the simulated table, as the stand-in host's
own session runner plays it."""

from __future__ import annotations

import json
import random

import pytest

from cli_support import png_size, run_cli
from orvanta_lab import _charts, _host, _play, _rule_terms, _settings

# (options, the stand-in session's settings, the outcome)
SESSIONS = [
    ([], {}, "Lost"),
    (["--seed", "3"], {"seed": 3}, "Won"),
    (
        [
            "--base-unit",
            "0.5",
            "--initial-balance",
            "200",
            "--goal",
            "20",
            "--max-loss",
            "100",
            "--multipliers",
            "2,2,3,3,2,2,2,2,2",
            "--seed",
            "7",
        ],
        {
            "base_unit": 0.5,
            "initial_balance": 200,
            "goal": 20,
            "max_loss": 100,
            "multipliers": (2, 2, 3, 3, 2, 2, 2, 2, 2),
            "seed": 7,
        },
        None,
    ),
    (
        ["--table-limit", "5", "--multipliers", "3,3,3,3,3,3,3,3,3", "--seed", "11"],
        {"table_limit": 5, "multipliers": (3,) * 9, "seed": 11},
        "Table Limit",
    ),
]


def reference_session(**settings):
    """The stand-in host's own runner, on the same seeds."""
    with _host.on_path():
        import session

    orvanta = _host.strategy()
    seed = settings.setdefault("seed", 2026)
    random.seed(seed)
    return session.play_session(orvanta, live_stats=False, **settings)


@pytest.mark.parametrize("options, settings, outcome", SESSIONS)
def test_play_reports_the_session_the_module_plays(capsys, options, settings, outcome):
    table = reference_session(**settings)
    data = run_cli(capsys, "play", "--json", *options).json()
    record = table.saved_records[0]
    assert list(data["record"].values()) == record
    args, kwargs = table.mails[0]
    assert list(data["mail"].values()) == [*args, kwargs["from_addr"]]
    assert data["outcome"] == record[7] and data["final_balance"] == record[6]
    if outcome is not None:
        assert data["outcome"] == outcome
    assert data["rounds"] == sum(1 for r in table.rounds if r.chips)
    assert data["balance_curve"] == [list(p) for p in zip(*table.saved_lists, strict=True)]
    assert data["balance_curve"][-1][1] == record[6]
    # The text form shows the same session.
    text = run_cli(capsys, "play", *options)
    assert text.code == 0
    assert f"Ended {record[7]!r}" in text.out
    assert f"final balance {record[6]:,.2f}" in text.out
    assert str(record[8]) in text.out and kwargs["from_addr"] in text.out


@pytest.mark.parametrize(
    "outcome, words",
    [("Won", "goal reached"), ("Lost", "loss limit"), ("Table Limit", "table limit")],
)
def test_the_reason_names_what_ended_the_session(capsys, outcome, words):
    options = next(o for o, _, out in SESSIONS if out == outcome)
    data = run_cli(capsys, "play", "--json", *options).json()
    assert data["outcome"] == outcome
    assert data["reason"].startswith(words)


@pytest.mark.parametrize("outcome", ["Lost", "Table Limit"])
def test_the_next_stake_is_one_the_modules_loop_refuses(capsys, outcome):
    options, settings, _ = next(row for row in SESSIONS if row[2] == outcome)
    s = {**_settings.DEFAULTS, **settings}
    data = run_cli(capsys, "play", "--json", *options).json()
    final, stake = data["final_balance"], data["next_stake"]
    fits = final - stake >= s["initial_balance"] - s["max_loss"]
    assert stake in _rule_terms.live_rule_terms(s["base_unit"], s)["stakes"]
    if outcome == "Lost":
        assert not fits
    else:  # the loss limit allowed it, the table limit did not
        assert fits and round(stake / 4, 2) > s["table_limit"]


def test_form_data_file_gives_the_multipliers_and_is_left_alone(capsys, tmp_path):
    form = tmp_path / "form_data.txt"
    form.write_text('{"ORV_prog_1": "3", "ORV_prog_2": "", "ORV_prog_5": " ", "ORV_prog_9": 4}')
    before = form.read_bytes()
    data = run_cli(capsys, "play", "--json", "--form-data", form, "--seed", "5").json()
    assert data["settings"]["multipliers"] == [3, 2, 2, 2, 2, 2, 2, 2, 4]
    assert form.read_bytes() == before
    table = reference_session(multipliers=[3, 2, 2, 2, 2, 2, 2, 2, 4], seed=5)
    assert list(data["record"].values()) == table.saved_records[0]


# Raw form fields, what the front end writes and what it never does.
FIELDS = [
    None,
    False,
    True,
    0,
    0.0,
    2.9,
    7,
    "",
    " ",
    "  ",
    "3",
    " 4\t\n",
    "0",
    "-2",
    "2.5",
    [3],
    {},
]


@pytest.mark.parametrize("raw", FIELDS, ids=repr)
def test_the_form_field_rule_is_the_modules(orvanta, testing, tmp_path, monkeypatch, raw):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    (tmp_path / "Halvane_Roulette").mkdir()
    (tmp_path / "Halvane_Roulette" / "form_data.txt").write_text(json.dumps({"ORV_prog_3": raw}))
    try:
        expected = _settings.field_multiplier(raw)
    except (TypeError, ValueError) as exc:
        with pytest.raises(type(exc)):
            testing.load_progressions(orvanta)
    else:
        assert testing.load_progressions(orvanta) == [2, 2, expected, 2, 2, 2, 2, 2, 2]


def test_casino_table_currency_and_address_reach_the_record_and_the_mail(capsys):
    data = run_cli(
        capsys,
        "play",
        "--json",
        "--casino",
        "Casino Zeta",
        "--table",
        "Salle 2",
        "--currency",
        "CHF",
        "--email",
        "me@example.org",
    ).json()
    assert data["record"]["casino"] == "Casino Zeta"
    mail = data["mail"]
    assert (mail["casino"], mail["table"], mail["currency"], mail["to"]) == (
        "Casino Zeta",
        "Salle 2",
        "CHF",
        "me@example.org",
    )


def test_balance_curve_chart(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "curve.png"
    data = run_cli(capsys, "play", "--json", "--chart", chart).json()
    assert data["chart"] == str(chart)
    assert png_size(chart) == _charts.SIZES["play"]
    assert [p.name for p in tmp_path.iterdir()] == ["curve.png"]
    json.dumps(data)


@pytest.mark.parametrize(
    ("base_unit", "before", "after"),
    [
        # Stakes below the smallest chip: the table places next to nothing of what is booked.
        (
            "0.001",
            "a dozen's stake and a corner's stake round to 0.00, so no chip is placed",
            "amounts could not be made of the table's",
        ),
        (
            "0.05",
            "a dozen's stake of 0.15 and a corner's stake of 0.05 cannot be made of the table's",
            "were placed short: 0.05, 0.15",
        ),
        ("1", None, None),  # whole chips: the table's count is the books'
    ],
)
def test_the_tables_own_count_is_compared_with_the_books(
    capsys, monkeypatch, base_unit, before, after
):
    data = run_cli(capsys, "play", "--base-unit", base_unit, "--json").json()
    run = run_cli(capsys, "play", "--base-unit", base_unit)
    warnings = [line for line in run.err.splitlines() if "warning:" in line]
    differ = round(data["final_balance"] - data["table_balance"], 2) != 0
    assert differ is (after is not None) and len(data["warnings"]) == len(warnings)
    if before is None:
        assert warnings == [] and data["warnings"] == []
        return
    assert before in warnings[0] and before in data["warnings"][0]
    assert after in warnings[1] and f"own count is {data['table_balance']:,.2f}" in warnings[1]
    assert f"books say {data['final_balance']:,.2f}" in warnings[1]
    # The stakes the chips cannot make are named before the session is played.
    real, seen = _play.play, []

    def play(*args, **kwargs):
        seen.append(capsys.readouterr().err)
        return real(*args, **kwargs)

    monkeypatch.setattr(_play, "play", play)
    run_cli(capsys, "play", "--base-unit", base_unit)
    assert before in seen[0]


def test_a_single_round_is_one_round(capsys):
    run = run_cli(capsys, "play", "--max-loss", "8", "--goal", "1")
    assert "1 round played (" in run.out
