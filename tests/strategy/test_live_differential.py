"""The native live session against the plain Python transcription in `oracle_live.py`.

Each case plays one session twice, natively and with the oracle, against host doubles whose
answers come from one generator seeded per case (windows open or not, results, chip
combinations, a table limit that moves now and then), so identical behaviour meets identical
answers. The two call logs must agree call by call, with the type and exact value of every
number handed to the host.
"""

import datetime as _datetime
import os
import random
import types

import pytest

import doubles
import oracle_live

CASES = 150
MAX_PAUSES = 20000  # a guard: a case that would never end fails the same way on both sides


class FixedDatetime(_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2026, 1, 9, 8, 0, 0)


class GuardedClock(doubles.RecordingClock):
    def sleep(self, seconds):
        if len(self.log.of("time.sleep")) >= MAX_PAUSES:
            raise RuntimeError("the session did not end")
        super().sleep(seconds)


def chips(rng, amount):
    return rng.choice([{amount: 1}, {amount: 1}, {amount: 1, 0.1: 0}, {2.5: 1, 0.5: 2}, {}])


def scripted_host(seed):
    """Host doubles answering from a generator seeded with `seed`, and the namespace around
    them; every answer depends only on the calls made before it."""
    rng = random.Random(seed)
    log = doubles.CallLog()
    tp = doubles.ScriptedTablepilot(log)
    rnd = doubles.ScriptedRandom(log)
    limit = rng.choice([5, 20, 100, 1000])
    tp.script("is_light", *[True] * rng.randint(0, 3), then=False)
    tp.script("max_bets", lambda c, t: [0.1, 500, 1, limit if rng.random() > 0.03 else 2 * limit])
    tp.script("can_I_bet", lambda c, t: rng.random() < 0.8)
    tp.script("bet_time_closed", lambda c, t: rng.random() < 0.8)
    tp.script("result_check", lambda c, t, n: rng.randint(0, 36))
    tp.script("find_best_combination", lambda c, t, cur, amount, v: chips(rng, amount))
    tp.script("format_time", lambda seconds: f"{seconds} s")
    rnd.script("choice", lambda layouts: layouts[rng.randrange(len(layouts))])
    return types.SimpleNamespace(
        Tablepilot=tp,
        Zavi_Viror=doubles.ScriptedZaviViror(log),
        random=rnd,
        time=GuardedClock(log),
        datetime=FixedDatetime,
        os=os,
        log=log,
    )


def settings(seed):
    rng = random.Random(-seed)
    multipliers = [rng.choice([1, 2, 2, 3, 4]) for _ in range(9)]
    if rng.random() < 0.2:
        multipliers[rng.randrange(9)] = rng.choice([1.5, 2.25, True])
    arguments = dict(
        casino="Casino",
        table="Table",
        currency="EUR",
        base_unit=rng.choice([1, 2, 7, 0.1, 0.2, 0.5, 2.5, 0.05, 0.3]),
        initial_balance=rng.choice([100, 1000, 250.5, 99.99]),
        goal=rng.choice([0.5, 1, 5, 20]),
        max_loss=rng.choice([5, 10, 50, 200, 1000]),
        number=multipliers,
        to_addr="player@mail.example",
        version="v2",
        liveStats=rng.choice([True, False, 1, 0, "", "yes"]),
    )
    if rng.random() < 0.15:  # stakes that a loss rounds to zero, or multipliers refused
        multipliers[rng.randrange(9)] = rng.choice([0.001, 0.01, 0.05, 0, -1])
    return arguments


def typed(value):
    """A value with the type of every number in it, for an exact comparison."""
    if isinstance(value, (list, tuple)):
        return type(value).__name__, [typed(v) for v in value]
    if isinstance(value, dict):
        return "dict", [(typed(k), typed(v)) for k, v in value.items()]
    return type(value).__name__, repr(value)


def play(run, seed):
    host = scripted_host(seed)
    try:
        outcome = ("returned", run(host, settings(seed)))
    except Exception as exc:  # any: both sides must fail alike
        outcome = ("raised", type(exc).__name__, str(exc))
    return outcome, [(c.name, typed(c.args), typed(c.kwargs)) for c in host.log]


def native(monkeypatch, orvanta):
    def run(host, arguments):
        for name in ("Tablepilot", "Zavi_Viror", "random", "time", "datetime", "os"):
            monkeypatch.setattr(orvanta, name, getattr(host, name))
        return orvanta.Orvanta_Strategy(**arguments)

    return run


def oracle(host, arguments):
    return oracle_live.live_session(host, **arguments)


@pytest.mark.parametrize("block", range(5))
def test_sessions_match_the_oracle_call_for_call(monkeypatch, orvanta, block):
    monkeypatch.delenv("ORVANTA_SUPPORT_EMAIL", raising=False)
    run = native(monkeypatch, orvanta)
    settled = 0
    for seed in range(block * CASES // 5, (block + 1) * CASES // 5):
        expected = play(oracle, seed)
        assert play(run, seed) == expected, f"case {seed}: {settings(seed)}"
        refused = expected[0][:2] == ("raised", "ValueError") and expected[0][2].startswith(
            "progression multiplier for level"
        )
        assert expected[0] == ("returned", None) or refused, f"case {seed}: {expected[0]}"
        settled += sum(1 for name, _, _ in expected[1] if name == "Tablepilot.result_check")
    assert settled > 100  # the cases play real sessions, not only empty ones
