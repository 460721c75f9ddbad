"""The session's rules as the tool explains them against live sessions of `Orvanta_Strategy`
that lose every spin: which test ends a run of losses, after how many losses, at which
balance, and the stakes by level."""

import argparse
import itertools

import pytest

from orvanta_lab import _analysis, _chips, _report, _rule_terms, _settings
from orvanta_lab.commands import design
from orvanta_lab.commands.design import stakes_in_money


class LosingTable:
    """A host whose wheel always shows 0 (every layout loses), answered at once."""

    def __init__(self, table_limit):
        self.limit = table_limit
        self.record = None
        self.lists = []
        self.asked = []  # the amounts the session asks chips for, in its order

    def max_bets(self, casino, table):
        return [0.1, 1, 1, self.limit]

    def result_check(self, casino, table, n):
        return 0

    def find_best_combination(self, casino, table, currency, amount, version):
        self.asked.append(amount)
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


def losing_session(
    orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit, table=None
):
    """The outcome, the final balance and the stakes of a live session that loses every spin
    (at `table`, a LosingTable, if given)."""
    table = LosingTable(limit) if table is None else table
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
    assert stakes_in_money(base_unit, multipliers, losses) == pytest.approx(stakes, abs=1e-9)


@pytest.mark.parametrize(
    ("base_unit", "balance", "goal", "loss", "limit", "option"),
    [
        (1, 500, 50, 300, 100, None),
        (1, 500, 50, 8, 100, None),  # the first stake of 8 just fits
        (1, 500, 50, 7.99, 100, "--max-loss"),
        (0.5, 200.5, 10, 4, 100, None),
        (0.5, 200.5, 10, 3.99, 100, "--max-loss"),
        (1, 500, 50, 300, 2, None),  # a quarter of 8 is the limit
        (1, 500, 50, 300, 1.99, "--table-limit"),
        # A stake of 0.1: its quarter 0.025 rounds up to 0.03.
        (0.0125, 10, 1, 5, 0.03, None),
        (0.0125, 10, 1, 5, 0.02, "--table-limit"),
        (5, 100, 10, 30, 1, "--max-loss"),  # both fail; the loss limit is tested first
    ],
)
def test_check_session_refuses_what_the_module_plays_no_spin_at(
    orvanta, monkeypatch, base_unit, balance, goal, loss, limit, option
):
    settings = dict(initial_balance=balance, goal=goal, max_loss=loss, table_limit=limit)
    try:
        _settings.check_session(base_unit=base_unit, **settings)
        refused = None
    except _settings.SettingError as exc:
        refused = exc.option
    _, final, stakes = losing_session(
        orvanta, monkeypatch, base_unit, balance, goal, loss, [2] * 9, limit
    )
    assert refused == option
    assert (refused is None) == bool(stakes)
    if stakes:
        assert stakes[0] == pytest.approx(_settings.stake_of(base_unit), abs=1e-9)
    else:
        # Which test stopped it: without a table limit to speak of, the module plays a spin
        # exactly where the table limit was the one that failed.
        assert final == balance
        _, _, unlimited = losing_session(
            orvanta, monkeypatch, base_unit, balance, goal, loss, [2] * 9, 10**6
        )
        assert bool(unlimited) == (option == "--table-limit")


@pytest.mark.parametrize(
    ("base_unit", "stake"), [(1, 8), (0.1, 0.8), (0.00125, 0.01), (0.0006, 0.0)]
)
def test_the_first_stake_is_the_interpreters(base_unit, stake):
    first = _settings.stake_of(base_unit)
    assert first == stake and type(first) is type(round(8 * base_unit, 2))


def test_a_stake_that_rounds_to_zero_is_refused_as_the_module_refuses_it(orvanta, monkeypatch):
    with pytest.raises(argparse.ArgumentTypeError, match=r"rounds to 0\.00"):
        _settings.base_unit("0.0006")
    with pytest.raises(_settings.SettingError, match=r"rounds to 0\.00") as refused:
        _settings.check_session(
            base_unit=0.0006, initial_balance=500, goal=50, max_loss=300, table_limit=100
        )
    assert refused.value.option == "--base-unit"
    with pytest.raises(ValueError, match="zero stake"):
        losing_session(orvanta, monkeypatch, 0.0006, 500, 50, 300, [2] * 9, 100)


def test_the_stakes_by_level_keep_the_interpreters_types_and_refuse_bad_calls():
    assert stakes_in_money(1, [2] * 8 + [3], 11) == [8, 16, 32, 64, 128, 256, 512, 1024,
                                                      2048, 6144, 18432]  # fmt: skip
    assert all(type(v) is int for v in stakes_in_money(1, [2] * 9, 9))
    assert stakes_in_money(1, [2] * 9, 0) == []
    with pytest.raises(ValueError, match="nine"):
        _analysis.stakes_by_level(1, [2] * 8, 3)
    with pytest.raises(ValueError, match="0 or more"):
        _analysis.stakes_by_level(1, [2] * 9, -1)


@pytest.mark.parametrize(
    ("balances", "expected"),
    [
        ([500, 492, 476], (500, 3)),
        ([500, 492, 493], (500, 2)),  # a hit short of the mark keeps both
        ([500, 492, 476, 494, 500], (500, 1)),  # back at the mark
        ([500, 492, 476, 494, 512.5, 504.5], (512.5, 2)),  # past it: the mark moves
    ],
)
def test_the_mark_followed_in_pieces_is_the_mark_followed_at_once(balances, expected):
    assert _analysis.follow_mark(500, 1, balances) == expected
    mark, level = 500, 1
    for end in range(1, len(balances) + 1):  # as the live window shows them, a pass at a time
        mark, level = _analysis.follow_mark(mark, level, balances[max(end - 2, 0) : end])
    assert (mark, level) == expected


@pytest.mark.parametrize(
    ("stake", "share"),
    # 3.125 is exact and goes to the even cent; 0.075 is held just below, 0.025 and 0.005 just
    # above their half cents.
    [(8, 2.0), (0.1, 0.03), (0.3, 0.07), (12.5, 3.12), (0.02, 0.01)],
)
def test_the_share_the_table_limit_bounds_is_the_interpreters_quarter(stake, share):
    quarter = _analysis.table_share(stake)
    assert quarter == share and type(quarter) is float


@pytest.mark.parametrize(
    ("k", "base_unit", "stake"), [(1, 1, 8), (3, 2, 48), (1, 0.1, 0.8), (5, 0.00125, 0.05)]
)
def test_a_plans_stake_of_whole_units_is_the_interpreters(k, base_unit, stake):
    made = _analysis.stake_of_units(k, base_unit)
    assert made == stake and type(made) is type(stake)


class Field:
    """A form value that records what it is compared with, and equals `equal_to` only."""

    def __init__(self, equal_to):
        self.equal_to, self.asked = equal_to, []

    def __eq__(self, other):
        self.asked.append(other)
        return type(other) is type(self.equal_to) and other == self.equal_to

    def __int__(self):
        return 7


@pytest.mark.parametrize(
    ("equal_to", "asked", "multiplier"),
    [
        (False, [False], 2),
        ("", [False, " ", ""], 2),
        (None, [False, " ", "", None], 2),
        (object(), [False, " ", "", None], 7),  # never empty: int() decides
    ],
)
def test_a_form_field_is_tested_for_empty_in_the_strategys_order(equal_to, asked, multiplier):
    field = Field(equal_to)
    assert _settings.field_multiplier(field) == multiplier
    assert field.asked == asked


@pytest.mark.parametrize(
    ("base_unit", "balance", "goal", "loss", "multipliers", "limit"),
    [
        (1, 500, 50, 300, [2] * 9, 50),  # whole units: the amounts stay ints
        (0.015, 50, 5, 20, [3] * 9, 2),  # 0.045 a dozen at 0.12: a half cent held below
        (0.01, 10, 1, 5, [0.1] * 9, 100),  # a corner of 0.01 / 8 rounds to nothing
        (0.5, 200.5, 10, 150.25, [2.5] * 9, 100),  # 62.5 * 3 / 8 = 23.4375
    ],
)
def test_the_amounts_the_tool_checks_are_the_ones_the_live_session_places(
    orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit
):
    table = LosingTable(limit)
    _, _, stakes = losing_session(
        orvanta, monkeypatch, base_unit, balance, goal, loss, multipliers, limit, table
    )
    s = dict(
        initial_balance=balance, goal=goal, max_loss=loss, multipliers=multipliers,
        table_limit=limit,
    )  # fmt: skip
    rules = _rule_terms.live_rule_terms(base_unit, s)
    checked = []
    for level, stake in enumerate(rules["stakes"][: len(stakes)]):
        checked.extend(_chips.round_amounts(base_unit, stake, at_the_mark=level == 0))
    assert stakes and checked == table.asked
    assert [type(v) for v in checked] == [type(v) for v in table.asked]


@pytest.mark.parametrize("initial_balance", [100.005, 2.675, 7, 0.125, 1e16 + 2])
def test_the_opening_mark_is_the_interpreters_rounded_balance(initial_balance):
    mark = _analysis.opening_mark(initial_balance)
    rounded = round(round(initial_balance, 2), 2)
    assert mark == rounded and type(mark) is type(rounded)


@pytest.mark.parametrize(
    ("balance", "initial_balance", "goal", "below"),
    [
        (149.99, 100, 50, True),
        (150, 100, 50, False),
        (150.01, 100, 50, False),
        (0.3, 0.1, 0.2, True),  # 0.1 + 0.2 is just above 0.3 in doubles
    ],
)
def test_a_final_balance_is_below_the_goal_as_the_loop_tests_it(
    balance, initial_balance, goal, below
):
    assert _analysis.below_goal(balance, initial_balance, goal) is below


@pytest.mark.parametrize(
    ("unit", "on_its_own"),
    [
        (1, False),
        (0.01, False),  # 8 cents
        (0.005, True),  # 4 cents: half an eighth
        (0.015, True),  # 12 cents
        (0.00125, True),  # 1 cent
    ],
)
def test_the_designer_solves_a_unit_on_its_own_when_its_stake_is_off_the_eighths(unit, on_its_own):
    assert design._solved_on_its_own(unit) is on_its_own
