"""`orvanta-lab install-ui`: the installer run on a folder the user names, with backups."""

from __future__ import annotations

import os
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
    subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Orvanta",
            str(folder),
        ],
        check=True,
        capture_output=True,
    )
    return {name: (folder / name).read_bytes() for name in FILES}


def test_install_patches_as_the_installer_does_and_restore_brings_the_original_back(
    capsys, tmp_path, frontend
):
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
    assert sorted(p.name for p in frontend.iterdir()) == sorted(p.name for p in FRONTEND.iterdir())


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


def identity(path):
    st = path.stat()
    return st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_nlink


@pytest.mark.skipif(
    not hasattr(os, "link") or sys.platform == "win32",
    reason="hard links and owners as POSIX has them",
)
def test_restore_keeps_each_file_the_same_file(capsys, tmp_path, frontend):
    others = tmp_path / "other_links"
    others.mkdir()
    for name in FILES:
        (frontend / name).chmod(0o640)
        os.link(frontend / name, others / name)
        if os.geteuid() == 0:  # a file of another owner, as a host's installation may have
            os.chown(frontend / name, 65534, 65534)
    original = {name: (frontend / name).read_bytes() for name in FILES}
    before = {name: identity(frontend / name) for name in FILES}
    assert run_cli(capsys, "install-ui", frontend).code == 0
    assert run_cli(capsys, "install-ui", "--restore", frontend).code == 0
    assert {name: identity(frontend / name) for name in FILES} == before
    assert {name: (others / name).read_bytes() for name in FILES} == original


def test_a_failed_run_leaves_the_files_it_found_and_the_first_backups(capsys, frontend):
    original = {name: (frontend / name).read_bytes() for name in FILES}
    assert run_cli(capsys, "install-ui", frontend).code == 0
    # The host updates its files: new unpatched ones, on which the installer then fails.
    anchor = b'<option value="Grand Meridian">Grand Meridian</option> '
    updated = {
        "index.html": original["index.html"].replace(anchor, b"<!-- v2 -->"),
        "scripts.js": b"// v2\n" + original["scripts.js"],
    }
    for name, content in updated.items():
        (frontend / name).write_bytes(content)
    run = run_cli(capsys, "install-ui", frontend)
    assert run.code == 1 and "not found in file" in run.err
    assert {name: (frontend / name).read_bytes() for name in FILES} == updated
    assert run_cli(capsys, "install-ui", "--restore", frontend).code == 0
    assert {name: (frontend / name).read_bytes() for name in FILES} == original


@pytest.fixture
def immutable(frontend):
    """scripts.js made immutable (chattr +i: root on a file system that has the flag)."""
    path = frontend / "scripts.js"
    chattr = shutil.which("chattr")
    if chattr is None or subprocess.run([chattr, "+i", path], capture_output=True).returncode:
        pytest.skip("chattr +i is not available here (it needs root and a file system with it)")
    yield path
    subprocess.run([chattr, "-i", path], check=True)


def test_a_failed_install_shows_the_installers_own_error_and_leaves_nothing_behind(
    capsys, frontend, immutable
):
    before = {name: (frontend / name).read_bytes() for name in FILES}
    listing = sorted(p.name for p in frontend.iterdir())
    run = run_cli(capsys, "install-ui", frontend)
    assert run.code == 1
    assert f"An error occurred: [Errno 1] Operation not permitted: {str(immutable)!r}" in run.err
    assert "index.html put back" in run.err
    assert {name: (frontend / name).read_bytes() for name in FILES} == before
    assert sorted(p.name for p in frontend.iterdir()) == listing
