"""`orvanta-lab install-ui`: the installer run on a folder the user names, with backups."""

from __future__ import annotations

import pathlib
import shutil
import subprocess
import sys

import pytest

from cli_support import run_cli

FRONTEND = pathlib.Path(__file__).resolve().parents[1] / "installer" / "frontend_fixture"
FILES = ("index.html", "scripts.js")


@pytest.fixture
def frontend(tmp_path):
    folder = tmp_path / "frontend"
    shutil.copytree(FRONTEND, folder)
    return folder


def installer_result(folder) -> dict:
    """What the installer itself makes of the folder, imported with sys._MEIPASS naming it."""
    subprocess.run([sys.executable, "-c",
                    "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Orvanta",
                    str(folder)], check=True, capture_output=True)
    return {name: (folder / name).read_bytes() for name in FILES}


def test_install_patches_as_the_installer_does_and_restore_brings_the_original_back(
        capsys, tmp_path, frontend):
    original = {name: (frontend / name).read_bytes() for name in FILES}
    reference = tmp_path / "reference"
    shutil.copytree(FRONTEND, reference)
    expected = installer_result(reference)
    assert expected != original

    data = run_cli(capsys, "install-ui", "--json", frontend).json()
    assert data["changed"] == list(FILES)
    assert {name: (frontend / name).read_bytes() for name in FILES} == expected
    assert [pathlib.Path(b).read_bytes() for b in data["backups"]] == list(original.values())

    again = run_cli(capsys, "install-ui", frontend)
    assert again.code == 0 and "already installed" in again.out
    assert {name: (frontend / name).read_bytes() for name in FILES} == expected

    restored = run_cli(capsys, "install-ui", "--restore", frontend)
    assert restored.code == 0, restored.err
    assert {name: (frontend / name).read_bytes() for name in FILES} == original
    assert sorted(p.name for p in frontend.iterdir()) == sorted(
        p.name for p in FRONTEND.iterdir())


def test_a_failing_installer_run_leaves_the_files_as_they_were(capsys, frontend):
    page = frontend / "index.html"
    text = page.read_bytes()
    anchor = b'<option value="Grand Meridian">Grand Meridian</option> '
    assert anchor in text
    page.write_bytes(text.replace(anchor, anchor.rstrip()))
    before = {name: (frontend / name).read_bytes() for name in FILES}
    run = run_cli(capsys, "install-ui", frontend)
    assert run.code == 1
    assert "installer failed" in run.err and "not found" in run.err
    assert {name: (frontend / name).read_bytes() for name in FILES} == before
    assert not any(p.name.endswith("-backup") for p in frontend.iterdir())
