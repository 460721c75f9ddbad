"""Live sessions against the simulated table of `standin_host/`, and the table itself.

The table keeps its own money in cents and pays its own winnings, so a session played against
it shows whether the strategy's tracked balance is what is really on the player's account, and
whether the chips that went on the table are the strategy's 3 : 3 : 1 : 1 split.
"""

import importlib.util
import itertools
import pathlib
import random
import sys

import pytest

STANDIN = pathlib.Path(__file__).resolve().parents[2] / "standin_host"
LAYOUTS = {
    (1, 2, 25, 31),
    (1, 2, 25, 32),
    (1, 2, 26, 31),
    (1, 2, 26, 32),
    (1, 3, 13, 19),
    (1, 3, 13, 20),
    (1, 3, 14, 19),
    (1, 3, 14, 20),
    (2, 3, 1, 7),
    (2, 3, 1, 8),
    (2, 3, 2, 7),
    (2, 3, 2, 8),
}


def load_standin(file_name, module_name):
    """Loads a stand-in module by path (the test doubles own the host's module names here)."""
    spec = importlib.util.spec_from_file_location(module_name, STANDIN / f"{file_name}.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[module_name] = module
    spec.loader.exec_module(module)
    return module


simtable = load_standin("simtable", "simtable")
standin_tablepilot = load_standin("Tablepilot", "standin_Tablepilot")
standin_zavi = load_standin("Zavi_Viror", "standin_Zavi_Viror")
standin_session = load_standin("session", "standin_session")

CASINO, TABLE = "Casino", "Table 3"


@pytest.fixture
def clock():
    return simtable.VirtualClock()


class FixedWheel:
    def __init__(self, *numbers):
        self.numbers = list(numbers)

    def randint(self, low, high):
        return self.numbers.pop(0)


# --- the table -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "amount, chips, shortfall",
    [
        (3, {2.5: 1, 0.5: 1}, None),
        (0.3, {0.1: 3}, None),
        (6.0, {5: 1, 1: 1}, None),
        (131.7, {100: 1, 25: 1, 5: 1, 1: 1, 0.5: 1, 0.1: 2}, None),
        (1200, {500: 2, 100: 2}, None),
        (0.05, {}, 5),
        (2.55, {2.5: 1}, 5),
    ],
)
def test_amounts_become_chips_largest_first(clock, amount, chips, shortfall):
    table = simtable.SimTable(clock)
    answer = table.find_best_combination(CASINO, TABLE, "EUR", amount, "v")
    assert answer == chips and list(answer) == sorted(answer, reverse=True)
    assert table.shortfalls == ([] if shortfall is None else [(amount, shortfall)])


def place(table, chip, area_clicks):
    table.click_at_base_unit(CASINO, TABLE, "EUR", chip, table.balance, 100, "v")
    for click, area in area_clicks:
        getattr(table, click)(CASINO, TABLE, area)


@pytest.mark.parametrize(
    "result, balance",
    [
        (7, 100 - 4 + 9),
        (12, 105),
        (25, 105),
        (29, 105),
        (0, 96),
        (13, 96),
        (27, 96),
        (36, 96),
    ],
)
def test_a_round_pays_two_to_one_on_a_dozen_and_eight_to_one_on_a_corner(clock, result, balance):
    table = simtable.SimTable(clock, balance=100)
    table._wheel = FixedWheel(result)
    assert table.can_I_bet(CASINO, TABLE)
    place(table, 1, [("click_on_twelve", 1)] * 3 + [("click_on_square", 25)])
    assert table.balance_cents == 9600
    assert table.bet_time_closed(CASINO, TABLE) and clock.now == table.opened_at + 15
    assert table.can_I_bet(CASINO, TABLE) and clock.now == table.opened_at + 30
    assert table.result_check(CASINO, TABLE, 1) == result
    assert table.balance_cents == balance * 100


def test_the_round_cycle_refuses_late_chips_and_waits_for_a_window_with_time_left(clock):
    table = simtable.SimTable(clock, balance=100)
    table._wheel = FixedWheel(4, 5)
    clock.sleep(13)  # two seconds left in the window: too little for a round's clicks
    assert table.can_I_bet(CASINO, TABLE) and clock.now == table.opened_at + 30
    assert table.result_check(CASINO, TABLE, 1) == 4
    table.bet_time_closed(CASINO, TABLE)
    place(table, 1, [("click_on_twelve", 2)])
    assert table.refused == [("click_on_twelve", ("dozen", 2))] and table.balance_cents == 10000
    with pytest.raises(ValueError, match=r"no chip of 0\.2"):
        table.click_at_base_unit(CASINO, TABLE, "EUR", 0.2, 100, 100, "v")
    with pytest.raises(ValueError, match="no corner named 3"):
        table.click_on_square(CASINO, TABLE, 3)


def test_the_repeat_control_places_the_last_played_rounds_chips_again(clock):
    table = simtable.SimTable(clock, balance=100)
    table._wheel = FixedWheel(0, 30, 30)
    table.can_I_bet(CASINO, TABLE)
    place(table, 0.5, [("click_on_twelve", 1), ("click_on_square", 26)])
    table.bet_time_closed(CASINO, TABLE)
    table.can_I_bet(CASINO, TABLE)
    clock.sleep(30)  # a round without chips in between
    table.can_I_bet(CASINO, TABLE)
    table.click_at_repeat(CASINO, TABLE, 100, "v")
    table.bet_time_closed(CASINO, TABLE)
    table.can_I_bet(CASINO, TABLE)
    played = [r for r in table.rounds if r.chips]
    assert [r.repeated for r in played] == [False, True]
    assert played[0].stakes() == played[1].stakes() == {("dozen", 1): 50, ("corner", 26): 50}
    assert table.balance_cents == 10000 - 100 - 100 + 9 * 50  # the repeat's corner hit 30


def test_the_standin_module_answers_through_the_table_in_use(clock):
    assert standin_tablepilot.get_base_units(CASINO, TABLE, "EUR") == (0.1, 0.2, 0.5, 1, 2, 5)
    table = standin_tablepilot.use_table(simtable.SimTable(clock, light_polls=1))
    try:
        assert standin_tablepilot.is_light(CASINO, TABLE) is True
        assert standin_tablepilot.is_light(CASINO, TABLE) is False
        assert standin_tablepilot.current_table() is table
        chips = standin_tablepilot.find_best_combination(CASINO, TABLE, "EUR", 3.5, "v")
        assert chips == {2.5: 1, 1: 1}
    finally:
        standin_tablepilot.use_table(None)


# --- sessions ------------------------------------------------------------------------------

SESSIONS = [
    # base unit, balance, goal, loss limit, multipliers, table limit
    pytest.param((1, 500, 100, 400, [2] * 9, 100), id="unit-1"),
    pytest.param((5, 2000, 300, 1500, [2, 2, 2, 3, 3, 3, 2, 2, 2], 500), id="unit-5-mixed"),
    pytest.param((0.1, 100, 20, 80, [2] * 9, 100), id="unit-0.1"),
    pytest.param((0.2, 150, 40, 120, [3] * 9, 100), id="unit-0.2-triple"),
    pytest.param((0.5, 300, 60, 250, [2, 3] * 4 + [2], 50), id="unit-0.5-alternating"),
    pytest.param((2, 1000, 200, 800, [2] * 9, 60), id="unit-2-low-limit"),
]


@pytest.fixture
def play_at_table(orvanta, monkeypatch, clock):
    def play(base_unit, balance, goal, max_loss, multipliers, table_limit, seed):
        random.seed(seed)  # the strategy's layouts come from the shared generator
        table = simtable.SimTable(clock, balance=balance, seed=seed, table_limit=table_limit)
        monkeypatch.setattr(orvanta, "time", clock)
        monkeypatch.setattr(orvanta, "Tablepilot", table)
        monkeypatch.setattr(orvanta, "Zavi_Viror", standin_zavi)
        orvanta.Orvanta_Strategy(
            CASINO,
            TABLE,
            "EUR",
            base_unit,
            balance,
            goal,
            max_loss,
            multipliers,
            "player@mail.example",
            "v1",
            True,
        )
        return table

    return play


def assert_split(stakes):
    """Two dozens of three units and two corners of one unit, laid out as one of the layouts."""
    dozens = sorted(n for kind, n in stakes if kind == "dozen")
    corners = sorted(n for kind, n in stakes if kind == "corner")
    assert tuple(dozens + corners) in LAYOUTS
    unit = stakes[("corner", corners[0])]
    assert [stakes[("dozen", d)] for d in dozens] == [3 * unit] * 2
    assert stakes[("corner", corners[1])] == unit


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("settings", SESSIONS)
def test_the_tracked_balance_is_the_tables_balance_to_the_cent(play_at_table, settings, seed):
    table = play_at_table(*settings, seed=seed)
    played = [r for r in table.rounds if r.chips]
    spins, balances = table.saved_lists
    record = table.saved_records[0]

    assert len(played) >= 40  # many rounds
    assert table.refused == [] and table.shortfalls == []
    # Before every placement, and at the end, the balance the strategy tracks is the table's.
    assert table.balance_checks
    assert [round(b * 100) for b, _ in table.balance_checks] == [c for _, c in table.balance_checks]
    assert round(record[6] * 100) == table.balance_cents
    assert round(balances[-1] * 100) == table.balance_cents
    # One placement per round, each settled: the results read are the rounds played.
    assert spins[-1] == len(played) == len(balances) - 1
    assert table.rounds[-1].chips  # the session stops right after settling its last round

    for previous, current in itertools.pairwise(played):
        assert_split(current.stakes())
        if current.repeated:
            assert current.stakes() == previous.stakes()
    assert_split(played[0].stakes())
    # The balance at the start of each placement, as the graph got it, is the table's then.
    start_cents = [10**9]
    for r in played:
        start_cents.append(start_cents[-1] - sum(r.stakes().values()) + r.payout_cents)
    offsets = [c - start_cents[0] for c in start_cents]
    assert [round(b * 100) - round(balances[0] * 100) for b in balances] == offsets


def test_sessions_reach_each_outcome_against_the_table(play_at_table):
    outcomes = {play_at_table(*s.values[0], seed=2).saved_records[0][7] for s in SESSIONS}
    assert outcomes == {"Won", "Lost", "Table Limit"}


def test_play_session_plays_on_a_virtual_clock_and_restores_the_bindings(orvanta, host):
    bound = orvanta.time, orvanta.Tablepilot
    random.seed(4)
    table = standin_session.play_session(orvanta, seed=4, live_stats=False)
    assert (orvanta.time, orvanta.Tablepilot) == bound
    record = table.saved_records[0]
    assert record[1:3] == ["Stand-in Casino", "Orvanty"] and record[7] in {"Won", "Lost"}
    assert round(record[6] * 100) == table.balance_cents
    assert host.log == []  # the graph was not asked for
