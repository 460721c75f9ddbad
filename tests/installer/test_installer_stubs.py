"""The installer module's type stub against the module."""

import stub_check
from stub_check import REPO, installed_stubs


def test_the_installed_stubs_are_the_source_stub(installer):
    source = (REPO / "installer" / "Add_strategy_Orvanta.pyi").read_text(encoding="utf-8")
    assert [p.read_text(encoding="utf-8") for p in installed_stubs(installer)] == [source] * 2


def test_the_stub_declares_exactly_the_module_and_its_signatures(installer):
    stub = installed_stubs(installer)[0].read_text(encoding="utf-8")
    problems = stub_check.mismatches(installer, stub)
    assert not problems, "the stub disagrees with the module:\n" + "\n".join(problems)
