"""Helpers of the command-line tool's tests: runs of the tool in this process and in a child."""

from __future__ import annotations

import dataclasses
import json
import os
import subprocess
import sys

import pytest

from orvanta_lab import cli


@dataclasses.dataclass
class Run:
    code: int
    out: str
    err: str

    def json(self):
        assert self.code == 0, self.err
        return json.loads(self.out)


def run_cli(capsys, *argv) -> Run:
    """Runs the tool's main in this process (argv as given) and collects what it printed;
    the run leaves the module path as it found it."""
    capsys.readouterr()
    path = list(sys.path)
    try:
        code = cli.main([str(a) for a in argv])
    except SystemExit as exc:
        code = exc.code
    assert sys.path == path
    captured = capsys.readouterr()
    return Run(code, captured.out, captured.err)


def run_child(*argv, cwd=None, env=None) -> Run:
    """Runs `python -m orvanta_lab` in a new process, standard streams on pipes."""
    proc = subprocess.run(
        [sys.executable, "-m", "orvanta_lab", *map(str, argv)],
        capture_output=True,
        text=True,
        timeout=600,
        cwd=cwd,
        env={**os.environ, **(env or {})},
        stdin=subprocess.DEVNULL,
    )
    return Run(proc.returncode, proc.stdout, proc.stderr)


def png_size(path) -> tuple[int, int]:
    """(width, height) of the image decoded from a PNG file."""
    image = pytest.importorskip("matplotlib.image").imread(path, format="png")
    return image.shape[1], image.shape[0]


class TerminalStream:
    """A text stream that says it is a terminal and keeps what is written to it."""

    def __init__(self):
        self.parts: list[str] = []
        self.encoding = "utf-8"

    def write(self, text):
        self.parts.append(text)
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return True

    @property
    def text(self) -> str:
        return "".join(self.parts)
