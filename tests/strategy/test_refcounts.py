"""Reference counts and memory of the strategy module's functions: many calls with good and
bad arguments, failure paths included, leave nothing behind (see leakcheck.py).

Marked `refcount`: the debug-interpreter leg (scripts/debug_python.sh) runs just these, and
there the interpreter's total reference count is checked as well."""

import contextlib
import itertools
import json
import types
from decimal import Decimal

import pytest

import doubles
from leakcheck import RSS_REASON, Sink, assert_steady, raising, resident_bytes

pytestmark = pytest.mark.refcount


class NullLog(doubles.CallLog):
    """A call log that keeps nothing: thousands of calls must not grow it."""

    def append(self, call):
        pass


class Jammed(Exception):
    pass


def jammed(*_args):
    raise Jammed("from below")


def fresh(text, kind=float):
    """A number object of its own (not a cached small int), so its reference count is ours."""
    return kind(text)


@pytest.mark.skipif(RSS_REASON is not None, reason=str(RSS_REASON))
def test_resident_memory_is_measured():
    # Pages of a new anonymous mapping, not memory the allocator may have kept resident from
    # earlier tests: each page touched is one more resident page.
    import mmap

    with mmap.mmap(-1, 32 << 20) as block:
        before = resident_bytes()
        for page in range(0, len(block), 4096):
            block[page] = 1
        assert resident_bytes() - before >= 16 << 20


@pytest.fixture
def env(orvanta, monkeypatch, tmp_path):
    """Arguments of the calls, and host doubles that keep no log, bound in the module."""
    tp = doubles.ScriptedTablepilot(NullLog())
    zavi = doubles.ScriptedZaviViror(NullLog())
    rng = doubles.ScriptedRandom(NullLog())
    rng.script("choice", lambda layouts: layouts[0])  # dozens 1 and 2, corners 25 and 31
    monkeypatch.setattr(orvanta, "Tablepilot", tp)
    monkeypatch.setattr(orvanta, "Zavi_Viror", zavi)
    monkeypatch.setattr(orvanta, "time", doubles.RecordingClock(NullLog()))
    monkeypatch.setenv("APPDATA", str(tmp_path))
    files = {name: tmp_path / f"{name}.txt" for name in ("good", "empty", "malformed")}
    files["good"].write_text(json.dumps({f"ORV_prog_{k}": str(k + 1) for k in range(1, 10)}))
    files["empty"].write_text("")
    files["malformed"].write_text("{not json")
    paths = {name: str(path) for name, path in files.items()}
    paths["missing"] = str(tmp_path / "missing.txt")
    form = tmp_path / "Halvane_Roulette" / "form_data.txt"
    form.parent.mkdir()
    return types.SimpleNamespace(
        o=orvanta,
        tp=tp,
        zavi=zavi,
        rng=rng,
        monkeypatch=monkeypatch,
        paths=paths,
        form=form,
        data={"ORV_prog_3": "4", "other": []},
        money=[fresh("1.0"), fresh("100.0"), fresh("1.0"), fresh("8.0")],  # one-spin sessions
        long=[fresh("1.0"), fresh("1000.0"), fresh("50.0"), fresh("200.0")],
        ints=[fresh("1000", int), fresh("100000", int), fresh("10000", int), fresh("100000", int)],
        decimals=[Decimal("1"), Decimal("100"), Decimal("1"), Decimal("8")],
        user=object(),
        host_args=["Casino", "Table 7", "EUR"],
    )


def settings_cases(e):
    o, p = e.o, e.paths

    class BrokenForm(dict):
        def get(self, key):
            raise KeyError(key)

    broken = BrokenForm()
    watched = [*p.values(), e.data, broken]
    return [
        ("read-form", lambda: o.read_data_from_file(p["good"]), watched, 500),
        ("read-empty", lambda: o.read_data_from_file(file_path=p["empty"]), watched, 500),
        (
            "read-malformed",
            raising(ValueError, o.read_data_from_file, p["malformed"]),
            watched,
            500,
        ),
        (
            "read-missing",
            raising(FileNotFoundError, o.read_data_from_file, p["missing"]),
            watched,
            500,
        ),
        ("process", lambda: o.process_data(e.data), watched, 3000),
        ("process-no-get", raising(AttributeError, o.process_data, p["good"]), watched, 3000),
        ("process-get-raises", raising(KeyError, o.process_data, broken), watched, 3000),
        (
            "process-two-arguments",
            raising(TypeError, o.process_data, e.data, e.data),
            watched,
            3000,
        ),
        (
            "process-surrogate-keyword",
            raising(TypeError, o.process_data, **{"\udc80": e.data}),
            watched,
            3000,
        ),
    ]


def simulation_cases(e):
    o = e.o
    watched = [*e.money, *e.long, *e.ints, *e.decimals, e.user]
    wheel = types.SimpleNamespace(randint=lambda a, b: 5)

    def with_random(rng, call):
        def run():
            with pytest.MonkeyPatch.context() as mp:
                mp.setattr(o, "random", rng)
                call()

        return run

    def with_simulator(simulator, call):
        def run():
            with pytest.MonkeyPatch.context() as mp:
                mp.setattr(o, "Orvanta_Simulator", simulator)
                call()

        return run

    def printing(call):
        def run():
            with contextlib.redirect_stdout(Sink()):
                call()

        return run

    class BadTruth:
        def __bool__(self):
            raise Jammed("no truth")

    bad_truth = BadTruth()
    watched.append(bad_truth)
    return [
        ("simulator-floats", lambda: o.Orvanta_Simulator(*e.long), watched, 1000),
        ("simulator-ints", lambda: o.Orvanta_Simulator(*e.ints), watched, 1000),
        (
            "simulator-keywords",
            lambda: o.Orvanta_Simulator(
                e.money[0], e.money[1], max_loss=e.money[3], goal=e.money[2]
            ),
            watched,
            1000,
        ),
        ("simulator-decimals", lambda: o.Orvanta_Simulator(*e.decimals), watched, 1000),
        (
            "simulator-own-wheel",
            with_random(wheel, lambda: o.Orvanta_Simulator(*e.money)),
            watched,
            1000,
        ),
        (
            "simulator-wheel-raises",
            with_random(
                types.SimpleNamespace(randint=jammed),
                raising(Jammed, o.Orvanta_Simulator, *e.money),
            ),
            watched,
            1000,
        ),
        (
            "simulator-str",
            raising(TypeError, o.Orvanta_Simulator, "1", *e.money[1:]),
            watched,
            1000,
        ),
        (
            "simulator-zero-stake",
            raising(ValueError, o.Orvanta_Simulator, 0.0, *e.money[1:]),
            watched,
            1000,
        ),
        (
            "simulator-twice",
            raising(TypeError, o.Orvanta_Simulator, *e.money, goal=1),
            watched,
            1000,
        ),
        ("percentage", lambda: o.Orvanta_Percentage(*e.money, e.user, True), watched, 100),
        (
            "percentage-printing",
            printing(lambda: o.Orvanta_Percentage(*e.money, e.user, 0)),
            watched,
            100,
        ),
        (
            "percentage-own-simulator",
            with_simulator(
                lambda *a: "yes", lambda: o.Orvanta_Percentage(*e.decimals, e.user, True)
            ),
            watched,
            30,
        ),
        (
            "percentage-session-raises",
            with_simulator(jammed, raising(Jammed, o.Orvanta_Percentage, *e.money, e.user, True)),
            watched,
            1000,
        ),
        (
            "percentage-truth-raises",
            raising(Jammed, o.Orvanta_Percentage, *e.money, e.user, bad_truth),
            watched,
            1000,
        ),
        (
            "percentage-zero-stake",
            raising(ValueError, o.Orvanta_Percentage, 0.0, *e.money[1:], e.user, True),
            watched,
            1000,
        ),
    ]


def optimal_cases(e):
    o, tp = e.o, e.tp
    candidates = [fresh("1.0"), fresh("2.0"), fresh("1000.0")]  # only the first is eligible
    settings = e.money[1:]
    watched = [*candidates, *settings, *e.host_args, e.user]

    def answering(units, call):
        def run():
            tp.script("get_base_units", units)
            with contextlib.redirect_stdout(Sink()):
                call()

        return run

    best = lambda: o.Orvanta_Optimal_Base_Unit(*e.host_args, *settings, e.user)  # noqa: E731
    return [
        ("optimal", answering(candidates, best), watched, 100),
        ("optimal-none-eligible", answering(candidates[2:], best), watched, 2000),
        ("optimal-no-candidates", answering([], raising(ValueError, best)), watched, 2000),
        ("optimal-host-raises", answering(jammed, raising(Jammed, best)), watched, 2000),
        (
            "optimal-not-indexable",
            answering({1000.0: 1}.keys(), raising(TypeError, best)),
            watched,
            2000,
        ),
    ]


def live_cases(e):
    o, tp = e.o, e.tp
    tp.script("is_light", False)
    tp.script("max_bets", [0.5, 50, 1, 100])
    tp.script("can_I_bet", True)
    tp.script("bet_time_closed", True)
    tp.script("find_best_combination", lambda c, t, cur, amount, v: {amount: 1})
    tp.script("format_time", lambda seconds: "0 s")
    results = itertools.cycle([0, 5])  # a loss, then the win that ends the session
    tp.script("result_check", lambda casino, table, n: next(results))
    multipliers = [2] * 9
    base, balance, goal, max_loss = fresh("1.0"), fresh("100.0"), fresh("1.0"), fresh("100.0")
    watched = [*e.host_args, base, balance, goal, max_loss, multipliers, e.user]
    form_text = json.dumps({"ORV_prog_1": "3"})

    def session(number=multipliers, base_unit=base, stats=True):
        def play():
            e.zavi.windows.clear()  # the double keeps every window it opened
            o.Orvanta_Strategy(
                *e.host_args,
                base_unit,
                balance,
                goal,
                max_loss,
                number,
                "player@mail.example",
                e.user,
                stats,
            )

        return play

    def from_form():
        e.form.write_text(form_text)
        session(number=0, stats=False)()

    def failing_save():
        tp.script("save_data", OSError("disk full"))
        try:
            raising(OSError, session())()
        finally:
            tp.script("save_data", None)

    e.monkeypatch.setattr(o, "random", e.rng)
    return [
        ("session", session(), watched, 300),
        ("session-from-form", from_form, watched, 300),
        ("session-save-fails", failing_save, watched, 300),
        ("session-zero-stake", raising(ValueError, session(base_unit=0.0)), watched, 2000),
        (
            "session-ten-arguments",
            raising(TypeError, o.Orvanta_Strategy, *range(10)),
            watched,
            2000,
        ),
    ]


CASES = {
    "settings": settings_cases,
    "simulation": simulation_cases,
    "optimal": optimal_cases,
    "live": live_cases,
}


@pytest.mark.parametrize("area", CASES)
def test_many_calls_leave_nothing_behind(env, area):
    for label, call, watched, calls in CASES[area](env):
        try:
            assert_steady(call, watched, calls=calls)
        except AssertionError as error:
            raise AssertionError(f"{label}: {error}") from error
