"""Smoke test of the delivered modules, for a host developer on Windows.

Run it with the host's interpreter (CPython 3.12 x64) after installing the wheel:

    py -3.12 -m pip install orvanta-<version>-cp312-cp312-win_amd64.whl
    py -3.12 scripts\\windows_smoke.py [--frontend FOLDER]

It imports `Orvanta` with the stand-in host modules that the wheel carries
(orvanta_lab/standin_host: `Tablepilot`, `Zavi_Viror` and a simulated table), plays one live
session on the simulated table with a virtual clock (a moment, not half an hour), and imports
`Add_strategy_Orvanta` on a copy of a front end in a scratch folder: a small page with the
four anchor lines, or a copy of the two files of --frontend FOLDER (the folder itself is never
written). It prints what it did and ends with "smoke test passed"; any failure ends it with a
traceback and exit status 1.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import pathlib
import random
import shutil
import sys
import tempfile

PAGE = """<!DOCTYPE html>
<html>
<body>
    <select id="option_menu_strategy">
        <option value="Grand Meridian">Grand Meridian</option> 
        <option value="Chase Your Lucky Number">Chase Your Lucky Number</option>
    </select>
    <div id="chase-options" class="hidden">
        <div class="input-row">
                                        <input type="number" id="chaseYourLuckyNumber_center_input" name="chaseYourLuckyNumber_center" placeholder="Your lucky number" min="1" max="36">
        </div>
        <div class="input-row">after the options</div>
    </div>
    <script src="scripts.js"></script>
</body>
</html>
"""

SCRIPT = """const strategyMenu = document.getElementById("option_menu_strategy");
const chaseLuckyNumberInput = document.getElementById("chaseYourLuckyNumber_center_input");

function toggleSquaresOptions() {
}

toggleSquaresOptions();

function setRequired(element, isRequired) {
    element.querySelectorAll("select, input").forEach(function (field) {
        if (isRequired) {
            field.setAttribute("required", "required");
        } else {
            field.removeAttribute("required");
            chaseLuckyNumberInput.value = "";
        }
    });
}
"""


def standin_folder() -> pathlib.Path:
    """The stand-in host of the installed wheel, or the checkout's own."""
    spec = importlib.util.find_spec("orvanta_lab")
    places = [pathlib.Path(__file__).resolve().parent.parent / "standin_host"]
    if spec is not None and spec.origin is not None:
        places.insert(0, pathlib.Path(spec.origin).parent / "standin_host")
    for folder in places:
        if (folder / "simtable.py").is_file():
            return folder
    sys.exit("error: no stand-in host found: install the wheel (orvanta_lab/standin_host)")


def play_one_session() -> None:
    folder = standin_folder()
    sys.path.insert(0, str(folder))
    import Orvanta  # imports the stand-in Tablepilot and Zavi_Viror from `folder`
    import session

    print(f"Orvanta {Orvanta.__file__}")
    print(f"  host modules: Tablepilot {Orvanta.Tablepilot.__file__}")
    random.seed(7)
    table = session.play_session(Orvanta, seed=7, live_stats=False)
    record = table.saved_records[0]
    played = sum(1 for r in table.rounds if r.chips)
    assert record[7] in ("Won", "Lost", "Table Limit", "Tied"), record
    assert len(table.mails) == 1 and round(table.balance, 2) == record[6], (table.balance, record)
    print(
        f"  one live session on the simulated table: {record[7]}, {record[4]} -> {record[6]} "
        f"in {played} rounds"
    )
    random.seed(7)
    percentage = Orvanta.Orvanta_Percentage(1, 500, 50, 300, "smoke", True)
    assert 0.0 <= percentage <= 100.0
    print(f"  Orvanta_Percentage(1, 500, 50, 300): {percentage:.2f} %")


def install_on_a_copy(frontend: str | None) -> None:
    with tempfile.TemporaryDirectory(prefix="orvanta-smoke-") as scratch:
        for name, text in (("index.html", PAGE), ("scripts.js", SCRIPT)):
            target = os.path.join(scratch, name)
            if frontend is None:
                with open(target, "w") as file:
                    file.write(text)
            else:
                shutil.copyfile(os.path.join(frontend, name), target)
        sys._MEIPASS = scratch  # where a packaged host keeps its front end
        try:
            import Add_strategy_Orvanta
        finally:
            del sys._MEIPASS
        with open(os.path.join(scratch, "index.html")) as file:
            page = file.read()
        with open(os.path.join(scratch, "scripts.js")) as file:
            script = file.read()
        assert Add_strategy_Orvanta.base_path == scratch, Add_strategy_Orvanta.base_path
        assert page.count('value="Orvanta"') == 1 and 'name="ORV_prog_1"' in page, "index.html"
        assert script.count("toggleOrvantaOptions();") == 1, "scripts.js"
        print(f"Add_strategy_Orvanta {Add_strategy_Orvanta.__file__}")
        print("  patched a copy of the front end: the strategy list offers Orvanta")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--frontend",
        metavar="FOLDER",
        help="a folder with the host's index.html and scripts.js to patch a "
        "copy of (default: a small page with the anchor lines)",
    )
    args = parser.parse_args()
    print(f"Python {sys.version.split()[0]} on {sys.platform}")
    play_one_session()
    install_on_a_copy(args.frontend)
    print("smoke test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
