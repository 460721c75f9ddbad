"""Helpers of the installer tests: the sample front end, the snippet resources and imports of
the installer in fresh processes."""

from __future__ import annotations

import dataclasses
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).parent
FRONTEND_FIXTURE = HERE / "frontend_fixture"
RESOURCES = HERE.parents[1] / "installer" / "resources"
MODULE = "Add_strategy_Orvanta"


@dataclasses.dataclass
class ImportRun:
    returncode: int
    stdout: str
    stderr: str

    @property
    def lines(self) -> list[str]:
        return self.stdout.splitlines()


def import_installer(meipass=None, *, path_first=None, then: str = "", cwd=None) -> ImportRun:
    """Imports the installer in a new interpreter process (the one running the tests).

    `meipass`: the value of `sys._MEIPASS`, None to leave it unset. `path_first`: a folder put
    first on `sys.path` (a copy of the module placed there is the one imported). `then`: code
    run after the import.
    """
    code = ["import sys"]
    if path_first is not None:
        code.append(f"sys.path.insert(0, {str(path_first)!r})")
    if meipass is not None:
        code.append(f"sys._MEIPASS = {str(meipass)!r}")
    code.append(f"import {MODULE}")
    code.append(then)
    proc = subprocess.run(
        [sys.executable, "-c", "\n".join(code)],
        capture_output=True,
        text=True,
        timeout=600,
        cwd=cwd or tempfile.gettempdir(),
    )
    return ImportRun(proc.returncode, proc.stdout, proc.stderr)


# The host's anchor lines and what one installer run makes of unpatched files.

OPTION_ANCHOR = '<option value="Grand Meridian">Grand Meridian</option> '
LUCKY_NUMBER_ANCHOR = " " * 40 + (
    '<input type="number" id="chaseYourLuckyNumber_center_input" '
    'name="chaseYourLuckyNumber_center" placeholder="Your lucky number" min="1" max="36">'
)
TOGGLE_ANCHOR = "toggleSquaresOptions();"
RESET_ANCHOR = 'chaseLuckyNumberInput.value = "";'


def _first_line_with(lines: list[str], anchor: str) -> int:
    return next(i for i, line in enumerate(lines) if anchor in line)


def net_effect_html(text: str, code2: str) -> str:
    """index.html after the run: the Orvanta option on a line of its own after the option
    anchor line; after the line L1 that follows the lucky-number anchor, the groups and L1
    once more."""
    lines = text.splitlines(keepends=True)
    at = _first_line_with(lines, OPTION_ANCHOR)
    lines.insert(at + 1, " " * 44 + '<option value="Orvanta">Orvanta</option>\n')
    at = _first_line_with(lines, LUCKY_NUMBER_ANCHOR)
    lines[at + 2 : at + 2] = [code2, lines[at + 1]]
    return "".join(lines)


def net_effect_js(text: str, code4: str) -> str:
    """scripts.js after the run: the toggle call after the toggle anchor line; after the three
    lines L1 to L3 that follow the reset anchor, the page script and L1 to L3 once more."""
    lines = text.splitlines(keepends=True)
    at = _first_line_with(lines, TOGGLE_ANCHOR)
    lines.insert(at + 1, "toggleOrvantaOptions();\n")
    at = _first_line_with(lines, RESET_ANCHOR)
    lines[at + 4 : at + 4] = [code4, *lines[at + 1 : at + 4]]
    return "".join(lines)
