"""The tool's native modules (the analysis, the front-end files) against their type stubs, as
the strategy's and the installer's are held to theirs; their functions carry no text signature,
so the check reads the signature line that pybind11 starts each docstring with."""

import pathlib

import pytest

import stub_check
from orvanta_lab import _analysis, _frontend_files
from stub_check import REPO

SOURCE = REPO / "lab" / "orvanta_lab" / "_analysis.pyi"
MODULES = pytest.mark.parametrize("module", [_analysis, _frontend_files], ids=lambda m: m.__name__)


def source_stub(module):
    return REPO / "lab" / "orvanta_lab" / f"{module.__name__.rsplit('.', 1)[-1]}.pyi"


@MODULES
def test_the_installed_stub_is_the_source_stub(module):
    installed = pathlib.Path(module.__file__).parent / source_stub(module).name
    assert installed.read_text(encoding="utf-8") == source_stub(module).read_text(encoding="utf-8")


@MODULES
def test_the_stub_declares_exactly_the_module_and_its_signatures(module):
    problems = stub_check.mismatches(module, source_stub(module).read_text(encoding="utf-8"))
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
