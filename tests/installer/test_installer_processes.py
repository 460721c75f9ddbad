"""The installer run killed at any point and run again, and two runs at once on one front end
(each run in a process of its own)."""

import os
import shutil
import subprocess
import sys

import pytest

from crashpoints import (
    find_crash_points,
    interrupted_while_waiting,
    marker_code,
    needs_posix_signals,
    needs_strace,
    run_killed_at,
    start_process,
)
from installer_support import FRONTEND_FIXTURE, MODULE, import_installer

FILES = ("index.html", "scripts.js")


def contents(folder):
    return {name: (folder / name).read_bytes() for name in FILES}


def fresh(folder, linked=None):
    """A fresh copy of the sample front end in `folder`; with `linked`, a folder that gets a
    second hard link to each file (the installer then writes the files in place)."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(FRONTEND_FIXTURE, folder)
    if linked is not None:
        shutil.rmtree(linked, ignore_errors=True)
        linked.mkdir()
        for name in FILES:
            os.link(folder / name, linked / name)


@needs_strace
@pytest.mark.parametrize("links", [1, 2])
def test_a_run_killed_at_any_point_is_made_whole_by_the_next_run(tmp_path, patched_frontend, links):
    expected = contents(patched_frontend)
    folder = tmp_path / "killed"
    linked = tmp_path / "links" if links == 2 else None
    child = [
        sys.executable,
        "-c",
        marker_code(tmp_path)
        + (
            f"import sys\nsys._MEIPASS = sys.argv[1]\nmark('begin')\nimport {MODULE}\nmark('end')\n"
        ),
        str(folder),
    ]
    fresh(folder, linked)
    points = find_crash_points(child, tmp_path / "dry.log", cwd=tmp_path)
    assert contents(folder) == expected
    assert {"write"} <= {p.syscall for p in points}, points
    outcomes = {}
    for point in points:
        fresh(folder, linked)
        run_killed_at(point, child, tmp_path / "killed.log", cwd=tmp_path)
        again = import_installer(folder)
        assert again.returncode == 0, again.stderr
        left = set(os.listdir(folder)) - set(os.listdir(FRONTEND_FIXTURE))
        whole = contents(folder) == expected and not left
        if linked is not None:  # still the same files
            whole = whole and contents(linked) == expected
        outcomes[str(point)] = (
            "ok"
            if whole
            else {
                "files": {
                    name: "whole" if content == expected[name] else "unlike one clean run"
                    for name, content in contents(folder).items()
                },
                "beside them": sorted(left),
            }
        )
    failed = {point: outcome for point, outcome in outcomes.items() if outcome != "ok"}
    assert not failed, f"{len(failed)} of {len(outcomes)} crash points failed:\n" + "\n".join(
        f"{point}: {outcome}" for point, outcome in failed.items()
    )


# Each run waits on its standard input, its module already loaded by the system's loader, so
# that the two imports start together when the line comes.
WAITING_RUN = (
    "import ctypes, importlib.util, sys\n"
    f"ctypes.CDLL(importlib.util.find_spec({MODULE!r}).origin)\n"
    "sys._MEIPASS = sys.argv[1]\n"
    "print('ready', flush=True)\n"
    "sys.stdin.readline()\n"
    f"import {MODULE}\n"
)


def test_two_runs_at_once_give_one_clean_result(tmp_path, patched_frontend):
    expected = contents(patched_frontend)
    folder = tmp_path / "shared"
    failures = {}
    pairs = 100
    for pair in range(pairs):
        fresh(folder)
        runs = [
            start_process(
                [sys.executable, "-c", WAITING_RUN, str(folder)],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                cwd=tmp_path,
            )
            for _ in range(2)
        ]
        for run in runs:
            assert run.stdout.readline() == "ready\n"
        for run in runs:
            run.stdin.write("\n")
        for run in runs:
            run.stdin.flush()
        results = [run.communicate(timeout=600) for run in runs]
        assert [run.returncode for run in runs] == [0, 0], results
        if contents(folder) != expected:
            failures[pair] = [out for out, _ in results]
    assert failures == {}, f"{len(failures)} of {pairs} pairs failed: {failures}"


@needs_posix_signals
def test_ctrl_c_ends_a_wait_for_the_front_end_lock(tmp_path):
    folder = tmp_path / "front"
    fresh(folder)
    child = [sys.executable, "-c", f"import sys\nsys._MEIPASS = sys.argv[1]\nimport {MODULE}\n"]
    stderr, still_held = interrupted_while_waiting(folder, [*child, str(folder)])
    assert still_held
    assert "installer run" in stderr
    assert stderr.rstrip().endswith("KeyboardInterrupt"), stderr
    assert contents(folder) == contents(FRONTEND_FIXTURE)  # nothing written
    assert sorted(os.listdir(folder)) == sorted(os.listdir(FRONTEND_FIXTURE))


def run_with_a_closed_folder(tmp_path, folder, temporary):
    """The installer run in a process of its own on `folder`, whose files may be written but
    which takes no new file (a stand-in for the folder's rights, which root would pass over:
    creating a file there is refused); the temporary folder is `temporary`."""
    return [
        sys.executable,
        "-c",
        marker_code(tmp_path)
        + (
            "import builtins, os, sys, tempfile\n"
            "folder, tempfile.tempdir = os.path.realpath(sys.argv[1]), sys.argv[2]\n"
            "real_open = builtins.open\n"
            "def closed_open(file, mode='r', *args, **kwargs):\n"
            "    where = os.path.dirname(os.path.realpath(file))\n"
            "    if 'x' in mode and where == folder:\n"
            "        raise PermissionError(13, 'Permission denied', file)\n"
            "    return real_open(file, mode, *args, **kwargs)\n"
            "builtins.open = closed_open\n"
            "sys._MEIPASS = sys.argv[1]\n"
            f"mark('begin')\nimport {MODULE}\nmark('end')\n"
        ),
        str(folder),
        str(temporary),
    ]


@needs_strace
@pytest.mark.parametrize("links", [1, 2])
def test_a_run_killed_with_its_backups_in_the_temporary_folder_is_made_whole(
    tmp_path, patched_frontend, links
):
    expected = contents(patched_frontend)
    folder, temporary = tmp_path / "closed", tmp_path / "temporary"
    linked = tmp_path / "links" if links == 2 else None
    child = run_with_a_closed_folder(tmp_path, folder, temporary)
    temporary.mkdir()
    fresh(folder, linked)
    points = find_crash_points(child, tmp_path / "dry.log", cwd=tmp_path)
    assert contents(folder) == expected and os.listdir(temporary) == []
    assert {"write"} <= {p.syscall for p in points}, points
    failed = {}
    for point in points:
        fresh(folder, linked)
        run_killed_at(point, child, tmp_path / "killed.log", cwd=tmp_path)
        again = subprocess.run(child, capture_output=True, text=True, cwd=tmp_path, timeout=300)
        outcome = (
            again.returncode,
            all(
                line.startswith("Orvanta is already installed in ")
                for line in again.stdout.splitlines()
            ),
            contents(folder) == expected,
            linked is None or contents(linked) == expected,
            sorted(set(os.listdir(folder)) - set(os.listdir(FRONTEND_FIXTURE))),
            os.listdir(temporary),
        )
        if outcome != (0, True, True, True, [], []):
            failed[str(point)] = outcome
    assert not failed, f"{len(failed)} of {len(points)} crash points failed:\n" + "\n".join(
        f"{point}: {outcome}" for point, outcome in failed.items()
    )


@needs_strace
def test_a_file_the_host_changed_after_a_killed_run_is_kept_and_the_backup_set_aside(
    tmp_path, patched_frontend
):
    # Hard-linked files are written in place, with a backup beside them.
    expected_js = contents(patched_frontend)["scripts.js"]
    host_update = (FRONTEND_FIXTURE / "index.html").read_text() + "<!-- the host's update -->\n"
    updated = tmp_path / "updated"
    fresh(updated)
    (updated / "index.html").write_text(host_update)
    assert import_installer(updated).returncode == 0
    expected_html = (updated / "index.html").read_bytes()

    folder, linked = tmp_path / "killed", tmp_path / "links"
    child = [
        sys.executable,
        "-c",
        marker_code(tmp_path)
        + f"import sys\nsys._MEIPASS = sys.argv[1]\nmark('begin')\nimport {MODULE}\nmark('end')\n",
        str(folder),
    ]
    fresh(folder, linked)
    points = find_crash_points(child, tmp_path / "dry.log", cwd=tmp_path)
    failed, set_aside = {}, 0
    for point in points:
        fresh(folder, linked)
        run_killed_at(point, child, tmp_path / "killed.log", cwd=tmp_path)
        (folder / "index.html").write_text(host_update)  # the host's new version, in place
        had_backup = any(name.endswith(".bak") for name in os.listdir(folder))
        again = import_installer(folder)
        stale = [name for name in os.listdir(folder) if name.endswith(".stale")]
        said = [line for line in again.stdout.splitlines() if "was changed after a rewrite" in line]
        set_aside += bool(stale)
        outcome = (
            again.returncode,
            contents(folder) == {"index.html": expected_html, "scripts.js": expected_js},
            len(said) == len(stale) and all(name in said[0] for name in stale),
            sorted(set(os.listdir(folder)) - set(os.listdir(FRONTEND_FIXTURE)) - set(stale)),
            not stale or had_backup,
        )
        if outcome != (0, True, True, [], True):
            failed[str(point)] = (outcome, again.stdout)
    assert not failed, f"{len(failed)} of {len(points)} crash points failed:\n" + "\n".join(
        f"{point}: {outcome}" for point, outcome in failed.items()
    )
    assert set_aside > 0  # some crash points left a backup of index.html
