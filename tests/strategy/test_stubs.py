"""The strategy module against its type stub, the stub check itself, and the docstrings."""

import inspect
import re

import pytest

import stub_check
from stub_check import REPO, installed_stubs


def test_the_installed_stubs_are_the_source_stub(orvanta):
    source = (REPO / "strategy" / "Orvanta.pyi").read_text(encoding="utf-8")
    assert [p.read_text(encoding="utf-8") for p in installed_stubs(orvanta)] == [source] * 2


def test_the_stub_declares_exactly_the_module_and_its_signatures(orvanta):
    stub = installed_stubs(orvanta)[0].read_text(encoding="utf-8")
    problems = stub_check.mismatches(orvanta, stub)
    assert not problems, "the stub disagrees with the module:\n" + "\n".join(problems)


@pytest.mark.parametrize(
    "name",
    [
        "read_data_from_file",
        "process_data",
        "Orvanta_Strategy",
        "Orvanta_Simulator",
        "Orvanta_Percentage",
        "Orvanta_Optimal_Base_Unit",
    ],
)
def test_each_docstring_tells_every_parameter_and_the_result(orvanta, name):
    function = getattr(orvanta, name)
    text = function.__doc__
    # Each parameter heads a line of its own, alone or in a group: "goal: ..." or "a, b: ...".
    told = {
        p for line in text.splitlines() if ": " in line for p in line.partition(": ")[0].split(", ")
    }
    assert [p for p in inspect.signature(function).parameters if p not in told] == []
    assert re.search(r"\breturns\b", text, re.IGNORECASE), text


SIMULATOR = (
    "def Orvanta_Simulator(\n"
    "    base_unit: _Money, initial_balance: _Money, goal: _Money, max_loss: _Money\n)"
)


@pytest.mark.parametrize(
    "old, new, expected",
    [
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace("goal:", "target:"),
            "Orvanta_Simulator: stub (base_unit, initial_balance, target, max_loss) but "
            "module (base_unit, initial_balance, goal, max_loss)",
            id="renamed",
        ),
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace("goal: _Money, max_loss", "max_loss: _Money, goal"),
            "Orvanta_Simulator: stub (base_unit, initial_balance, max_loss, goal)",
            id="reordered",
        ),
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace(", max_loss: _Money", ""),
            "Orvanta_Simulator: stub (base_unit, initial_balance, goal) but",
            id="dropped",
        ),
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace("max_loss: _Money", "max_loss: _Money = 0"),
            "Orvanta_Simulator: stub (base_unit, initial_balance, goal, max_loss=...)",
            id="default",
        ),
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace("max_loss: _Money", "max_loss: _Money, /"),
            "Orvanta_Simulator: stub (/base_unit, /initial_balance, /goal, /max_loss)",
            id="positional-only",
        ),
        pytest.param(
            SIMULATOR,
            SIMULATOR.replace("goal: _Money", "goal"),
            "Orvanta_Simulator: parameters without a type: goal",
            id="untyped",
        ),
        pytest.param(
            "Zavi_Viror: Any\n",
            "",
            "Zavi_Viror: bound in Orvanta but missing from the stub",
            id="missing-name",
        ),
        pytest.param(
            "Zavi_Viror: Any\n",
            "Zavi_Viror: Any\ncache: dict[str, Any]\n",
            "cache: in the stub but not bound in Orvanta",
            id="extra-name",
        ),
        pytest.param(
            "import random as random\n",
            "import random\n",
            "random: bound in Orvanta but missing from the stub",
            id="import-not-reexported",
        ),
        pytest.param(
            "import time as time\n",
            "from datetime import time as time\n",
            "time: the stub re-exports datetime.time, the module binds",
            id="wrong-object",
        ),
        pytest.param(
            "Tablepilot: Any\n",
            "Tablepilot: Any\nprocess_data: Any\n",
            "process_data: a function in the module, a variable in the stub",
            id="function-as-variable",
        ),
    ],
)
def test_the_stub_check_reports_a_disagreement(orvanta, old, new, expected):
    stub = (REPO / "strategy" / "Orvanta.pyi").read_text(encoding="utf-8")
    assert stub.count(old) == 1
    problems = stub_check.mismatches(orvanta, stub.replace(old, new))
    assert any(p.startswith(expected) for p in problems), problems
