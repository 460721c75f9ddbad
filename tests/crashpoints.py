"""Crash points found by running a child process under strace.

A dry run lists every file-changing system call the child makes between two markers (the
child marks them by unlinking two paths that do not exist). Then the child runs again once per
such call, killed by SIGKILL as it enters that call: the calls before it are done, the call and
everything after it are not. strace counts the calls of each system call per process, so each
crash point is "the k-th call of that system call", which stays the same from run to run as long
as the child does the same work (bytecode caching is off for that reason).
"""

from __future__ import annotations

import dataclasses
import os
import re
import shutil
import subprocess
import sys

import pytest

STRACE = shutil.which("strace")

needs_strace = pytest.mark.skipif(
    STRACE is None or not sys.platform.startswith("linux"),
    reason="crash points are found with strace's fault injection, which needs Linux and strace "
    "(apt-get install strace)",
)

# System calls that change files or folders. A "?" lets strace skip those the architecture lacks.
CHANGING = (
    "open",
    "openat",
    "openat2",
    "creat",
    "rename",
    "renameat",
    "renameat2",
    "link",
    "linkat",
    "symlink",
    "symlinkat",
    "unlink",
    "unlinkat",
    "mkdir",
    "mkdirat",
    "rmdir",
    "truncate",
    "ftruncate",
    "write",
    "pwrite64",
    "writev",
    "pwritev",
    "pwritev2",
    "chmod",
    "fchmod",
    "fchmodat",
    "chown",
    "fchown",
    "fchownat",
    "lchown",
    "fallocate",
    "copy_file_range",
    "sendfile",
)
OPEN_CALLS = ("open", "openat", "openat2", "creat")
WRITING_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")
LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)$")

BEGIN, END = "orvanta-crash-point-begin", "orvanta-crash-point-end"

# Put in the child's code: `mark("begin")` and `mark("end")` around the work under test.
MARK = (
    "def mark(what):\n"
    "    import os\n"
    "    try:\n"
    "        os.unlink(os.path.join({folder!r}, 'orvanta-crash-point-' + what))\n"
    "    except FileNotFoundError:\n"
    "        pass\n"
)


def marker_code(folder) -> str:
    """The `mark` function for a child whose markers name paths in `folder` (never created)."""
    return MARK.format(folder=str(folder))


@dataclasses.dataclass(frozen=True)
class CrashPoint:
    syscall: str
    ordinal: int  # the how-manieth call of `syscall` in the child's own process
    call: str  # the call as the dry run traced it

    def __str__(self) -> str:
        call = re.sub(r'"[^"]*/([^"/]*)"', r'".../\1"', self.call)
        return f"{self.syscall} #{self.ordinal}: {self.syscall}({call}"


def _env() -> dict:
    env = dict(os.environ)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["PYTHONHASHSEED"] = "0"
    return env


def _strace(log, trace, *extra) -> list[str]:
    return [
        STRACE,
        "-f",
        "-q",
        "-o",
        str(log),
        "-e",
        f"trace={trace}",
        "-e",
        "signal=none",
        *extra,
        "--",
    ]


def _calls(log) -> list[tuple[str, int, str]]:
    """The traced calls of the child's own process, in order: (system call, ordinal, text)."""
    counts: dict[str, int] = {}
    calls = []
    main = None
    for line in log.read_text().splitlines():
        match = LINE.match(line)
        if not match or "resumed>" in line:
            continue
        pid, name, rest = match.groups()
        main = main or pid
        if pid != main:
            continue
        counts[name] = counts.get(name, 0) + 1
        calls.append((name, counts[name], rest))
    return calls


def _changes(name: str, text: str) -> bool:
    return name not in OPEN_CALLS or bool(WRITING_FLAGS.search(text))


def _refusing(refused: dict[str, str]) -> tuple[str, list[str]]:
    """For system calls that fail with an errno in every run ({"link": "EPERM"}): the names to
    trace too, and strace's options."""
    names = "".join(f",?{name}" for name in refused)
    options = []
    for name, error in refused.items():
        options += ["-e", f"inject={name}:error={error}"]
    return names, options


def find_crash_points(argv, log, cwd=None, refused=None) -> list[CrashPoint]:
    """The file-changing calls that `argv` makes between its markers, from a dry run.
    `refused`: system calls made to fail with an errno in every run ({"link": "EPERM"}); give
    run_killed_at the same."""
    names, options = _refusing(refused or {})
    trace = ",".join("?" + name for name in CHANGING) + names
    run = subprocess.run(
        _strace(log, trace, *options) + list(argv),
        capture_output=True,
        text=True,
        env=_env(),
        cwd=cwd,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr
    calls = _calls(log)
    texts = [text for _, _, text in calls]
    begin = next(i for i, text in enumerate(texts) if BEGIN in text)
    end = next(i for i, text in enumerate(texts) if END in text)
    return [
        CrashPoint(name, ordinal, text)
        for name, ordinal, text in calls[begin + 1 : end]
        if _changes(name, text)
    ]


def run_killed_at(
    point: CrashPoint, argv, log, cwd=None, refused=None
) -> subprocess.CompletedProcess:
    """Runs `argv` killed on entering the call `point`; checks that it died right there."""
    names, options = _refusing({k: v for k, v in (refused or {}).items() if k != point.syscall})
    trace = f"?{point.syscall},?unlink,?unlinkat" + names
    kill = f"inject={point.syscall}:signal=KILL:when={point.ordinal}"
    run = subprocess.run(
        _strace(log, trace, "-e", kill, *options) + list(argv),
        capture_output=True,
        text=True,
        env=_env(),
        cwd=cwd,
        timeout=300,
    )
    traced = log.read_text()
    assert BEGIN in traced and END not in traced, (str(point), run.stdout, run.stderr)
    last = [line for line in traced.splitlines() if LINE.match(line)][-1]
    assert LINE.match(last).group(2) == point.syscall and last.endswith("= ?"), (str(point), last)
    assert run.returncode != 0, (str(point), run.stdout, run.stderr)
    return run


def run_with_locks_refused(argv, log, cwd=None) -> subprocess.CompletedProcess:
    """Runs `argv` with every flock answered ENOLCK, as on a network file system without
    locks."""
    return subprocess.run(
        _strace(log, "flock", "-e", "inject=flock:error=ENOLCK") + list(argv),
        capture_output=True,
        text=True,
        env=_env(),
        cwd=cwd,
        timeout=300,
    )


def start_process(args, **options) -> subprocess.Popen:
    """subprocess.Popen, tried again a few times where the system fails to create the process
    (wine's CreateProcess on a busy machine: "[WinError 1359] Internal error"): the tests that
    start processes in numbers test what the processes do, not that the system can start them."""
    import time

    for attempt in range(4):
        try:
            return subprocess.Popen(args, **options)
        except OSError:
            time.sleep(0.2 * (attempt + 1))
    return subprocess.Popen(args, **options)


# A child that holds the folder lock of this system's modules on a folder (POSIX: flock on the
# folder opened read-only) until its standard input closes; it prints "held" once it has it.
HOLDER = (
    "import fcntl, os, sys\n"
    "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
    "fcntl.flock(fd, fcntl.LOCK_EX)\n"
    "print('held', flush=True)\n"
    "sys.stdin.read()\n"
)

needs_posix_signals = pytest.mark.skipif(
    sys.platform == "win32", reason="SIGINT to a child and flock need POSIX"
)


def interrupted_while_waiting(folder, waiter_argv) -> tuple[str, bool]:
    """Runs `waiter_argv` while a child holds the lock on `folder`; once the waiter says that
    it waits (its line on standard error), sends it SIGINT. Gives the waiter's standard error
    and whether the holder still held the lock when the waiter had ended."""
    import signal
    import threading

    holder = subprocess.Popen(
        [sys.executable, "-c", HOLDER, str(folder)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert holder.stdout.readline() == "held\n"
        waiter = subprocess.Popen(
            waiter_argv,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            env=_env(),
        )
        # A guard against a waiter that never says it waits (it would wait for good): the
        # waiter killed after a minute, which fails the test below.
        guard = threading.Timer(60, waiter.kill)
        guard.start()
        try:
            said = waiter.stderr.readline()
            assert "waiting for" in said, said
            waiter.send_signal(signal.SIGINT)
            rest = waiter.stderr.read()
            waiter.wait(timeout=60)
        finally:
            guard.cancel()
            waiter.kill()
            waiter.wait()
            waiter.stderr.close()
        still_held = holder.poll() is None
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
        holder.stdout.close()
    return said + rest, still_held
