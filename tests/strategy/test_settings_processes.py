"""The form data file under a crash of the session that consumes it, and under two sessions
consuming it at once (each session its own process)."""

import json
import os
import shutil
import subprocess
import sys
import threading

import pytest

import testing_module
from crashpoints import (
    find_crash_points,
    interrupted_while_waiting,
    marker_code,
    needs_posix_signals,
    needs_strace,
    run_killed_at,
    run_with_locks_refused,
    start_process,
)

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
@pytest.mark.parametrize(
    "crashes, lock",
    [(1, "flock"), (2, "flock"), (1, "refused")],
    ids=["one crash", "the next session crashing too", "the next session refused the lock"],
)
def test_a_crash_at_any_point_of_the_consume_leaves_the_form_to_the_next_session(
    orvanta, testing, form, tmp_path, after_crash, crashes, lock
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

    def consume_twice():
        if lock == "flock":
            return testing.consume_form(orvanta, str(form)), testing.consume_form(
                orvanta, str(form)
            )
        twice = HEAD + (
            "read = [_orvanta_testing.consume_form(Orvanta, sys.argv[1]) for _ in range(2)]\n"
            "print(json.dumps(read))\n"
        )
        run = run_with_locks_refused(
            [sys.executable, "-c", twice, str(form)], tmp_path / "refused.log"
        )
        if run.returncode != 0:
            raise OSError(run.stderr.strip().splitlines()[-1])
        assert "ENOLCK" in (tmp_path / "refused.log").read_text()
        return tuple(json.loads(run.stdout))

    def next_sessions():
        # The next session reads the form the killed ones did not use; the one after it, none.
        try:
            first, second = consume_twice()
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


# A session in a process of its own: once told (a line on its standard input), it loads the
# multipliers from the form data file under $APPDATA, waiting for a form if need be.
SESSION = HEAD + (
    "sys.stdin.readline()\n"
    "try:\n"
    "    out = {'data': _orvanta_testing.load_progressions(Orvanta)}\n"
    "except Exception as exc:\n"
    "    out = {'error': f'{type(exc).__name__}: {exc}'}\n"
    "print(json.dumps(out), flush=True)\n"
)

# A host writer in a process of its own: once told, it saves each of its forms in turn, whole
# (a temporary file moved into place) and only into an empty form file, so that no form it
# saves replaces one that no session has read yet. The writers take turns through a lock file
# of their own (made with O_EXCL), as one host saving forms one after the other would.
WRITER = (
    "import json, os, sys, time\n"
    "path, turn, forms = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])\n"
    "sys.stdin.readline()\n"
    "for i, form in enumerate(forms):\n"
    "    while True:\n"
    "        try:\n"
    "            os.close(os.open(turn, os.O_CREAT | os.O_EXCL | os.O_WRONLY))\n"
    "            break\n"
    "        except FileExistsError:\n"
    "            time.sleep(0.001)\n"
    "    while True:\n"
    "        try:\n"
    "            if os.stat(path).st_size == 0:\n"
    "                break\n"
    "        except FileNotFoundError:\n"
    "            pass\n"
    "        time.sleep(0.001)\n"
    "    temporary = turn + f'.{os.getpid()}.{i}'\n"
    "    with open(temporary, 'w') as f:\n"
    "        f.write(form)\n"
    "    while True:\n"
    "        try:\n"
    "            os.replace(temporary, path)\n"
    "            break\n"
    "        except PermissionError:  # Windows: a session holds the file open\n"
    "            time.sleep(0.001)\n"
    "    os.remove(turn)\n"
)


# Under wine every file call of every process goes through one server process: sessions
# re-reading the file without a pause (as the wait does) leave the writers almost no turn there,
# the more so beside the rest of the suite, so the Windows leg runs three of them.
SESSIONS_AT_ONCE = 3 if sys.platform == "win32" else 24


def test_sessions_waiting_for_forms_each_read_one_and_none_fails(tmp_path):
    sessions_count, writers_count = SESSIONS_AT_ONCE, 3
    appdata = tmp_path / "appdata"
    folder = appdata / "Halvane_Roulette"
    folder.mkdir(parents=True)
    path = folder / "form_data.txt"
    path.write_bytes(b"")
    forms = [json.dumps({"ORV_prog_1": str(10 + i)}) for i in range(sessions_count)]
    env = {**os.environ, "APPDATA": str(appdata)}
    sessions = [
        start_process(
            [sys.executable, "-c", SESSION],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=env,
        )
        for _ in range(sessions_count)
    ]
    writers = [
        start_process(
            [
                sys.executable,
                "-c",
                WRITER,
                str(path),
                str(tmp_path / "writers-turn"),
                json.dumps(forms[w::writers_count]),
            ],
            stdin=subprocess.PIPE,
            text=True,
        )
        for w in range(writers_count)
    ]
    results = []
    # A guard against a session that waits for good (a form lost): every process killed after
    # five minutes, which fails the test below.
    guard = threading.Timer(300, lambda: [p.kill() for p in sessions + writers])
    guard.start()
    try:
        # All of them blocked reading their input: closing it lets them go together.
        for process in sessions + writers:
            process.stdin.close()
        for session in sessions:
            line = session.stdout.readline()
            results.append(json.loads(line) if line else {"error": "killed while waiting"})
        errors = [r["error"] for r in results if "error" in r]
        assert errors == []
        for writer in writers:
            assert writer.wait(timeout=120) == 0
    finally:
        guard.cancel()
        for process in sessions + writers:
            process.kill()
            process.wait()
            if process.stdout:
                process.stdout.close()
    read = sorted(r["data"][0] for r in results)
    assert read == list(range(10, 10 + sessions_count))  # each form by exactly one session
    assert all(r["data"][1:] == [2] * 8 for r in results)
    assert path.read_bytes() == b"" and os.listdir(folder) == ["form_data.txt"]


@needs_posix_signals
def test_ctrl_c_ends_a_wait_for_the_folder_lock(tmp_path):
    folder = tmp_path / "Halvane_Roulette"
    folder.mkdir()
    (folder / "form_data.txt").write_text(OLD_FORM)
    waiter = [
        sys.executable,
        "-c",
        HEAD + "_orvanta_testing.consume_form(Orvanta, sys.argv[1])\n",
        str(folder / "form_data.txt"),
    ]
    stderr, still_held = interrupted_while_waiting(folder, waiter)
    assert still_held
    assert "another session reading the form data" in stderr
    assert stderr.rstrip().endswith("KeyboardInterrupt"), stderr
    assert (folder / "form_data.txt").read_text() == OLD_FORM  # untouched
    assert os.listdir(folder) == ["form_data.txt"]


@needs_posix_signals
def test_ctrl_c_ends_the_wait_for_a_form(tmp_path):
    import signal

    appdata = tmp_path / "appdata"
    (appdata / "Halvane_Roulette").mkdir(parents=True)
    path = appdata / "Halvane_Roulette" / "form_data.txt"
    path.write_bytes(b"")
    # The third read is in the wait: from there on the wait runs the module's own functions
    # only (its read put back), with no Python code of the test's in between.
    code = HEAD + (
        "real, reads = Orvanta.read_data_from_file, []\n"
        "def read(path):\n"
        "    reads.append(path)\n"
        "    if len(reads) == 3:\n"
        "        Orvanta.read_data_from_file = real\n"
        "        print('waiting', flush=True)\n"
        "    return real(path)\n"
        "Orvanta.read_data_from_file = read\n"
        "try:\n"
        "    _orvanta_testing.load_progressions(Orvanta)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
    )
    session = start_process(
        [sys.executable, "-c", code],
        stdout=subprocess.PIPE,
        text=True,
        env={**os.environ, "APPDATA": str(appdata)},
    )
    guard = threading.Timer(60, session.kill)  # a wait that Ctrl-C does not end: killed
    guard.start()
    try:
        assert session.stdout.readline() == "waiting\n"
        session.send_signal(signal.SIGINT)
        assert session.stdout.read() == "interrupted\n"
        assert session.wait(timeout=60) == 0
    finally:
        guard.cancel()
        session.kill()
        session.wait()
        session.stdout.close()
    assert path.read_bytes() == b"" and os.listdir(path.parent) == ["form_data.txt"]
