"""Chart files: checked before any work, written in the format their name asks for, through a
symbolic link to its target, never over a device; results printed when the chart fails; and
what each chart says in words (its SVG keeps them as text)."""

from __future__ import annotations

import json
import os
import stat

import pytest

from cli_support import png_size, run_cli
from orvanta_lab import _charts, _play, _report

pytest.importorskip("matplotlib")

POSIX = pytest.mark.skipif(os.name != "posix", reason="links, pipes and modes as on POSIX")
QUICK = {
    "odds": ["--goal", "20"],
    "tune": ["--base-units", "1,2"],
    "play": [],
    "design": ["--goal", "5", "--max-loss", "60", "--base-units", "1"],
}


def _unwritable_folder(tmp_path):
    if os.geteuid() == 0:  # root writes in any folder of mode 555: take one the kernel refuses
        if not os.path.isdir("/sys") or (os.access("/sys", os.W_OK) and _can_write("/sys")):
            pytest.skip("no folder that refuses root's new files")
        return "/sys"
    folder = tmp_path / "read-only"
    folder.mkdir()
    folder.chmod(0o555)
    return str(folder)


def _can_write(folder):
    try:
        with open(os.path.join(folder, ".probe"), "x"):
            pass
    except OSError:
        return False
    os.unlink(os.path.join(folder, ".probe"))
    return True


@POSIX
@pytest.mark.parametrize("command", sorted(QUICK))
@pytest.mark.parametrize(
    "case", ["read-only folder", "pipe", "link to a pipe", "jpg", "no extension"]
)
def test_a_chart_that_cannot_be_written_is_refused_before_any_work(
    capsys, monkeypatch, tmp_path, command, case
):
    pipe = tmp_path / "pipe.png"
    os.mkfifo(pipe)
    if case == "read-only folder":
        chart = os.path.join(_unwritable_folder(tmp_path), "chart.png")
    elif case == "pipe":
        chart = pipe
    elif case == "link to a pipe":
        chart = tmp_path / "link.png"
        os.symlink(pipe, chart)
    else:
        chart = tmp_path / ("chart.jpg" if case == "jpg" else "chart")
    called = []
    for module, name in ((_report, "odds"), (_report, "tune"), (_play, "play")):
        monkeypatch.setattr(module, name, lambda *a, **k: called.append(a))
    run = run_cli(capsys, command, *QUICK[command], "--chart", chart)
    assert run.code == 2 and run.out == "" and not called
    message = run.err.strip().splitlines()[-1]
    assert "--chart" in message and str(chart) in message and ".orvanta-lab-" not in message
    assert stat.S_ISFIFO(os.stat(pipe).st_mode)
    assert not os.path.exists(chart) or os.path.islink(chart) or chart == pipe


@POSIX
def test_a_link_is_followed_and_stays_and_the_file_keeps_its_mode(capsys, tmp_path):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "curve.png"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "curve.png"
    os.symlink(target, link)
    assert run_cli(capsys, "play", "--chart", link).code == 0
    assert os.path.islink(link) and os.readlink(link) == str(target)
    assert png_size(target) == _charts.SIZES["play"]
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["curve.png", "curve.png", "real"]


@pytest.mark.parametrize("command", sorted(QUICK))
def test_the_extension_picks_the_format(capsys, tmp_path, command):
    for name, start in (("chart.svg", b"<?xml"), ("chart.PNG", b"\x89PNG")):
        chart = tmp_path / name
        assert run_cli(capsys, command, *QUICK[command], "--chart", chart).code == 0
        assert chart.read_bytes().startswith(start)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["chart.PNG", "chart.svg"]


@pytest.mark.parametrize("command", sorted(QUICK))
def test_results_are_printed_when_the_chart_then_fails(capsys, monkeypatch, tmp_path, command):
    """The folder goes away while the work runs: the results still reach the player, the error
    names the player's path, and the exit status says that something failed."""
    folder = tmp_path / "charts"
    folder.mkdir()
    chart = folder / "chart.png"
    real_save = _charts._save

    def save_after_the_folder_went(figure, path):
        folder.rmdir()
        real_save(figure, path)

    monkeypatch.setattr(_charts, "_save", save_after_the_folder_went)
    text = run_cli(capsys, command, *QUICK[command], "--chart", chart)
    assert text.code == 1
    assert any(words in text.out for words in ("Ended", "Orvanta_Percentage", "best multipliers"))
    assert f"error: cannot write the chart {str(chart)!r}" in text.err
    assert ".orvanta-lab-" not in text.err
    folder.mkdir()
    data = run_cli(capsys, command, *QUICK[command], "--json", "--chart", chart)
    assert data.code == 1
    document = json.loads(data.out)
    assert document["chart"] is None and str(chart) in document["chart_error"]


def _svg_text(capsys, tmp_path, *argv) -> str:
    chart = tmp_path / "chart.svg"
    assert run_cli(capsys, *argv, "--chart", chart).code == 0
    return chart.read_text(encoding="utf-8")


def test_odds_chart_shows_the_split_the_settings_and_the_mean(capsys, tmp_path):
    data = run_cli(capsys, "odds", "--json", "--goal", "20").json()
    svg = _svg_text(capsys, tmp_path, "odds", "--goal", "20")
    p = data["simulator_rules"]["probability"]
    assert f"win {100 * p:.2f} %" in svg and f"lose {100 - 100 * p:.2f} %" in svg
    assert "goal +20.00" in svg and "table limit 100.00" in svg
    assert "both rule sets (the same here)" in svg  # default settings: the rule sets agree
    assert "mean " in svg and "no stake above 400.00" in svg


def test_charts_label_estimates_as_such(capsys, monkeypatch, tmp_path):
    monkeypatch.setattr(_report, "MAX_STATES", 10)
    svg = _svg_text(capsys, tmp_path, "odds", "--goal", "20")
    assert "win ~" in svg and "est." in svg and "estimate," in svg
    svg = _svg_text(capsys, tmp_path, "tune", "--base-units", "1,2", "--goal", "20")
    assert svg.count("~ estimates, 95 % intervals") == 2  # the chance and the loss


def test_tune_chart_ticks_every_candidate_and_shows_the_loss(capsys, tmp_path):
    svg = _svg_text(capsys, tmp_path, "tune", "--base-units", "0.2,0.5,2,5")
    for tick in ("0.20", "0.50", "2.00", "5.00"):
        assert f">{tick}<" in svg or f"{tick}</text>" in svg, tick
    assert "expected loss" in svg and "Orvanta_Optimal_Base_Unit chooses" in svg
    assert "goal +50.00" in svg


def test_play_chart_shows_the_end_the_stake_and_the_level(capsys, tmp_path):
    options = ["--table-limit", "5", "--multipliers", "3,3,3,3,3,3,3,3,3", "--seed", "11"]
    data = run_cli(capsys, "play", "--json", *options).json()
    svg = _svg_text(capsys, tmp_path, "play", *options)
    assert data["outcome"] == "Table Limit"
    assert "Ended &#39;Table Limit&#39;" in svg or "Ended 'Table Limit'" in svg
    assert "a quarter of the next stake 24.00 is 6.00" in svg
    assert "seed 11" in svg and "next stake 24.00: not played" in svg
    assert "level" in svg and "largest stake the table limit 5.00 allows (20.00)" in svg
    assert [entry[1] for entry in data["stakes"]] == [8] * data["rounds"]
