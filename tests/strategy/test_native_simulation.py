"""The native simulation against the plain Python oracle: the same results, of the same type,
and the shared generator left in the same state; and every condition that must send a call to
the object path does so, observably."""

import itertools
import os
import random
import signal
import sys
import types
from decimal import Decimal
from fractions import Fraction

import pytest

import oracle
import testing_module

INF = float("inf")
NAN = float("nan")

# (base_unit, initial_balance, goal, max_loss): int and float base units, amounts that round at
# half cents, mixed types, goals and limits at their boundaries, values past the exact native
# range (the session is handed to the object path where it stands), inf and nan.
SESSION_SETTINGS = [
    (0.1, 500, 50, 250),
    (1, 100, 10, 100),
    (2.5, 5000, 1000, 2000),
    (0.3, 100.5, 20.25, 60.75),
    (0.0625, 50, 10, 40),  # stakes of 4 mod 8 cents: exact halves on hits
    (0.1875, 7.3, 3.0, 7.3),
    (0.015, 0.5, 2.0, 30.0),
    (0.01, -3.25, 1.5, 5.0),
    (-0.5, 10, 20, 5),
    (1.005, 99.99, 0.01, 99.99),
    (0.125, 0.03, 0.5, 10.0),  # balances around zero, -0.0 included
    (0.125, 100.005, 10.015, 50.025),
    (3.3333, 1000, 300, 900),
    (1, 100.0, 10, 50.5),
    (0.5, 100, 10.0, 50),
    (2, 1000, 100, 500),
    (1, 100, 0, 100),  # goal 0: "yes", nothing drawn
    (1, 100, -5, 100),
    (1, 100, 10, 7),  # the loss limit below the stake: "no", nothing drawn
    (1, 100, 1, 8),  # the loss limit equal to the stake: one spin
    (0.5, 100, 0.5, 4.0),
    (1e10, 1e12, 1e12, 1e12),  # floats beyond the cents range
    (1, 2**51, 100, 100),  # an int balance whose first hit is a float past native rounding
    (1.0, 22517998136800.0, 100, 100),
    (2**40, 0, 1, 2**52 - 1),
    (INF, 100, 10, INF),
    (0.5, 100, NAN, 50),
    (0.5, -INF, 10, 50),
    (0.5, 100, 10, NAN),
    (NAN, 100, 10, 50),
    (0.5, 100, -INF, 50),
    (0.5, 100, 10, -INF),
    (True, 100, 10, 50),  # a bool is an int subclass: the object path
    (1, 10**30, 10, 100),  # a huge int: the object path
    (1, 100, 10, 2**53),
    (Decimal("0.1"), Decimal("50"), 5, 25),
    (Fraction(1, 8), 20, Fraction(5, 2), 10),
]


def _ids(settings):
    return "-".join(repr(v) for v in settings)


def run_both(call_native, call_oracle, seed):
    """Both calls after the same seed: their results and the generator states after them."""
    random.seed(seed)
    got = call_native()
    got_state = random.getstate()
    random.seed(seed)
    want = call_oracle()
    want_state = random.getstate()
    return got, want, got_state, want_state


def assert_same(got, want):
    assert type(got) is type(want)
    if isinstance(got, tuple):
        assert len(got) == len(want)
        for g, w in zip(got, want, strict=True):
            assert_same(g, w)
    else:
        assert got == want


@pytest.mark.parametrize("settings", SESSION_SETTINGS, ids=_ids)
def test_sessions_match_the_oracle(orvanta, settings):
    sessions = 3 if settings[0] == 2.5 else 25
    for seed in (0, 1):
        got, want, got_state, want_state = run_both(
            lambda: [orvanta.Orvanta_Simulator(*settings) for _ in range(sessions)],
            lambda: [oracle.simulator(*settings) for _ in range(sessions)],
            seed,
        )
        assert got == want
        assert all(type(r) is str for r in got)
        assert got_state == want_state


def _generated_settings(count, seed):
    rng = random.Random(seed)

    def amount(scale):
        places = rng.randint(0, 4)
        value = round(rng.uniform(0, scale), places)
        return int(value) if rng.random() < 0.25 else value

    out = []
    for _ in range(count):
        base = amount(3.0) or 0.25
        settings = (base, amount(200.0), amount(40.0), amount(120.0))
        if rng.random() < 0.1:
            settings = (settings[0], -settings[1], settings[2], settings[3])
        out.append(settings)
    return out


@pytest.mark.parametrize("settings", _generated_settings(60, 2024), ids=_ids)
def test_generated_sessions_match_the_oracle(orvanta, settings):
    if round(8 * settings[0], 2) == 0:
        pytest.skip("a zero stake is refused (tested apart)")
    got, want, got_state, want_state = run_both(
        lambda: [orvanta.Orvanta_Simulator(*settings) for _ in range(20)],
        lambda: [oracle.simulator(*settings) for _ in range(20)],
        7,
    )
    assert got == want
    assert got_state == want_state


# Whole percentage runs (10000 sessions each), kept to short sessions for the oracle's sake.
PERCENTAGE_SETTINGS = [
    (1, 100, 10, 100),
    (0.5, 20, 5, 20),
    (2.5, 100, 20, 60),
    (0.3, 30.5, 3.25, 12.75),
    (0.0625, 10, 1, 6),
    (1, 100, 0, 100),
    (1, 100, 10, 7),
    (1.5, 50.0, 6, 30),
]


@pytest.mark.parametrize("settings", PERCENTAGE_SETTINGS, ids=_ids)
def test_percentages_match_the_oracle(orvanta, capsys, settings):
    got, want, got_state, want_state = run_both(
        lambda: orvanta.Orvanta_Percentage(*settings, "player", True),
        lambda: oracle.percentage(*settings, "player", True),
        11,
    )
    assert_same(got, want)
    assert got_state == want_state
    assert capsys.readouterr().out == ""


def test_optimal_base_unit_matches_the_oracle(orvanta, host, capsys):
    base_units = [0.1, 0.5, 1, 2.5, 0.0005, 30, 5]
    host.tablepilot.script("get_base_units", tuple(base_units))
    settings = (20, 4, 12)
    got, want, got_state, want_state = run_both(
        lambda: orvanta.Orvanta_Optimal_Base_Unit("casino", "table", "EUR", *settings, "player"),
        lambda: oracle.optimal_base_unit(tuple(base_units), *settings, "player"),
        5,
    )
    assert_same(got, want)
    assert got_state == want_state
    out = capsys.readouterr().out
    assert out.count("Please wait while calculating the optimal base unit ...") == 2


@pytest.mark.parametrize("base_unit", [0, 0.0, 0.0006, -0.0006])
def test_zero_stake_is_refused_before_any_draw(orvanta, base_unit):
    random.seed(3)
    before = random.getstate()
    with pytest.raises(ValueError, match="stake"):
        orvanta.Orvanta_Simulator(base_unit, 100, 10, 50)
    with pytest.raises(ValueError, match="stake"):
        orvanta.Orvanta_Percentage(base_unit, 100, 10, 50, "player", True)
    assert random.getstate() == before


def test_gauss_next_survives_the_native_draws(orvanta):
    random.seed(4)
    random.gauss(0, 1)  # leaves the second normal deviate waiting in the state
    state = random.getstate()
    assert state[2] is not None
    orvanta.Orvanta_Percentage(1, 100, 10, 100, "player", True)
    assert random.getstate()[2] == state[2]


class _Profile:
    """Counts the interpreter-level calls of the named functions while active."""

    def __init__(self, *names):
        self.counts = dict.fromkeys(names, 0)

    def __call__(self, frame, event, arg):
        if event == "call" and frame.f_code.co_name in self.counts:
            self.counts[frame.f_code.co_name] += 1

    def __enter__(self):
        sys.setprofile(self)
        return self.counts

    def __exit__(self, *exc):
        sys.setprofile(None)


def test_percentage_draws_natively(orvanta):
    # About five million spins, and no draw goes through the interpreter.
    random.seed(8)
    with _Profile("randint") as counts:
        orvanta.Orvanta_Percentage(0.1, 500, 50, 250, "player", True)
    assert counts["randint"] == 0


def test_long_single_session_hands_the_draws_over(orvanta):
    settings = (0.1, 500, 50, 250)
    for seed in itertools.count(21):  # a seed whose first session runs long
        spins = _Counted(random.Random(seed).randint)
        oracle.simulator(*settings, rng=types.SimpleNamespace(randint=spins))
        if spins.calls > 200:
            break
    random.seed(seed)
    with _Profile("randint") as counts:
        result = orvanta.Orvanta_Simulator(*settings)
    state = random.getstate()
    random.seed(seed)
    assert result == oracle.simulator(*settings)
    assert state == random.getstate()
    # The first spins are drawn through the interpreter, the rest natively.
    assert 0 < counts["randint"] < spins.calls


class _Counted:
    """A draw function that counts its calls and draws from its own generator."""

    def __init__(self, draw):
        self.draw = draw
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1
        return self.draw(*args)


def _scripted_draws(seed, count=300_000):
    """randint(0, 36) answers drawn in advance, independent of any later patch of Random."""
    generator = random.Random(seed)
    numbers = iter([generator.randint(0, 36) for _ in range(count)])
    return lambda a, b: next(numbers)


def _stock_randint():
    return random.randint


REBINDINGS = {
    # the module's `random` rebound to another object
    "rebound random": lambda mp, orv, counted: mp.setattr(
        orv, "random", types.SimpleNamespace(randint=counted)
    ),
    # the standard module's randint replaced
    "patched module randint": lambda mp, orv, counted: mp.setattr(random, "randint", counted),
    # a method the draw goes through replaced on the instance
    "patched instance randrange": lambda mp, orv, counted: mp.setattr(
        _stock_randint().__self__, "randrange", lambda a, b: counted(a, b - 1)
    ),
    # ... or on the class
    "patched class randrange": lambda mp, orv, counted: mp.setattr(
        random.Random, "randrange", lambda self, a, b: counted(a, b - 1)
    ),
}


@pytest.mark.parametrize("rebinding", REBINDINGS, ids=list(REBINDINGS))
def test_replaced_draws_take_the_object_path(orvanta, monkeypatch, rebinding):
    settings = (1, 100, 10, 100)
    counted = _Counted(_scripted_draws(99))
    reference = _Counted(_scripted_draws(99))
    REBINDINGS[rebinding](monkeypatch, orvanta, counted)
    got = orvanta.Orvanta_Percentage(*settings, "player", True)
    want = oracle.percentage(
        *settings, "player", True, rng=types.SimpleNamespace(randint=reference)
    )
    assert got == want
    assert counted.calls == reference.calls > 10000


def test_subclass_generator_takes_the_object_path(orvanta, monkeypatch):
    calls = []

    class Tracked(random.Random):
        def getrandbits(self, k):
            calls.append(k)
            return super().getrandbits(k)

    generator, mirror = Tracked(5), Tracked(5)
    monkeypatch.setattr(random, "randint", generator.randint)
    got = [orvanta.Orvanta_Simulator(1, 100, 10, 100) for _ in range(50)]
    want = [oracle.simulator(1, 100, 10, 100, rng=mirror) for _ in range(50)]
    assert got == want
    assert len(calls) > 50


def test_patched_class_getrandbits_takes_the_object_path(orvanta, monkeypatch):
    calls = []
    original = random.Random.getrandbits

    def tracked(self, k):
        calls.append(k)
        return original(self, k)

    random.seed(6)
    monkeypatch.setattr(random.Random, "getrandbits", tracked)
    got = orvanta.Orvanta_Percentage(1, 100, 10, 100, "player", True)
    monkeypatch.undo()
    random.seed(6)
    assert got == oracle.percentage(1, 100, 10, 100, "player", True)
    assert len(calls) > 10000


def test_rebound_simulator_takes_the_object_path(orvanta, monkeypatch):
    own = orvanta.Orvanta_Simulator
    counted = _Counted(own)
    monkeypatch.setattr(orvanta, "Orvanta_Simulator", counted)
    random.seed(12)
    got = orvanta.Orvanta_Percentage(0.5, 20, 5, 20, "player", True)
    state = random.getstate()
    random.seed(12)
    assert got == oracle.percentage(0.5, 20, 5, 20, "player", True)
    assert state == random.getstate()
    assert counted.calls == 10000


def test_rebound_percentage_takes_the_object_path(orvanta, host, monkeypatch):
    host.tablepilot.script("get_base_units", [1, 2])
    scores = {1: 40.0, 2: 55.5}
    monkeypatch.setattr(orvanta, "Orvanta_Percentage", lambda base_unit, *rest: scores[base_unit])
    assert orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "p") == (2, 55.5)


class _TrackedFloat(float):
    calls = 0

    def __rmul__(self, other):
        _TrackedFloat.calls += 1
        return float(self) * other


class _TrackedInt(int):
    calls = 0

    def __rmul__(self, other):
        _TrackedInt.calls += 1
        return int(self) * other


@pytest.mark.parametrize("tracked", [_TrackedFloat(0.5), _TrackedInt(1)], ids=["float", "int"])
def test_number_subclasses_take_the_object_path(orvanta, tracked):
    type(tracked).calls = 0
    random.seed(13)
    got = [orvanta.Orvanta_Simulator(tracked, 100, 10, 50) for _ in range(5)]
    state = random.getstate()
    assert type(tracked).calls >= 5  # 8 * base_unit, on the object, at least once a session
    random.seed(13)
    assert got == [
        oracle.simulator(
            float(tracked) if isinstance(tracked, float) else int(tracked), 100, 10, 50
        )
        for _ in range(5)
    ]
    assert state == random.getstate()


def test_native_draws_leave_the_state_of_as_many_randint_calls(testing):
    for seed, count in ((1, 1), (2, 360), (3, 10000)):
        random.seed(seed)
        random.getrandbits(32 * seed)  # start somewhere inside a block
        start = random.getstate()
        testing.native_draws(count)
        native = random.getstate()
        random.setstate(start)
        for _ in range(count):
            random.randint(0, 36)
        assert native == random.getstate()


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_interrupt_leaves_the_generator_where_the_draws_stopped(orvanta, testing):
    # The native loop gives signal handlers their turn every few hundred microseconds, after
    # writing the generator back.
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    # Calls one after another until the alarm lands, as a busy machine may deliver it late.
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        random.seed(8)
        with pytest.raises(KeyboardInterrupt):
            signal.setitimer(signal.ITIMER_REAL, 0.005)
            for _ in range(20):
                orvanta.Orvanta_Percentage(0.01, 5000, 1000, 4999, "player", True)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    interrupted = random.getstate()
    random.seed(8)
    # A whole number of randint(0, 36) calls from the seed, as many as the spins played (none,
    # if the alarm came before the call began).
    _words, draws = testing.words_to(interrupted, 10**10)
    assert draws is not None


def test_draw_methods_replaced_before_the_import_are_not_taken_for_stock(tmp_path):
    # Replaced before the strategy module was imported, the draws are still the replacement's:
    # a wheel that always shows 0 loses every session.
    import os
    import subprocess
    import textwrap

    tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # the host doubles
    code = textwrap.dedent("""
        import random, sys
        import doubles
        sys.modules["Tablepilot"] = doubles.ScriptedTablepilot()
        sys.modules["Zavi_Viror"] = doubles.ScriptedZaviViror()
        random.Random._randbelow = lambda self, n: 0  # randint(0, 36) then always gives 0
        import Orvanta
        print(Orvanta.Orvanta_Percentage(1, 100, 10, 100, "u", True))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([tests_dir] + sys.path))
    result = subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0.0\n"


_PATH_REQUESTS = {
    "portable": {"sse2": False, "avx2": False, "pext": False},
    "sse2": {"sse2": True, "avx2": False, "pext": False},
    "pext": {"sse2": True, "avx2": False, "pext": True},
    "avx2": {"sse2": True, "avx2": True, "pext": False},
}


def test_requested_paths_are_the_ones_in_use(testing):
    # ORVANTA_SIMD narrows the forms of the draws' work to one of them, within the processor's.
    import os

    request = os.environ.get("ORVANTA_SIMD", "")
    detected = testing.simd_paths(detected=True)
    want = _PATH_REQUESTS.get(request, detected)
    assert testing.simd_paths() == {k: v and detected[k] for k, v in want.items()}


def _runnable_requests():
    if not testing_module.available():
        # Which paths the processor has only the test module knows: one case, skipped.
        return [pytest.param("unknown", marks=pytest.mark.skip(reason=testing_module.MISSING))]
    import _orvanta_testing

    detected = _orvanta_testing.simd_paths(detected=True)
    return [
        name
        for name, paths in _PATH_REQUESTS.items()
        if all(detected[k] or not v for k, v in paths.items()) and paths != detected
    ]


@pytest.mark.skipif(bool(os.environ.get("ORVANTA_SIMD")), reason="already a run on one forced path")
@pytest.mark.parametrize("request_name", _runnable_requests())
def test_every_path_the_processor_has_matches_the_oracle(request_name):
    # The native tests again with the draws' work forced to each other form this processor can
    # run (the processor's own is the run above): the same results and generator states.
    import subprocess

    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, ORVANTA_SIMD=request_name)
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-q",
            "-p",
            "no:cacheprovider",
            "-x",
            os.path.join(here, "test_native_simulation.py"),
            os.path.join(here, "test_native_threads.py"),
        ],
        cwd=os.path.dirname(os.path.dirname(here)),
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-2000:]
    assert " passed" in result.stdout
