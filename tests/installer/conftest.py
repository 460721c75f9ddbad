"""Fixtures of the installer tests.

The installer's module body patches a front end once per process, so the tests that look at
the run import the module in fresh processes (`import_installer`). The tests of the module's
functions use the module imported once in this process, with `sys._MEIPASS` naming an empty
folder: its run finds no front end and writes nothing, neither there nor beside the installed
module file.
"""

from __future__ import annotations

import contextlib
import io
import pathlib
import shutil
import sys

import pytest

from installer_support import FRONTEND_FIXTURE, MODULE, import_installer


@pytest.fixture(scope="session")
def installer(tmp_path_factory):
    if MODULE in sys.modules:
        return sys.modules[MODULE]
    empty = tmp_path_factory.mktemp("no_frontend")
    printed = io.StringIO()
    sys._MEIPASS = str(empty)
    try:
        with contextlib.redirect_stdout(printed):
            module = __import__(MODULE)
    finally:
        del sys._MEIPASS
    lines = printed.getvalue().splitlines()
    assert [line.startswith("An error occurred: ") for line in lines] == [True] * 4, lines
    assert list(empty.iterdir()) == []
    return module


@pytest.fixture
def frontend(tmp_path):
    """A fresh copy of the sample host front end (index.html, scripts.js)."""
    folder = tmp_path / "frontend"
    shutil.copytree(FRONTEND_FIXTURE, folder)
    return folder


@pytest.fixture
def patched_frontend(tmp_path):
    """Another copy of the sample front end, after one installer run."""
    folder = tmp_path / "patched"
    shutil.copytree(FRONTEND_FIXTURE, folder)
    run = import_installer(folder)
    assert run.returncode == 0, run.stderr
    assert run.stdout == ""
    return folder


@pytest.fixture
def module_copy(tmp_path, installer):
    """A folder holding a copy of the built module file, for runs without `sys._MEIPASS`."""
    folder = tmp_path / "beside_module"
    folder.mkdir()
    source = pathlib.Path(installer.__file__)
    shutil.copy2(source, folder / source.name)
    return folder


# Browser ----------------------------------------------------------------------------------


BROWSER_TIMEOUT_MS = 300_000


@pytest.fixture(scope="session")
def browser():
    executable = shutil.which("chromium")
    if executable is None:
        pytest.fail(
            "the browser tests need Debian's chromium on PATH (apt-get install chromium; "
            "scripts/test.sh installs it)",
            pytrace=False,
        )
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        # Generous limits: on a small, busy machine the browser starts and loads slowly; they only
        # keep a hung browser from hanging the suite.
        chromium = playwright.chromium.launch(
            executable_path=executable, headless=True, timeout=BROWSER_TIMEOUT_MS
        )
        yield chromium
        chromium.close()


@pytest.fixture
def load_page(browser):
    """`load_page(folder)`: index.html of `folder` opened in a fresh page; the page's `errors`
    list collects console errors and uncaught script errors from the start of the load."""
    contexts = []

    def load(folder: pathlib.Path):
        context = browser.new_context()
        context.set_default_timeout(BROWSER_TIMEOUT_MS)
        contexts.append(context)
        page = context.new_page()
        page.errors = []
        page.on("console", lambda m: page.errors.append(m.text) if m.type == "error" else None)
        page.on("pageerror", lambda e: page.errors.append(str(e)))
        page.goto((folder / "index.html").as_uri())
        page.wait_for_load_state("load")
        return page

    yield load
    for context in contexts:
        context.close()
