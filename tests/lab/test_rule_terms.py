"""The session's rules as the tool explains them against live sessions of `Orvanta_Strategy`
that lose every spin: which test ends a run of losses, after how many losses, at which
balance, and the stakes by level."""

import itertools

import pytest

from orvanta_lab import _report, _rule_terms


class LosingTable:
    """A host whose wheel always shows 0 (every layout loses), answered at once."""

    def __init__(self, table_limit):
        self.limit = table_limit
        self.record = None
        self.lists = []

    def max_bets(self, casino, table):
        return [0.1, 1, 1, self.limit]

    def result_check(self, casino, table, n):
        return 0

    def find_best_combination(self, casino, table, currency, amount, version):
        return {amount: 1}

    def save_balance(self, values):
        self.lists.append(list(values))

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


def losing_session(orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit):
    """The outcome, the final balance and the stakes of a live session that loses every spin."""
    table = LosingTable(limit)
    monkeypatch.setattr(orvanta, "time", InstantClock())
    monkeypatch.setattr(orvanta, "Tablepilot", table)
    orvanta.Orvanta_Strategy(
        "Casino", "Table", "EUR", base_unit, balance, goal, loss, list(multipliers),
        "player@mail.example", "v1", False,
    )  # fmt: skip
    balances = table.lists[1]
    stakes = [before - after for before, after in itertools.pairwise(balances)]
    return table.record[7], table.record[6], stakes


# The module's outcome for the test that ends the run (a run that ends before its first spin
# leaves the balance where it started, which the module calls a tie).
OUTCOMES = {"loss limit": "Lost", "table limit": "Table Limit", "zero stake": "Tied"}


@pytest.mark.parametrize(
    ("base_unit", "balance", "goal", "loss", "multipliers", "limit", "end", "losses"),
    [
        # 256 after 252 is staked: neither the loss limit nor the table limit allows it, and
        # the loss limit is tested first.
        (1, 500, 50, 300, [2] * 9, 50, "loss limit", 5),
        (1, 500, 50, 300, [2] * 9, 10, "table limit", 3),
        (1, 500, 50, 300, [2] * 9, 16, "table limit", 4),  # 64 / 4 = 16 is within, 128 not
        (5, 100, 10, 30, [2] * 9, 100, "loss limit", 0),  # the first stake of 40 does not fit
        (0.01, 10, 1, 5, [0.1] * 9, 100, "zero stake", 2),  # 0.08, 0.01, then 0.0
        (1, 100, 10, 100, [1] * 9, 100, "loss limit", 12),  # a fixed stake of 8
        # Past level 9 the ninth multiplier applies again.
        (0.1, 5000, 50, 4999, [2, 2, 2, 2, 2, 2, 2, 2, 3], 10**6, "loss limit", 11),
        (0.015, 50, 5, 20, [3] * 9, 2, "table limit", 4),  # 0.12, 0.36, 1.08, 3.24, 9.72
        (0.5, 200.5, 10, 150.25, [2.5] * 9, 100, "loss limit", 4),  # 4, 10, 25, 62.5, 156.25
    ],
)
def test_the_losing_run_the_tool_explains_is_the_modules(
    orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit, end, losses
):
    s = dict(
        initial_balance=balance, goal=goal, max_loss=loss, multipliers=multipliers,
        table_limit=limit,
    )  # fmt: skip
    rules = _rule_terms.live_rule_terms(base_unit, s)
    run = rules["losing_run"]
    outcome, final, stakes = losing_session(
        orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit
    )
    assert (run["end"], run["losses"]) == (end, losses)
    assert outcome == (OUTCOMES[end] if losses else "Tied")
    assert final == pytest.approx(run["balance"], abs=1e-9)
    by_level = rules["stakes"] + rules["stakes"][-1:] * losses * rules["fixed_stake"]
    assert stakes == pytest.approx(by_level[:losses], abs=1e-9)
    assert rules["base_stake"] == round(8 * base_unit, 2)
    assert _report.losing_run(base_unit, s) == (_report.RUN_ENDS[end], losses)
