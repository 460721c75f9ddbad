"""The form data file under a crash of the session that consumes it, and under two sessions
consuming it at once (each session its own process)."""

import json
import shutil
import subprocess
import sys

import pytest

import testing_module
from crashpoints import find_crash_points, marker_code, needs_strace, run_killed_at, start_process

OLD_FORM, NEW_FORM = '{"ORV_prog_1": "3"}', '{"ORV_prog_1": "7"}'
OLD, NEW = json.loads(OLD_FORM), json.loads(NEW_FORM)

# A session's consume of the form in a process of its own; it prints what it read.
HEAD = (
    "import json, os, sys, types\n"
    "for name in ('Tablepilot', 'Zavi_Viror'):\n"
    "    sys.modules[name] = types.ModuleType(name)\n"
    "import Orvanta, _orvanta_testing\n"
)


TARGETS = {}  # form data file -> the file the host writes (itself, or its link's target)


@pytest.fixture(params=["plain", "linked"])
def form(request, tmp_path):
    """The form data file's path; "linked": a symbolic link to a file in another folder."""
    folder = tmp_path / "Halvane_Roulette"
    folder.mkdir()
    path = folder / "form_data.txt"
    TARGETS[path] = path
    if request.param == "linked":
        if sys.platform == "win32":
            pytest.skip("symbolic links need rights on Windows that the suite does not assume")
        (tmp_path / "elsewhere").mkdir()
        TARGETS[path] = tmp_path / "elsewhere" / "form.json"
        path.symlink_to(TARGETS[path])
    return path


def target(path):
    return TARGETS[path]


def reset(path, content):
    """The folders as a host leaves them: the form file (through its link) and nothing else."""
    for folder in {path.parent, target(path).parent}:
        for entry in folder.iterdir():
            if entry != path:
                entry.unlink()
    if target(path) != path and not path.is_symlink():
        path.unlink(missing_ok=True)
        path.symlink_to(target(path))
    target(path).write_text(content)


def leftovers(path):
    """Files beside the form file or its target other than those two."""
    return sorted(
        str(entry)
        for folder in {path.parent, target(path).parent}
        for entry in folder.iterdir()
        if entry not in (path, target(path))
    )


def folders(path):
    return sorted({path.parent, target(path).parent})


def snapshot(path, where):
    """A copy of the folders of the form file and its target, for `restore`."""
    shutil.rmtree(where, ignore_errors=True)
    for i, folder in enumerate(folders(path)):
        shutil.copytree(folder, where / str(i), symlinks=True)


def restore(path, where):
    for i, folder in enumerate(folders(path)):
        shutil.rmtree(folder)
        shutil.copytree(where / str(i), folder, symlinks=True)


@needs_strace
@pytest.mark.parametrize("after_crash", ["nothing", "the host saves a newer form"])
@pytest.mark.parametrize("crashes", [1, 2], ids=["one crash", "the next session crashing too"])
def test_a_crash_at_any_point_of_the_consume_leaves_the_form_to_the_next_session(
    orvanta, testing, form, tmp_path, after_crash, crashes
):
    child = [
        sys.executable,
        "-c",
        HEAD
        + marker_code(tmp_path)
        + (
            "mark('begin')\n"
            "data = _orvanta_testing.consume_form(Orvanta, sys.argv[1])\n"
            "mark('end')\n"
            "print(json.dumps(data))\n"
        ),
        str(form),
    ]
    expected = OLD if after_crash == "nothing" else NEW

    def killed_at(point):
        run = run_killed_at(point, child, tmp_path / "killed.log")
        assert run.stdout == ""  # killed before it could use the form

    def next_sessions():
        # The next session reads the form the killed ones did not use; the one after it, none.
        try:
            first = testing.consume_form(orvanta, str(form))
            second = testing.consume_form(orvanta, str(form))
            state = (first, second, target(form).read_bytes(), form.is_symlink(), leftovers(form))
        except OSError as exc:
            return repr(exc)
        return "ok" if state == (expected, None, b"", form.is_symlink(), []) else state

    reset(form, OLD_FORM)
    points = find_crash_points(child, tmp_path / "dry.log")
    assert {"rename", "openat"} <= {p.syscall for p in points}, points
    outcomes = {}
    for point in points:
        reset(form, OLD_FORM)
        killed_at(point)
        if after_crash != "nothing":
            target(form).write_text(NEW_FORM)
        if crashes == 1:
            outcomes[str(point)] = next_sessions()
            continue
        # The state that crash left, and the next session killed at each point of its own.
        snapshot(form, tmp_path / "snapshot")
        for then in find_crash_points(child, tmp_path / "dry2.log"):
            restore(form, tmp_path / "snapshot")
            killed_at(then)
            outcomes[f"{point}, then {then}"] = next_sessions()
    failed = {point: outcome for point, outcome in outcomes.items() if outcome != "ok"}
    assert not failed, f"{len(failed)} of {len(outcomes)} crash points failed:\n" + "\n".join(
        f"{point}: {outcome}" for point, outcome in failed.items()
    )


def start_sessions(count, path):
    """`count` processes that each consume the form at `path` whenever told to (a line on
    their standard input), printing what they read or the error they met."""
    code = HEAD + (
        "for _ in sys.stdin:\n"
        "    try:\n"
        "        out = {'data': _orvanta_testing.consume_form(Orvanta, sys.argv[1])}\n"
        "    except Exception as exc:\n"
        "        out = {'error': f'{type(exc).__name__}: {exc}'}\n"
        "    print(json.dumps(out), flush=True)\n"
    )
    return [
        start_process(
            [sys.executable, "-c", code, str(path)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        for _ in range(count)
    ]


# The sessions' processes consume the form through the internal test module.
@pytest.mark.skipif(not testing_module.available(), reason=testing_module.MISSING)
def test_two_sessions_at_once_never_fail_lose_the_form_or_leave_the_file_absent(form):
    sessions = start_sessions(2, form)
    failures = {}
    trials = 300
    try:
        for trial in range(trials):
            reset(form, OLD_FORM)
            # Both are blocked reading their input: one line each lets them go together.
            for session in sessions:
                session.stdin.write("go\n")
            for session in sessions:
                session.stdin.flush()
            results = [json.loads(session.stdout.readline()) for session in sessions]
            errors = [r["error"] for r in results if "error" in r]
            present = target(form).exists()
            content = target(form).read_text() if present else None
            read = [r.get("data") for r in results]
            lost = OLD not in read and content != OLD_FORM
            if errors or not present or lost or leftovers(form) or not form.exists():
                failures[trial] = (errors, present, read, content, leftovers(form))
    finally:
        for session in sessions:
            session.stdin.close()
            session.wait(timeout=600)
            session.stdout.close()
    assert failures == {}, f"{len(failures)} of {trials} trials failed: {failures}"
