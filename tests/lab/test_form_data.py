"""orvanta_lab.write_form_data: the file the host's front end writes, read back by the module."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

import orvanta_lab
from crashpoints import find_crash_points, marker_code, needs_strace, run_killed_at
from orvanta_lab import _settings


def multipliers_read_back(orvanta, path):
    """What a live session takes from the file: the module's own reading, then the int of
    each field (the empty and missing ones are 2)."""
    data = orvanta.read_data_from_file(path)
    return [2 if v in (None, "", " ") else int(v) for v in orvanta.process_data(data)]


@pytest.mark.parametrize(
    "multipliers",
    [
        [2] * 9,
        [22, 16, 2, 2, 2, 2, 2, 2, 2],
        [1, 1, 3, 10, 250, 2, 2, 7, 123456789],
        (3, 3, 3, 3, 3, 3, 3, 3, 3),
    ],
)
def test_the_module_reads_back_the_same_multipliers(orvanta, tmp_path, multipliers):
    path = tmp_path / "form_data.txt"
    assert orvanta_lab.write_form_data(path, multipliers) == str(path)
    assert multipliers_read_back(orvanta, str(path)) == list(multipliers)
    assert _settings.form_multipliers(str(path)) == list(multipliers)
    # Strings of digits, as the number inputs give them, under the nine keys only.
    data = orvanta.read_data_from_file(str(path))
    assert data == {f"ORV_prog_{k}": str(m) for k, m in enumerate(multipliers, 1)}
    assert os.listdir(tmp_path) == ["form_data.txt"]


def test_an_existing_file_is_replaced_only_when_forced(orvanta, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text('{"ORV_prog_1": "5", "other": "kept?"}')
    with pytest.raises(FileExistsError, match=r"form_data\.txt"):
        orvanta_lab.write_form_data(path, [3] * 9)
    assert path.read_text() == '{"ORV_prog_1": "5", "other": "kept?"}'
    orvanta_lab.write_form_data(path, [3] * 9, force=True)
    assert multipliers_read_back(orvanta, str(path)) == [3] * 9
    assert sorted(os.listdir(tmp_path)) == ["form_data.txt"]


def failing_at(monkeypatch, step):
    """Makes the write fail at `step` with OSError("disk full")."""

    def broken(*args, **kwargs):
        raise OSError("disk full")

    real_open = os.open

    def open_failing(suffix):
        return lambda name, *a, **k: (
            broken() if os.fsdecode(name).endswith(suffix) else real_open(name, *a, **k)
        )

    if step == "fsync":
        monkeypatch.setattr(os, "fsync", broken)
    elif step == "the temporary file":
        monkeypatch.setattr(os, "open", open_failing(".tmp"))
    elif step == "the move":  # a folder without hard links, then the move refused
        monkeypatch.setattr(os, "link", broken)
        monkeypatch.setattr(os, "replace", broken)
    elif step == "the claimed name":  # a folder without hard links, then the name refused
        monkeypatch.setattr(os, "link", broken)
        monkeypatch.setattr(os, "open", open_failing("form_data.txt"))
    else:
        raise AssertionError(step)


@pytest.mark.parametrize("step", ["fsync", "the temporary file", "the move", "the claimed name"])
def test_a_failed_write_leaves_nothing_behind(tmp_path, monkeypatch, step):
    path = tmp_path / "form_data.txt"
    failing_at(monkeypatch, step)
    with pytest.raises(OSError, match="disk full"):
        orvanta_lab.write_form_data(path, [2] * 9)
    assert os.listdir(tmp_path) == []
    if step == "the claimed name":  # forced, the name is not claimed
        return
    # Forced over an existing file, the old content stays whole.
    path.write_text('{"ORV_prog_1": "4"}')
    with pytest.raises(OSError, match="disk full"):
        orvanta_lab.write_form_data(path, [2] * 9, force=True)
    assert path.read_text() == '{"ORV_prog_1": "4"}'
    assert os.listdir(tmp_path) == ["form_data.txt"]


def test_without_hard_links_the_file_is_still_made_only_where_none_is(tmp_path, monkeypatch):
    def refused(*args):
        raise PermissionError(1, "Operation not permitted")

    monkeypatch.setattr(os, "link", refused)
    path = tmp_path / "form_data.txt"
    orvanta_lab.write_form_data(path, [5] * 9)
    assert json.loads(path.read_text())["ORV_prog_9"] == "5"
    with pytest.raises(FileExistsError):
        orvanta_lab.write_form_data(path, [6] * 9)
    assert os.listdir(tmp_path) == ["form_data.txt"]


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path])
def test_str_bytes_and_path_like_paths_alike(tmp_path, kind):
    path = tmp_path / "form_data.txt"
    assert orvanta_lab.write_form_data(kind(str(path)), [4] * 9) == str(path)
    assert json.loads(path.read_text()) == {f"ORV_prog_{k}": "4" for k in range(1, 10)}
    assert os.listdir(tmp_path) == ["form_data.txt"]


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links need rights on Windows")
def test_a_symbolic_link_stays_and_its_target_is_written(tmp_path):
    (tmp_path / "host").mkdir()
    (tmp_path / "elsewhere").mkdir()
    link = tmp_path / "host" / "form_data.txt"
    target = tmp_path / "elsewhere" / "form.json"
    link.symlink_to(target)
    orvanta_lab.write_form_data(link, [3] * 9)  # a link to no file yet: the target is made
    assert link.is_symlink() and json.loads(target.read_text())["ORV_prog_1"] == "3"
    with pytest.raises(FileExistsError):
        orvanta_lab.write_form_data(link, [4] * 9)
    orvanta_lab.write_form_data(link, [4] * 9, force=True)
    assert link.is_symlink() and json.loads(target.read_text())["ORV_prog_1"] == "4"
    assert os.listdir(tmp_path / "host") == ["form_data.txt"]
    assert os.listdir(tmp_path / "elsewhere") == ["form.json"]


def test_what_runs_that_died_left_is_cleared(tmp_path):
    dead = subprocess.run(
        [sys.executable, "-c", "import os; print(os.getpid())"],
        check=True,
        capture_output=True,
        text=True,
    )
    dead_pid = int(dead.stdout)
    path = tmp_path / "form_data.txt"
    left = {
        f".form_data.txt.{dead_pid}-0123456789ab.tmp": ("gone", b"{}"),
        f".form_data.txt.{os.getpid()}-0123456789ab.tmp": ("kept", b"{}"),  # a run under way
        ".form_data-0123456789ab.tmp": ("gone", b"{}"),  # an earlier version's, an hour old
        ".form_data-ba9876543210.tmp": ("kept", b"{}"),  # an earlier version's, just made
        f".other.txt.{dead_pid}-0123456789ab.tmp": ("kept", b"{}"),  # another file's
    }
    for name, (_, content) in left.items():
        (tmp_path / name).write_bytes(content)
    hour_ago = time.time() - 3600
    os.utime(tmp_path / ".form_data-0123456789ab.tmp", (hour_ago, hour_ago))
    # A dead run's claim on the name: its empty file goes, and the write then succeeds.
    path.write_bytes(b"")
    (tmp_path / f".form_data.txt.{dead_pid}-aaaaaaaaaaaa.claim").write_bytes(b"")
    orvanta_lab.write_form_data(path, [2] * 9)
    kept = {name for name, (fate, _) in left.items() if fate == "kept"}
    assert set(os.listdir(tmp_path)) == kept | {"form_data.txt"}
    orvanta_lab.write_form_data(path, [2] * 9, force=True)
    assert set(os.listdir(tmp_path)) == kept | {"form_data.txt"}


@pytest.mark.parametrize(
    "multipliers, error",
    [
        ([2] * 8, ValueError),
        ([2] * 10, ValueError),
        ([2] * 8 + [0], ValueError),
        ([2] * 8 + [-3], ValueError),
        ([2] * 8 + [2.0], TypeError),
        ([2] * 8 + [True], TypeError),
        ([2] * 8 + ["2"], TypeError),
        ("222222222", TypeError),
        (None, TypeError),
    ],
)
def test_bad_multipliers_are_refused_before_any_file(tmp_path, multipliers, error):
    with pytest.raises(error, match="multipliers"):
        orvanta_lab.write_form_data(tmp_path / "form_data.txt", multipliers)
    assert os.listdir(tmp_path) == []


@needs_strace
@pytest.mark.parametrize("links", ["hard links", "no hard links"])
@pytest.mark.parametrize("force", [False, True])
def test_a_write_killed_at_any_point_leaves_the_old_file_or_the_new_and_nothing_else(
    tmp_path, force, links
):
    folder = tmp_path / "host"
    path = folder / "form_data.txt"
    old = '{"ORV_prog_1": "9"}'
    child = [
        sys.executable,
        "-c",
        marker_code(tmp_path)
        + "import sys, orvanta_lab\n"
        + "mark('begin')\n"
        + f"orvanta_lab.write_form_data(sys.argv[1], [3] * 9, force={force})\n"
        + "mark('end')\n",
        str(path),
    ]
    refused = {"link": "EPERM", "linkat": "EPERM"} if links == "no hard links" else {}

    def fresh():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        if force:
            path.write_text(old)

    fresh()
    points = find_crash_points(child, tmp_path / "dry.log", refused=refused)
    if refused:  # the refused link changes nothing: a crash there is one at the next call
        points = [p for p in points if p.syscall not in ("link", "linkat")]
    assert {"openat", "write"} <= {p.syscall for p in points}, points
    failures = {}
    for point in points:
        fresh()
        run_killed_at(point, child, tmp_path / "killed.log", refused=refused)
        if path.exists():  # what the crash left in place: the old file or the new, whole
            left = path.read_text()
            # Without hard links, a name claimed by an empty file (no form data to a session).
            claimed = left == "" and refused and not force
            assert claimed or left == old or json.loads(left)["ORV_prog_1"] == "3", (
                str(point),
                left,
            )
        # The next run clears what the killed one left, and writes, or finds the new file.
        try:
            orvanta_lab.write_form_data(path, [4] * 9, force=force)
        except FileExistsError:
            if force or json.loads(path.read_text())["ORV_prog_1"] != "3":
                failures[str(point)] = "refused"
        if os.listdir(folder) != ["form_data.txt"]:
            failures[str(point)] = sorted(os.listdir(folder))
    assert not failures, failures
