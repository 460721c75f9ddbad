"""`orvanta-lab play --spins FILE`: live sessions on recorded winning numbers, against the
rules applied to the same numbers round by round, and files refused by line."""

from __future__ import annotations

import random

import pytest

from cli_support import run_cli
from orvanta_lab import _spins
from orvanta_lab._settings import SettingError

SMALL = ["--initial-balance", "200", "--goal", "20", "--max-loss", "100", "--table-limit", "20"]


def recorded(tmp_path, count, seed=8, header="number"):
    rng = random.Random(seed)
    numbers = [rng.randint(0, 36) for _ in range(count)]
    path = tmp_path / "spins.txt"
    path.write_text(header + "\n" + "\n".join(map(str, numbers)) + "\n", encoding="utf-8")
    return path, numbers


def layout_numbers(areas):
    out = set()
    for kind, n, _ in areas:
        out |= (
            set(range(12 * (n - 1) + 1, 12 * n + 1))
            if kind == "dozen"
            else {n, n + 1, n + 3, n + 4}
        )
    return out


def check_by_the_rules(session, start, base_unit, multipliers):
    """The session's rounds against the rules applied to the same numbers: the stake of every
    round, whether the layout it placed covers the number, the balance after it."""
    balance = last = start
    base = stake = round(8 * base_unit, 2)
    level = 0
    assert len(session["round_by_round"]) == session["rounds"]
    for i, r in enumerate(session["round_by_round"]):
        assert r["staked"] == pytest.approx(stake), i
        assert sum(v for _, _, v in r["areas"]) == pytest.approx(stake)
        covered = layout_numbers(r["areas"])
        assert len(covered) == 32
        assert r["hit"] == (r["number"] in covered), i
        balance = round(balance - stake, 2)
        if r["hit"]:
            balance = round(balance + 9 * (stake / 8), 2)
            if balance >= last:
                last, stake, level = round(balance, 2), base, 0
        else:
            stake = round(multipliers[min(level, 8)] * stake, 2)
            level += 1
        assert r["balance"] == pytest.approx(balance, abs=1e-9), i
    assert session["final_balance"] == pytest.approx(balance, abs=1e-9)
    if session["outcome"] != "Cut":
        # The session's own balance list, spin by spin, is the table's.
        assert [b for _, b in session["balance_curve"]] == pytest.approx(
            [start] + [r["balance"] for r in session["round_by_round"]]
        )


@pytest.mark.parametrize("multipliers", [[2] * 9, [3, 2, 2, 2, 2, 2, 2, 2, 2]])
def test_one_session_plays_the_recorded_numbers_by_the_rules(capsys, tmp_path, multipliers):
    path, numbers = recorded(tmp_path, 400)
    data = run_cli(
        capsys,
        "play",
        "--json",
        *SMALL,
        "--spins",
        path,
        "--multipliers",
        ",".join(map(str, multipliers)),
    ).json()
    (session,) = data["sessions"]
    assert session["outcome"] in ("Won", "Lost", "Table Limit")
    played = [r["number"] for r in session["round_by_round"]]
    assert played == numbers[: len(played)]
    assert data["numbers_left"] == len(numbers) - len(played)
    check_by_the_rules(session, 200, 1, multipliers)
    rec = data["recorded"]
    assert rec["numbers"] == 400 and rec["zeros"] == numbers.count(0)
    assert rec["simulator_layout_hits"] == sum(n in _spins.SIMULATOR_NUMBERS for n in numbers)
    low, high = rec["simulator_layout_ci95"]
    assert low < rec["simulator_layout_share"] < high


def test_sessions_follow_each_other_on_the_numbers_left(capsys, tmp_path):
    path, numbers = recorded(tmp_path, 500)
    data = run_cli(capsys, "play", "--json", *SMALL, "--spins", path, "--sessions").json()
    sessions = data["sessions"]
    assert len(sessions) > 1
    start, used = 200, 0
    for one in sessions:
        assert one["start_balance"] == pytest.approx(start)
        assert [r["number"] for r in one["round_by_round"]] == numbers[used : used + one["rounds"]]
        check_by_the_rules(one, start, 1, [2] * 9)
        start, used = one["final_balance"], used + one["rounds"]
    assert sessions[-1]["outcome"] == "Cut" or data["numbers_left"] == len(numbers) - used
    assert data["recorded"]["rounds_played"] == used


def test_a_session_the_numbers_run_out_on_is_cut(capsys, tmp_path):
    path, _ = recorded(tmp_path, 5, header="")
    result = run_cli(capsys, "play", *SMALL, "--spins", path)
    assert result.code == 0, result.err
    assert "Ended 'Cut': the recorded spins ran out after 5 rounds" in result.out
    assert "0 recorded numbers left unplayed" in result.out


@pytest.mark.parametrize(
    ("text", "line", "token"),
    [
        ("1\n2\nabc\n", 3, "abc"),
        ("number\n1\n\n37\n", 4, "37"),
        ("4, 5, x\n", 1, "x"),
        ("1\n-1\n", 2, "-1"),
        ("1.5\n", 1, "1.5"),
        ("3\nnumber\n", 2, "number"),
        ("spin,number\nnumber\n1\n", 2, "number"),
    ],
)
def test_a_bad_file_is_refused_with_its_line(capsys, tmp_path, text, line, token):
    path = tmp_path / "bad.txt"
    path.write_text(text, encoding="utf-8")
    result = run_cli(capsys, "play", *SMALL, "--spins", path)
    assert result.code == 2 and result.out == ""
    assert f"line {line}: {token!r} is not a winning number" in result.err


def test_what_the_reader_takes():
    # A header of words, blank lines, commas, a byte order mark and CR LF line ends.
    assert _spins.parse_spins("\ufeffwinning number\r\n\r\n1, 2,3,\r\n36\r\n0") == [1, 2, 3, 36, 0]
    assert _spins.parse_spins("spin,number\n1,2\n") == [1, 2]
    with pytest.raises(SettingError, match="holds no winning numbers"):
        _spins.parse_spins("number\n\n")


@pytest.mark.parametrize(
    ("argv", "words"),
    [
        (["--sessions"], "--sessions needs --spins FILE"),
        (["--sessions", "--spins", "SPINS", "--chart", "x.png"], "--chart draws one session"),
        (["--spins", "missing.txt"], "No such file"),
    ],
)
def test_option_errors(capsys, tmp_path, argv, words):
    path, _ = recorded(tmp_path, 10)
    argv = [str(path) if a == "SPINS" else a for a in argv]
    pytest.importorskip("matplotlib") if "--chart" in argv else None
    result = run_cli(capsys, "play", *SMALL, *argv)
    assert result.code == 2 and words in result.err
