"""Failures at every call of a live session.

Each scripted session is first played through once as the reference. Then, for every n, it is
played again with the n-th call through the doubles raising (host functions, the live graph,
the clock, the date, the draws, the `os` calls and file operations of the form data file):
the exception must reach the caller as the same object with the session's traceback entry,
nothing may be saved or mailed after it, the form data file must still hold the form when the
failure came before the call that empties it and be empty after (nothing left beside it), the
arguments' reference counts must be as before, and a normal session played right after must
make exactly the reference's calls.
"""

import builtins
import json
import re
import sys
import traceback
from collections.abc import Callable
from dataclasses import dataclass

import pytest

import doubles

TP = "Tablepilot."
# The clean-up of the form data file: the form put back (over the empty file made for it).
CLEAN_UP = {
    "file.close",
    "os.link",
    "os.remove",
    "os.stat",
    "os.replace",
    "os.path.join",
    "open",
    "file.read",
}
HELPER_TOKEN = re.compile(r"(\.form_data\.txt\.)[0-9]+-[0-9a-f]+(\.)")


def without_tokens(log):
    """The calls logged, with the token that makes each helper file's name unique taken out."""

    def plain(value):
        return HELPER_TOKEN.sub(r"\1*\2", value) if isinstance(value, str) else value

    return [(call.name, tuple(plain(a) for a in call.args), call.kwargs) for call in log]


FORM = json.dumps({"ORV_prog_1": "2", "ORV_prog_2": "", "ORV_prog_4": "3"}).encode()


class Fault(Exception):
    """The injected failure (not an OSError: reading the form tolerates those by design)."""


class Flag:
    """A liveStats value of its own, so that its reference count can be watched."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


def one_chip(casino, table, currency, amount, version):
    return {amount: 1}


def two_chips(casino, table, currency, amount, version):
    return {amount: 1, 0.1: 0}  # the second chip is selected but never clicked


def won_from_the_form(tp, zavi, rng):
    tp.script("is_light", True, True, then=False)
    tp.script("max_bets", [0.5, 50, 1, 100])
    tp.script("can_I_bet", True)
    tp.script("bet_time_closed", True)
    tp.script("result_check", 0, 0, then=1)  # two losses, repeats back to the mark, then wins
    tp.script("find_best_combination", one_chip)
    tp.script("format_time", lambda seconds: f"{seconds} s")


def lost_at_the_loss_limit(tp, zavi, rng):
    tp.script("is_light", False)
    tp.script("max_bets", [0.5, 50, 1, 100])
    tp.script("can_I_bet", True)
    tp.script("bet_time_closed", True)
    tp.script("result_check", 0)
    tp.script("find_best_combination", two_chips)


def idle_passes_then_the_table_limit(tp, zavi, rng):
    tp.script("is_light", False)
    tp.script("max_bets", [0.5, 50, 1, 10])
    tp.script("can_I_bet", False, True, True, True, False, then=True)
    tp.script("bet_time_closed", True, False, then=True)
    tp.script("result_check", 0)
    tp.script("find_best_combination", one_chip)


@dataclass(frozen=True)
class Scenario:
    name: str
    script: Callable
    number: Callable  # a fresh `number` argument
    live_stats: bool
    goal: float = 3.0
    max_loss: float = 100.0

    def arguments(self):
        """Fresh argument objects, none of them shared or immortal, so that their reference
        counts tell whether a failing session kept a reference."""
        return dict(
            casino="".join(["Casino ", self.name]),
            table="".join(["Table ", "7"]),
            currency="".join(["E", "UR"]),
            base_unit=float("1"),
            initial_balance=float("100"),
            goal=float(repr(self.goal)),
            max_loss=float(repr(self.max_loss)),
            number=self.number(),
            to_addr="".join(["player", "@mail.example"]),
            version="".join(["v", "3"]),
            liveStats=Flag(self.live_stats),
        )

    @property
    def reads_the_form(self):
        return self.number() == 0


SCENARIOS = [
    Scenario("won from the form", won_from_the_form, lambda: float("0"), True),
    Scenario(
        "lost at the loss limit",
        lost_at_the_loss_limit,
        lambda: [float("3")] * 9,
        False,
        max_loss=40.0,
    ),
    Scenario(
        "idle passes then the table limit",
        idle_passes_then_the_table_limit,
        lambda: tuple([float("2")] * 9),
        True,
        max_loss=1000.0,
    ),
]


@pytest.fixture
def table(orvanta, monkeypatch, tmp_path):
    """Plays a scenario against fresh doubles that log into the log given."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    monkeypatch.delenv("ORVANTA_SUPPORT_EMAIL", raising=False)
    form_path = tmp_path / "Halvane_Roulette" / "form_data.txt"
    form_path.parent.mkdir()
    real_open = builtins.open
    bound = ("Tablepilot", "Zavi_Viror", "random", "time", "datetime", "os")
    for name in bound:  # put back at the end; in between the doubles are bound directly, so
        monkeypatch.setattr(orvanta, name, getattr(orvanta, name))  # none outlives its session

    def play(scenario, log, arguments):
        form_path.write_bytes(FORM)  # read and emptied only when `number` is 0
        tp = doubles.ScriptedTablepilot(log)
        zavi = doubles.ScriptedZaviViror(log)
        rng = doubles.ScriptedRandom(log)
        rng.script("choice", lambda layouts: layouts[0])
        scenario.script(tp, zavi, rng)
        for name, double in zip(
            bound,
            [
                tp,
                zavi,
                rng,
                doubles.RecordingClock(log),
                doubles.RecordingDatetime(log),
                doubles.RecordingOs(log),
            ],
            strict=True,
        ):
            setattr(orvanta, name, double)
        builtins.open = doubles.recording_open(log, form_path, real_open)
        try:
            return orvanta.Orvanta_Strategy(**arguments)
        finally:
            builtins.open = real_open

    def form_state():
        """The form data file's content (None when absent) and what else its folder holds."""
        beside = sorted(p.name for p in form_path.parent.iterdir() if p != form_path)
        return form_path.read_bytes() if form_path.exists() else None, beside

    return play, form_state


class WatchingLog(doubles.CallLog):
    """Notes the form data file's content as each call begins."""

    def __init__(self, form_state):
        super().__init__()
        self.form_state = form_state
        self.states = []

    def append(self, call):
        self.states.append(self.form_state()[0])
        super().append(call)


def reference(play, form_state, scenario):
    log = WatchingLog(form_state)
    assert play(scenario, log, scenario.arguments()) is None
    return log


def fail_once(play, scenario, arguments, n, error):
    """Plays the scenario with its n-th call raising `error`; gives whether the caller caught
    that very object, the traceback entries and the names of the calls made."""
    log = doubles.FailingLog(n, error)
    try:
        play(scenario, log, arguments)
        caught = None
    except BaseException as exc:  # KeyboardInterrupt included
        caught = exc
    entries = [] if caught is None else [f.name for f in traceback.extract_tb(caught.__traceback__)]
    names = log.names()
    del log
    if caught is not None:
        caught.__traceback__ = None  # its frames hold the arguments
    caught_same = caught is error
    del caught
    return caught_same, entries, names


def check_every_failure(play, form_state, scenario, errors_at):
    """Fails the scenario at each of its calls with each error that `errors_at` gives for the
    call's name, checking each time what the module docstring lists; gives the points run."""
    ref = reference(play, form_state, scenario)
    expected = ref.names()
    # The form counts as used once the file moved aside is removed; up to then a failure puts
    # it back.
    used_at = next((i for i, call in enumerate(ref, start=1) if call.name == "os.remove"), len(ref))
    points = 0
    for n, name in enumerate(expected, start=1):
        for error in errors_at(name):
            where = f"{scenario.name}: call {n} ({name}) raising {error!r}"
            arguments = scenario.arguments()
            counts = [sys.getrefcount(value) for value in arguments.values()]
            caught_same, entries, names = fail_once(play, scenario, arguments, n, error)
            assert caught_same, where
            assert "Orvanta.Orvanta_Strategy" in entries, where
            assert names[:n] == expected[:n], where
            # Nothing is saved, mailed or shown after the failing call: only the clean-up of
            # the form data file (closing it, putting it back in place) may follow.
            assert set(names[n:]) <= CLEAN_UP, f"{where}: {names[n:]}"
            # The form is back in place up to the call that uses it, then the file is empty.
            assert form_state() == (FORM if n <= used_at else b"", []), where
            follow_up = doubles.CallLog()
            assert play(scenario, follow_up, scenario.arguments()) is None, where
            assert without_tokens(follow_up) == without_tokens(ref), where
            # The failed session's doubles (and their log) are gone now that the follow-up
            # rebound the module's names: nothing else may hold its arguments.
            assert counts == [sys.getrefcount(value) for value in arguments.values()], (
                f"{where}: reference counts of the arguments changed"
            )
            points += 1
    return ref, points


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda s: s.name)
def test_a_failure_at_any_call_reaches_the_caller_and_leaves_nothing_behind(table, scenario):
    play, form_state = table
    ref, points = check_every_failure(play, form_state, scenario, lambda name: [Fault(name)])
    assert points == len(ref) > 50
    if scenario.reads_the_form:
        # The form is consumed once, and stays consumed: in place up to the moment it is moved
        # aside, then absent for a moment, then an empty file.
        emptied = ref.states.index(b"")
        taken = ref.states.index(None)
        assert set(ref.states[:taken]) == {FORM} and set(ref.states[taken:emptied]) == {None}
        assert set(ref.states[emptied:]) == {b""}


def test_the_scenarios_reach_every_call_a_session_makes(table):
    play, form_state = table
    reached = set()
    for scenario in SCENARIOS:
        reached |= set(reference(play, form_state, scenario).names())
    host = {TP + name for name in doubles.TABLEPILOT_FUNCTIONS if name != "get_base_units"}
    graph = {"Zavi_Viror.LiveGraph"} | {"graph." + name for name in doubles.LIVE_GRAPH_METHODS}
    standard = {
        "time.time",
        "time.sleep",
        "datetime.now",
        "random.choice",
        "os.getenv",
        "os.path.join",
        "os.makedirs",
        "os.stat",
        "open",
        "file.read",
        "file.close",
    }
    assert host | graph | standard <= reached


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda s: s.name)
def test_a_keyboard_interrupt_at_any_pause_ends_the_session_cleanly(table, scenario):
    play, form_state = table
    ref, points = check_every_failure(
        play,
        form_state,
        scenario,
        lambda name: [KeyboardInterrupt()] if name == "time.sleep" else [],
    )
    assert points == ref.names().count("time.sleep") > 0


@pytest.mark.parametrize("rebind_at", [1, 2, 3, 4])
def test_random_rebound_by_the_host_mid_session_is_used_from_then_on(
    orvanta, host, monkeypatch, rebind_at
):
    first, second = doubles.ScriptedRandom(), doubles.ScriptedRandom()
    first.script("choice", lambda layouts: layouts[0])  # dozens 1 and 2
    second.script("choice", lambda layouts: layouts[8])  # dozens 2 and 3; 1 is in a corner
    monkeypatch.setattr(orvanta, "random", first)
    monkeypatch.setattr(orvanta, "time", doubles.RecordingClock(host.log))
    results = []

    def result_check(casino, table, n):
        results.append(n)
        if len(results) == rebind_at:
            monkeypatch.setattr(orvanta, "random", second)
        return 1  # covered by both layouts: every round wins and the next one draws anew

    tp = host.tablepilot
    for name, answer in [
        ("is_light", False),
        ("max_bets", [0, 0, 0, 100]),
        ("can_I_bet", True),
        ("bet_time_closed", True),
        ("result_check", result_check),
        ("find_best_combination", one_chip),
    ]:
        tp.script(name, answer)
    orvanta.Orvanta_Strategy("Casino", "Table", "EUR", 1, 100, 5, 100, [2] * 9, "to", "v", False)
    assert len(first.log.of("random.choice")) == rebind_at
    assert len(second.log.of("random.choice")) == 5 - rebind_at
    dozens = [c.args[2] for c in host.log.of(TP + "click_on_twelve")]
    assert dozens == [1, 2] * rebind_at + [2, 3] * (5 - rebind_at)
