"""The command-line tool as a whole: entry points, usage errors, optional libraries, progress."""

from __future__ import annotations

import importlib.metadata
import importlib.util
import json
import subprocess
import sys

import pytest

from cli_support import TerminalStream, run_child, run_cli
from orvanta_lab import _progress, cli

CHARTS = importlib.util.find_spec("matplotlib") is not None

FORM = '{"ORV_prog_1": "3", "ORV_prog_2": "", "ORV_prog_5": " "}'


def test_version_and_help_in_a_child_process(tmp_path):
    version = run_child("--version", cwd=tmp_path)
    assert version.code == 0, version.err
    assert version.out.split() == ["orvanta-lab", importlib.metadata.version("orvanta")]
    for command in ("odds", "tune", "play", "install-ui"):
        helped = run_child(command, "--help", cwd=tmp_path)
        assert helped.code == 0, helped.err
        assert helped.out.startswith(f"usage: orvanta-lab {command}")
    missing = run_child(cwd=tmp_path)
    assert missing.code == 2 and missing.out == ""
    assert "COMMAND" in missing.err


def test_console_script_is_declared():
    scripts = [
        ep
        for ep in importlib.metadata.distribution("orvanta").entry_points
        if ep.group == "console_scripts" and ep.name == "orvanta-lab"
    ]
    assert [ep.value for ep in scripts] == ["orvanta_lab.cli:main"]


def _file(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


# (arguments, the option named, the value quoted in the message)
BAD_SETTINGS = [
    (["odds", "--base-unit", "-1"], "--base-unit", "-1"),
    (["odds", "--base-unit", "0.0005"], "--base-unit", "0.0005"),
    (["odds", "--base-unit", "one"], "--base-unit", "one"),
    (["odds", "--goal", "0"], "--goal", "0"),
    (["odds", "--initial-balance", "nan"], "--initial-balance", "nan"),
    (["odds", "--initial-balance", "10.005"], "--initial-balance", "10.005"),
    (["odds", "--max-loss", "600"], "--max-loss", "600"),
    (["odds", "--max-loss", "5"], "--max-loss", "5"),
    (["odds", "--table-limit", "1"], "--table-limit", "1"),
    (["play", "--table-limit", "1"], "--table-limit", "1"),
    (["tune", "--goal", "2000000000"], "--goal", "2000000000"),
    (["odds", "--multipliers", "2,2,2"], "--multipliers", "2,2,2"),
    (["odds", "--multipliers", "2,2,2,2,2,x,2,2,2"], "--multipliers", "'x'"),
    (["odds", "--multipliers=0,2,2,2,2,2,2,2,2"], "--multipliers", "'0'"),
    (["odds", "--seed", "-3"], "--seed", "-3"),
    (["odds", "--seed", str(2**70)], "--seed", str(2**70)),
    (["tune", "--seed", str(2**63)], "--seed", str(2**63)),
    (["odds", "--chart", "{tmp}/no/such/folder/odds.png"], "--chart", "such"),
    (["tune", "--base-units", "1,-2"], "--base-units", "-2"),
    (["tune", "--base-units", "-1,2"], "--base-units", "-1 is not a positive amount"),
    (["odds", "--goal", "-5"], "--goal", "-5 is not a positive amount"),
    (["tune", "--base-units", ""], "--base-units", "no base unit"),
    (["tune", "--min-chance", "120"], "--min-chance", "120"),
    (["tune", "--min-chance", "-5"], "--min-chance", "-5"),
    (["play", "--casino", " "], "--casino", "empty"),
    (["play", "--form-data", "{tmp}/absent.json"], "--form-data", "absent.json"),
    (["play", "--form-data", "{empty}"], "--form-data", "empty.json"),
    (["play", "--form-data", "{broken}"], "--form-data", "broken.json"),
    (["play", "--form-data", "{letters}"], "--form-data", "'x'"),
    (
        ["play", "--form-data", "{form}", "--multipliers", "3,3,3,3,3,3,3,3,3"],
        "--form-data",
        "--multipliers",
    ),
    (["install-ui", "{tmp}/nowhere"], "FOLDER", "nowhere"),
    (["install-ui", "{tmp}"], "FOLDER", "index.html and no scripts.js"),
    (["install-ui", "--restore", "{tmp}"], "--restore", "index.html and scripts.js"),
]


@pytest.mark.parametrize(
    "argv, option, value", BAD_SETTINGS, ids=[" ".join(case[0]) for case in BAD_SETTINGS]
)
def test_bad_setting_is_a_usage_error_and_nothing_is_written(capsys, tmp_path, argv, option, value):
    if "--chart" in argv and not CHARTS:
        pytest.skip("matplotlib is not installed: --chart is refused for that reason first")
    work = tmp_path / "work"
    work.mkdir()
    files = {
        "tmp": work,
        "empty": _file(tmp_path, "empty.json", ""),
        "broken": _file(tmp_path, "broken.json", '{"ORV_prog_1": '),
        "letters": _file(tmp_path, "letters.json", '{"ORV_prog_4": "x"}'),
        "form": _file(tmp_path, "form.json", FORM),
    }
    argv = [a.format(**files) for a in argv]
    if argv[0] != "install-ui" and "--chart" not in argv and CHARTS:
        argv += ["--chart", str(work / "chart.png")]
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    run = run_cli(capsys, *argv)
    assert run.code == 2
    assert run.out == ""
    message = run.err.strip().splitlines()[-1]
    assert f"orvanta-lab {argv[0]}: error:" in message
    assert option in message and value in message, message
    assert list(work.iterdir()) == []
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_chart_without_matplotlib_is_refused_before_any_work(capsys, monkeypatch, tmp_path):
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    run = run_cli(capsys, "play", "--chart", tmp_path / "curve.png")
    assert run.code == 2 and run.out == ""
    assert "--chart" in run.err and "matplotlib" in run.err
    assert list(tmp_path.iterdir()) == []
    # The rest of the tool does not need it.
    assert run_cli(capsys, "play", "--json").json()["outcome"] in ("Won", "Lost", "Table Limit")


@pytest.mark.parametrize("terminal", [True, False])
def test_a_bar_shows_only_on_a_terminal(monkeypatch, terminal):
    pytest.importorskip("rich")
    stream = TerminalStream()
    if not terminal:
        monkeypatch.setattr(stream, "isatty", lambda: False)
    with _progress.Bar(stream, "Counting", total=3, delay=0) as bar:
        _wait_for(lambda: bar._task is not None or not terminal)
        for _ in range(3):
            bar.advance()
    assert ("Counting" in stream.text) is terminal


def test_no_bar_without_rich_even_on_a_terminal(monkeypatch):
    for name in [m for m in sys.modules if m == "rich" or m.startswith("rich.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "rich", None)
    stream = TerminalStream()
    with _progress.Bar(stream, "Counting", total=1, delay=0) as bar:
        bar.advance()
    assert stream.text == ""


def test_commands_write_no_progress_to_a_stream_that_is_not_a_terminal(capsys, monkeypatch):
    monkeypatch.setattr(_progress, "DELAY", 0.0)
    run = run_cli(capsys, "tune", "--json")
    assert run.code == 0
    json.loads(run.out)
    assert "Tuning" not in run.err and "\r" not in run.err and "\x1b" not in run.err
    played = run_cli(capsys, "play")
    assert played.code == 0 and "\r" not in played.err + played.out


def test_live_line_on_a_terminal(monkeypatch, capsys):
    stream = TerminalStream()
    monkeypatch.setattr(sys, "stderr", stream)
    run = run_cli(capsys, "play", "--json")
    rounds = run.json()["rounds"]
    assert f"round {rounds:>5}" in stream.text
    shown = [line.split() for line in stream.text.split("\r") if line.strip()]
    assert len(shown) == rounds - 1  # every betting pass but the first updates the graph
    for words in shown:
        assert words[0::2] == ["round", "balance", "stake", "level"]
        # Base unit 1, every multiplier 2: the stake at level L is 8 * 2 ** (L - 1).
        assert words[5] == f"{8 * 2 ** (int(words[7]) - 1)}.00"
    assert {int(words[7]) for words in shown} >= {1, 2, 3}
    assert stream.text.endswith("\r")


def _wait_for(condition, timeout=120.0):
    """Waits until the condition holds; the timeout only keeps a lost wake-up from hanging."""
    import time

    end = time.monotonic() + timeout
    while not condition() and time.monotonic() < end:
        time.sleep(0.01)


# Amounts the player types in whole cents, which few binary fractions are.
AMOUNTS = [
    ("--initial-balance", "123.45"),
    ("--initial-balance", "500.10"),
    ("--initial-balance", "1000.01"),
    ("--goal", "7.77"),
    ("--goal", "0.1"),
    ("--max-loss", "99.99"),
    ("--table-limit", "2.3"),
    ("--initial-balance", "1e3"),
]


@pytest.mark.parametrize("command", ["odds", "tune", "play"])
@pytest.mark.parametrize("option, text", AMOUNTS)
def test_amounts_in_whole_cents_are_judged_as_typed(command, option, text):
    args = cli.build_parser().parse_args([command, option, text])
    assert getattr(args, option[2:].replace("-", "_")) == float(text)


@pytest.mark.parametrize("command", ["odds", "tune", "play"])
def test_an_ordinary_amount_reaches_the_work(capsys, command):
    data = run_cli(
        capsys,
        command,
        "--json",
        "--initial-balance",
        "123.45",
        "--goal",
        "7.77",
        "--max-loss",
        "99.99",
    ).json()
    assert (data["settings"]["initial_balance"], data["settings"]["goal"]) == (123.45, 7.77)


@pytest.mark.parametrize(
    "argv, words",
    [
        (["tune", "--base-unit", "1"], "--base-unit"),  # not taken as --base-units
        (["odds", "--initial", "1000"], "--initial"),
        (["odds", "--see", "3"], "--see"),
        (["odds", "--initial-balance", "1000000000000"], "--initial-balance 1000000000000 is too"),
        (["odds", "--goal", "2000000000"], "--goal 2000000000 is too large"),
    ],
)
def test_abbreviations_are_refused_and_messages_name_the_option(capsys, argv, words):
    run = run_cli(capsys, *argv)
    assert run.code == 2 and run.out == ""
    assert words in run.err and "initial_balance=" not in run.err and "goal=" not in run.err


def test_the_messages_of_a_percentage_agree(capsys):
    """Each bound a refused percentage breaks is named on its own: no message names a range
    that another message's value lies in."""
    messages = {}
    for text in ("-5", "0", "100", "120"):
        run = run_cli(capsys, "design", "--target", text)
        assert run.code == 2
        messages[text] = run.err.strip().splitlines()[-1]
    assert all("--target" in m and text in m for text, m in messages.items())
    assert not any("from 0 to 100" in m for m in messages.values()), messages


@pytest.mark.parametrize("command", ["odds", "tune", "play"])
def test_a_value_error_in_the_work_is_an_error_not_a_usage_error(capsys, monkeypatch, command):
    from orvanta_lab import _play, _report

    def fails(*args, **kwargs):
        raise ValueError("the work went wrong")

    monkeypatch.setattr(_play if command == "play" else _report, command, fails)
    run = run_cli(capsys, command)
    assert run.code == 1
    assert run.err.strip().splitlines() == [f"orvanta-lab {command}: error: the work went wrong"]


@pytest.mark.parametrize("command", ["odds", "tune", "play"])
def test_help_and_explain(capsys, command):
    helped = run_cli(capsys, command, "--help")
    assert helped.code == 0 and "%%" not in helped.out and "--explain" in helped.out
    explained = run_cli(capsys, command, "--explain")
    assert explained.code == 0 and explained.err == ""
    assert "2.70 % of every unit staked" in " ".join(explained.out.split())


def test_amounts_are_shown_with_two_decimals(capsys):
    text = run_cli(
        capsys, "odds", "--initial-balance", "500.10", "--goal", "20", "--max-loss", "300"
    ).out
    assert text.startswith("Base unit 1.00, balance 500.10, goal +20.00, loss limit 300.00;")
    words = " ".join(text.split())
    assert "starts with 500.10 and stops as soon as it is 20.00 up" in words
    assert "500.1 " not in words and "500.1," not in words


def test_the_table_comes_before_the_warnings_in_one_stream(tmp_path):
    proc = subprocess.run(
        [sys.executable, "-m", "orvanta_lab", "tune", "--base-units", "1,1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=120,
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
    )
    lines = proc.stdout.splitlines()
    table = next(i for i, line in enumerate(lines) if "<- Orvanta_Optimal_Base_Unit" in line)
    warning = next(i for i, line in enumerate(lines) if "warning:" in line)
    assert proc.returncode == 0 and table < warning


def test_play_shows_its_header_before_the_session_starts(capsys, monkeypatch):
    from orvanta_lab import _play

    real_play, seen = _play.play, []

    def play(s, stream):
        seen.append(capsys.readouterr().out)
        return real_play(s, stream)

    monkeypatch.setattr(_play, "play", play)
    code = cli.main(["play", "--seed", "3"])
    assert code == 0
    assert seen[0].startswith("Live session at Stand-in Casino") and "Ended" not in seen[0]
    assert "Ended 'Won'" in capsys.readouterr().out
