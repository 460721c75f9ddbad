"""The analysis module against its type stub, as the strategy's and the installer's are held
to theirs; its functions carry no text signature, so the check reads the signature line that
pybind11 starts each docstring with."""

import pathlib

import pytest

import stub_check
from orvanta_lab import _analysis
from stub_check import REPO

SOURCE = REPO / "lab" / "orvanta_lab" / "_analysis.pyi"


def test_the_installed_stub_is_the_source_stub():
    installed = pathlib.Path(_analysis.__file__).parent / "_analysis.pyi"
    assert installed.read_text(encoding="utf-8") == SOURCE.read_text(encoding="utf-8")


def test_the_stub_declares_exactly_the_module_and_its_signatures():
    problems = stub_check.mismatches(_analysis, SOURCE.read_text(encoding="utf-8"))
    assert not problems, "the stub disagrees with the module:\n" + "\n".join(problems)


@pytest.mark.parametrize(
    ("old", "new", "expected"),
    [
        # A keyword-only parameter left out, and one made positional.
        ("    seed: int = ...,\n    estimate", "    estimate", "analyse: stub (base_unit"),
        (
            "def wilson95(share: float, sessions: int)",
            "def wilson95(share: float, *, sessions: int)",
            "wilson95: stub (share, kw:sessions) but module (share, sessions)",
        ),
        # A default the module does not have.
        (
            "    base_units: Sequence[_Number],",
            "    base_units: Sequence[_Number] = ...,",
            "design:",
        ),
        # A name the module binds, missing from the stub.
        ("MAX_THREADS: int\n", "", "MAX_THREADS: bound in orvanta_lab._analysis but missing"),
    ],
)
def test_the_check_reports_a_disagreement_read_from_the_docstrings(old, new, expected):
    stub = SOURCE.read_text(encoding="utf-8")
    assert old in stub
    problems = stub_check.mismatches(_analysis, stub.replace(old, new, 1))
    assert any(p.startswith(expected) for p in problems), problems
