"""The scripts' build stamp: a change under any folder the wheel is built from makes
`install_project_if_changed` build again, and a change anywhere else does not."""

import os
import re
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(
    sys.platform == "win32"
    or shutil.which("bash") is None
    or shutil.which("git") is None
    or not (ROOT / ".git").exists(),
    reason="the scripts run in bash on a git checkout",
)


def _bash(script, cwd, **env):
    result = subprocess.run(
        ["bash", "-c", script],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=600,
        env=dict(os.environ, **env),
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def _build_inputs(cwd=ROOT):
    return _bash('source scripts/lib.sh; printf "%s\\n" "${BUILD_INPUTS[@]}"', cwd).split()


def _folders_of_the_build():
    """The folders and files the build reads, as CMake and the wheel's configuration name them."""
    cmake = (ROOT / "CMakeLists.txt").read_text()
    folders = set(re.findall(r"^add_subdirectory\((\w+)\)", cmake, re.MULTILINE))
    folders |= {
        m.split("/")[0] for m in re.findall(r"^include\(([\w/.]+\.cmake)\)", cmake, re.MULTILINE)
    }
    config = tomllib.loads((ROOT / "pyproject.toml").read_text())
    packages = config["tool"]["scikit-build"]["wheel"]["packages"]
    folders |= {source.split("/")[0] for source in packages.values()}
    return folders | {
        "CMakeLists.txt",
        "CMakePresets.json",
        "pyproject.toml",
        config["project"]["readme"],
    }


def test_the_build_inputs_are_every_folder_the_wheel_is_built_from():
    assert set(_build_inputs()) == _folders_of_the_build()


@pytest.fixture
def checkout(tmp_path):
    """A copy of the checkout's tracked files in a git repository of its own, and a stand-in
    for a virtual environment whose modules were built from it."""
    repo = tmp_path / "repo"
    listed = (
        subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True)
        .stdout.decode()
        .split("\0")
    )
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file() and not source.is_symlink():
            (repo / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, repo / name)
    subprocess.run(["git", "init", "-q"], cwd=repo, check=True)
    subprocess.run(["git", "add", "-A"], cwd=repo, check=True)
    venv = repo / ".venv" / "stand-in"
    (venv / "bin").mkdir(parents=True)
    python = venv / "bin" / "python"
    python.write_text(f'#!/bin/sh\nexec "{sys.executable}" "$@"\n')
    python.chmod(0o755)
    return repo


# Builds stand in for pip: each prints a line and records the stamp as install_project does.
_RUN = """
source scripts/lib.sh
install_project() {
  local venv=$1; shift
  echo BUILT
  source_stamp "$venv" "$@" >"$venv/.orvanta-build-stamp"
}
install_project_if_changed .venv/stand-in -Ccmake.define.ORVANTA_TEST_MODULE=ON 2>/dev/null
"""


def _builds(repo):
    return _bash(_RUN, repo) == "BUILT\n"


def _touch(repo, name):
    path = repo / name
    with open(path, "ab") as f:
        f.write(b"\n")
    subprocess.run(["git", "add", "--", name], cwd=repo, check=True)


def test_a_change_under_each_build_input_builds_again_and_nothing_else_does(checkout):
    # The scripts take an installed build for whole when the tool imports and both modules are
    # there; the tests run where they are.
    assert _builds(checkout)  # no stamp yet
    assert not _builds(checkout)
    tracked = subprocess.run(
        ["git", "ls-files"], cwd=checkout, capture_output=True, text=True, check=True
    ).stdout.split()
    for entry in _build_inputs(checkout):
        name = next(n for n in tracked if n == entry or n.startswith(entry + "/"))
        _touch(checkout, name)
        assert _builds(checkout), name
        assert not _builds(checkout), name
    # A new file not yet added to git counts too.
    (checkout / "analysis" / "new_part.cpp").write_text("// new\n")
    assert _builds(checkout) and not _builds(checkout)
    # Tests, benchmarks, scripts and documents are not built into the wheel.
    inputs = tuple(_build_inputs(checkout))
    others = [
        n for n in tracked if not n.startswith(tuple(i + "/" for i in inputs)) and n not in inputs
    ]
    assert {n.split("/")[0] for n in others} >= {"tests", "bench", "scripts"}
    for name in others:
        _touch(checkout, name)
    assert not _builds(checkout)
    # Nor does a build with other options count as this one.
    assert (
        _bash(_RUN.replace("ORVANTA_TEST_MODULE=ON", "ORVANTA_TEST_MODULE=OFF"), checkout)
        == "BUILT\n"
    )
