"""exact_odds under the live rules against seeded live sessions of `Orvanta_Strategy`.

The host is a lean double: every pass the table takes bets and settles the round, winning
numbers come from a seeded generator, chips are one chip of the amount, and the clock does
not wait. The session's own book-keeping decides the outcome, as it does at a real table.
"""

import math
import random

import pytest

import orvanta_lab


class FastTable:
    """The host calls a live session makes, answered at once."""

    def __init__(self, seed, table_limit):
        self.wheel = random.Random(seed)
        self.limit = table_limit
        self.record = None
        self.spins = 0

    def max_bets(self, casino, table):
        return [0.1, 1, 1, self.limit]

    def result_check(self, casino, table, n):
        self.spins += 1
        return self.wheel.randint(0, 36)

    def find_best_combination(self, casino, table, currency, amount, version):
        return {amount: 1}

    def save_data(self, record):
        self.record = record

    def format_time(self, seconds):
        return seconds

    def can_I_bet(self, casino, table):  # the host's name
        return True

    def bet_time_closed(self, casino, table):
        return True

    def is_light(self, casino, table):
        return False

    def __getattr__(self, name):  # the clicks, the report, the mail: nothing to answer
        return lambda *args, **kwargs: None


class InstantClock:
    def time(self):
        return 0.0

    def sleep(self, seconds):
        pass


def live_sessions(orvanta, monkeypatch, args, multipliers, table_limit, count):
    """Final balances, spins and goals reached of `count` live sessions; the layouts come
    from the shared generator, seeded once."""
    monkeypatch.setattr(orvanta, "time", InstantClock())
    random.seed(99)
    finals, spins, won = [], [], 0
    huge = 10**9 if table_limit is None else table_limit
    for seed in range(count):
        table = FastTable(seed, huge)
        monkeypatch.setattr(orvanta, "Tablepilot", table)
        orvanta.Orvanta_Strategy(
            "Casino", "Table", "EUR", *args, list(multipliers), "player@mail.example", "v1", False
        )
        finals.append(table.record[6])
        spins.append(table.spins)
        won += table.record[7] == "Won"
    return finals, spins, won


# settings, multipliers, table limit (None: none), sessions
LIVE = [
    pytest.param((1, 100, 10, 100), [2] * 9, 10, 3000, id="doubling-limit-binds-at-64"),
    pytest.param(
        (1, 100, 10, 100), [3, 1.5, 2, 2.5, 2, 2, 2, 2, 2], None, 3000, id="mixed-no-limit"
    ),
    pytest.param((1, 100, 10, 100), [3, 1.5, 2, 2.5, 2, 2, 2, 2, 2], 15, 3000, id="mixed-limit"),
    pytest.param(
        (0.2, 80, 4, 60), [2.25, 2.25, 1.75, 3, 2, 2, 2, 2, 2], None, 2000, id="float-multipliers"
    ),
    pytest.param((0.5, 50, 5, 45), [1, 1, 2, 2, 1.5, 2, 2, 2, 2], 5, 2000, id="flat-start-limit"),
]


@pytest.mark.parametrize("args, multipliers, table_limit, count", LIVE)
def test_live_rules_agree_with_live_sessions(
    orvanta, monkeypatch, args, multipliers, table_limit, count
):
    exact = orvanta_lab.exact_odds(*args, multipliers=multipliers, table_limit=table_limit)
    assert exact.method == "exact" and exact.rules == "live"
    finals, spins, won = live_sessions(orvanta, monkeypatch, args, multipliers, table_limit, count)
    p = exact.probability
    assert abs(won / count - p) <= 4 * math.sqrt(p * (1 - p) / count)
    mean = exact.expected_final_balance
    variance = sum(q * (b - mean) ** 2 for b, q in exact.final_balance_distribution)
    assert abs(sum(finals) / count - mean) <= 4 * math.sqrt(variance / count)
    mean_spins = sum(spins) / count
    spread = math.sqrt(sum((s - mean_spins) ** 2 for s in spins) / (count - 1))
    assert abs(mean_spins - exact.expected_spins) <= 4 * spread / math.sqrt(count)
    # Every final balance a session reached is one the chain gives a chance.
    reachable = {round(b * 100) for b, _ in exact.final_balance_distribution}
    assert {round(b * 100) for b in finals} <= reachable


def test_a_binding_table_limit_lowers_the_odds():
    free = orvanta_lab.exact_odds(1, 100, 10, 100, multipliers=[2] * 9)
    capped = orvanta_lab.exact_odds(1, 100, 10, 100, multipliers=[2] * 9, table_limit=10)
    assert capped.probability < free.probability
    # Quarter stakes of 2, 4 and 8 play; 16 (a stake of 64) does not, so no final balance
    # comes from a loss at 64.
    assert orvanta_lab.exact_odds(
        1, 100, 10, 100, multipliers=[2] * 9, table_limit=16
    ) == orvanta_lab.exact_odds(1, 100, 10, 100, multipliers=[2] * 9, table_limit=16.5)
    assert capped == orvanta_lab.exact_odds(1, 100, 10, 100, multipliers=[2] * 9, table_limit=15.99)


@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.3, 200, 20, 120), (0.1, 500, 50, 250)])
def test_doubling_without_a_limit_is_the_simulators_chain(args):
    sim = orvanta_lab.exact_odds(*args)
    for live in (
        orvanta_lab.exact_odds(*args, multipliers=[2] * 9),
        orvanta_lab.exact_odds(*args, multipliers=[2.0] * 9),
        orvanta_lab.exact_odds(*args, table_limit=10**6),
    ):
        assert live.rules == "live"
        assert live.probability == sim.probability
        assert live.final_balance_distribution == sim.final_balance_distribution
        assert (live.expected_spins, live.states) == (sim.expected_spins, sim.states)


def test_a_loss_whose_stake_rounds_to_zero_ends_the_session():
    # 0.08, then 0.125 * 0.08 = 0.01, then round(0.1 * 0.01, 2) = 0.0. A hit at 0.01 gains
    # nothing (9.92 - 0.01 + 0.01125 rounds to 9.92), so after a first loss the session
    # repeats at 9.92 until its next loss, which ends it at 9.91. Three spins: a loss, a hit
    # that gains nothing and a loss, or a hit to 10.01 and two losses (ending at 9.92).
    r = orvanta_lab.exact_odds(
        0.01, 10, 1, 5, multipliers=[0.125, 0.1, 2, 2, 2, 2, 2, 2, 2], length_horizon=4
    )
    win, loss = 32 / 37, 5 / 37
    assert dict(r.final_balance_distribution)[9.91] == pytest.approx(loss)
    lengths = dict(r.session_length_distribution)
    assert lengths[2] == pytest.approx(loss * loss)
    assert lengths[3] == pytest.approx(2 * loss * win * loss)
