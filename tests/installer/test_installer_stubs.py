"""The installer module against its type stub, and the docstrings of its insertion functions."""

import inspect

import pytest

import stub_check
from stub_check import REPO, installed_stubs


def test_the_installed_stubs_are_the_source_stub(installer):
    source = (REPO / "installer" / "Add_strategy_Orvanta.pyi").read_text(encoding="utf-8")
    assert [p.read_text(encoding="utf-8") for p in installed_stubs(installer)] == [source] * 2


def test_the_stub_declares_exactly_the_module_and_its_signatures(installer):
    stub = installed_stubs(installer)[0].read_text(encoding="utf-8")
    problems = stub_check.mismatches(installer, stub)
    assert not problems, "the stub disagrees with the module:\n" + "\n".join(problems)


@pytest.mark.parametrize(
    "name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
)
def test_each_insertion_docstring_tells_every_parameter_and_the_result(installer, name):
    function = getattr(installer, name)
    told = {
        p
        for line in function.__doc__.splitlines()
        if ": " in line
        for p in line.partition(": ")[0].split(", ")
    }
    assert [p for p in inspect.signature(function).parameters if p not in told] == []
    assert "Returns None" in function.__doc__
