import random
import signal
import sys

import pytest

import doubles
import testing_module

# The host's modules must exist before the strategy module can be imported; each test that
# talks to the host rebinds them in the module namespace (the module looks them up per call).
sys.modules.setdefault("Tablepilot", doubles.ScriptedTablepilot())
sys.modules.setdefault("Zavi_Viror", doubles.ScriptedZaviViror())

try:
    import Orvanta
except ImportError as exc:  # pragma: no cover - a broken install, not a test result
    raise SystemExit(f"the Orvanta module is not installed in this interpreter: {exc}") from exc


@pytest.fixture
def orvanta():
    return Orvanta


@pytest.fixture
def ctrl_c():
    """Ctrl-C (and `_thread.interrupt_main()`) raises KeyboardInterrupt, also where the suite
    was started with SIGINT ignored, as a shell's background job is: the interpreter then
    leaves it ignored and an interrupt does nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def testing():
    """The internal test module; the test is skipped, saying why, where it was not built."""
    return testing_module.require()


@pytest.fixture(autouse=True)
def _keep_random_state():
    """Tests seed the shared generator; leave it as each test found it."""
    state = random.getstate()
    yield
    random.setstate(state)
