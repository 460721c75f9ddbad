"""The internal test module `_orvanta_testing`: built only on request
(-DORVANTA_TEST_MODULE=ON, as scripts/test.sh builds it), so a plain `pip install '.[test]'` has
not got it. The tests that need it are skipped there, saying why."""

import importlib.util
from types import ModuleType

import pytest

MISSING = (
    "needs the internal test module _orvanta_testing, which this build has not got "
    "(build with -Ccmake.define.ORVANTA_TEST_MODULE=ON)"
)


def available() -> bool:
    return importlib.util.find_spec("_orvanta_testing") is not None


def require() -> ModuleType:
    """The test module, or the calling test skipped with the reason."""
    return pytest.importorskip("_orvanta_testing", reason=MISSING)
