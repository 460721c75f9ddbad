"""Orvanta_Strategy against scripted host doubles: the exact calls a live session makes.

Every test binds a recording virtual clock as the module's `time`, a scripted `random` whose
`choice` picks a known layout, and a fixed `datetime`, so the whole call sequence of a session
(host calls, graph calls, pauses and draws) is known in advance.
"""

import datetime as _datetime
import json
import re
import traceback
import types

import pytest

import doubles
from doubles import Call

CASINO, TABLE, CURRENCY, VERSION, TO_ADDR = "Casino", "Table 7", "EUR", "v3", "player@mail.example"
LAYOUT_1 = [1, 2, 25, 31]
TP = "Tablepilot."
SUPPORT_DEFAULT = "support@orvanta.example"


class FixedDatetime(_datetime.datetime):
    """`datetime` whose now() is a fixed local moment: 5 March 2025, 23:59."""

    @classmethod
    def now(cls, tz=None):
        return cls(2025, 3, 5, 23, 59, 30)


def one_chip(casino, table, currency, amount, version):
    return {amount: 1}


@pytest.fixture
def live(host, monkeypatch, orvanta):
    """A session against the doubles: a betting and a settling pass in every loop pass, one
    chip per amount, layout [1, 2, 25, 31] at every draw, table limit 100."""
    clock = doubles.RecordingClock(host.log)
    rng = doubles.ScriptedRandom(host.log)
    rng.script("choice", lambda layouts: layouts[0])
    monkeypatch.setattr(orvanta, "time", clock)
    monkeypatch.setattr(orvanta, "random", rng)
    monkeypatch.setattr(orvanta, "datetime", FixedDatetime)
    monkeypatch.delenv("ORVANTA_SUPPORT_EMAIL", raising=False)
    tp = host.tablepilot
    tp.script("is_light", False)
    tp.script("max_bets", [0.5, 50, 1, 100])
    tp.script("can_I_bet", True)
    tp.script("bet_time_closed", True)
    tp.script("find_best_combination", one_chip)
    tp.script("format_time", lambda seconds: f"{seconds} s")

    settings = dict(
        casino=CASINO,
        table=TABLE,
        currency=CURRENCY,
        base_unit=1,
        initial_balance=100,
        goal=10,
        max_loss=100,
        number=[2] * 9,
        to_addr=TO_ADDR,
        version=VERSION,
        liveStats=False,
    )

    def play(**changes):
        assert orvanta.Orvanta_Strategy(**{**settings, **changes}) is None

    return types.SimpleNamespace(
        tp=tp, zavi=host.zavi, log=host.log, clock=clock, rng=rng, play=play
    )


def tp(name, *args, **kwargs):
    return Call(TP + name, args, kwargs)


def sleep(seconds):
    return Call("time.sleep", (seconds,))


def placement(dozen, corner, balance, layout=LAYOUT_1, initial_balance=100):
    """The calls that place one round, one chip per amount."""
    a, b, c, d = layout
    select_dozen = tp(
        "click_at_base_unit", CASINO, TABLE, CURRENCY, dozen, balance, initial_balance, VERSION
    )
    select_corner = tp(
        "click_at_base_unit", CASINO, TABLE, CURRENCY, corner, balance, initial_balance, VERSION
    )
    return [
        tp("find_best_combination", CASINO, TABLE, CURRENCY, dozen, VERSION),
        select_dozen,
        tp("click_on_twelve", CASINO, TABLE, a),
        select_dozen,
        tp("click_on_twelve", CASINO, TABLE, b),
        sleep(0.1),
        tp("find_best_combination", CASINO, TABLE, CURRENCY, corner, VERSION),
        select_corner,
        tp("click_on_square", CASINO, TABLE, c),
        select_corner,
        tp("click_on_square", CASINO, TABLE, d),
        sleep(0.1),
    ]


def draw():
    return Call(
        "random.choice",
        (
            [
                [1, 2, 25, 31],
                [1, 2, 25, 32],
                [1, 2, 26, 31],
                [1, 2, 26, 32],
                [1, 3, 13, 19],
                [1, 3, 13, 20],
                [1, 3, 14, 19],
                [1, 3, 14, 20],
                [2, 3, 1, 7],
                [2, 3, 1, 8],
                [2, 3, 2, 7],
                [2, 3, 2, 8],
            ],
        ),
    )


def settling():
    return [
        tp("bet_time_closed", CASINO, TABLE),
        tp("can_I_bet", CASINO, TABLE),
        tp("result_check", CASINO, TABLE, 1),
    ]


def loop_test():
    return tp("max_bets", CASINO, TABLE)


def passes(log):
    """The log cut into the loop's passes: each ends with its one-second pause."""
    out, current = [], []
    for call in log:
        current.append(call)
        if call == sleep(1):
            out.append(current)
            current = []
    return out, current


def stakes_asked(calls):
    return [c.args[3] for c in calls if c.name == TP + "find_best_combination"]


# --- start-up ------------------------------------------------------------------------------


def test_light_wait_mutes_once_and_speaks_twice_then_polls(live):
    live.tp.script("is_light", True, True, True, then=False)
    live.play(goal=0)  # the goal is met at entry: the loop makes no call
    assert live.log[:9] == [
        Call("time.time", ()),
        tp("is_light", CASINO, TABLE),
        tp("mute", CASINO, TABLE),
        tp("speak_message"),
        sleep(7),
        tp("speak_message"),
        tp("is_light", CASINO, TABLE),
        tp("is_light", CASINO, TABLE),
        tp("is_light", CASINO, TABLE),
    ]
    assert live.log[9] == Call("time.time", ())  # the session end


def test_no_light_means_no_mute_message_or_pause(live):
    live.play(goal=0)
    assert live.log.names()[:3] == ["time.time", TP + "is_light", "time.time"]
    assert "time.sleep" not in live.log.names()


def test_ten_arguments_raise_type_error_and_call_nothing(live, orvanta):
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'liveStats'"):
        orvanta.Orvanta_Strategy(
            CASINO, TABLE, CURRENCY, 1, 100, 10, 100, [2] * 9, TO_ADDR, VERSION
        )
    assert live.log == []


@pytest.mark.parametrize("number, error", [(None, TypeError), ([2] * 8, IndexError)])
def test_unusable_multipliers_fail_before_any_host_call(live, orvanta, number, error):
    with pytest.raises(error):
        live.play(number=number)
    assert live.log.names() == ["time.time"]


@pytest.mark.parametrize("base_unit", [0, 0.0, 0.0006, -0.0001])
def test_a_first_stake_that_rounds_to_zero_is_refused_before_anything_runs(live, base_unit):
    with pytest.raises(ValueError, match=rf"base unit {base_unit!r} gives a stake of"):
        live.play(base_unit=base_unit)
    assert live.log == []


def test_the_host_module_is_looked_up_at_every_call(live, orvanta, monkeypatch):
    other = doubles.ScriptedTablepilot()
    for name, answer in [
        ("is_light", False),
        ("max_bets", [0, 0, 0, 100]),
        ("can_I_bet", True),
        ("bet_time_closed", True),
        ("result_check", 1),
        ("find_best_combination", one_chip),
    ]:
        other.script(name, answer)

    def rebind_and_answer(casino, table):
        monkeypatch.setattr(orvanta, "Tablepilot", other)
        return True

    live.tp.script("is_light", rebind_and_answer)
    live.play(goal=1)
    assert [n for n in live.log.names() if n.startswith(TP)] == [TP + "is_light"]
    # The light was on: the mute and the messages already go to the module bound now.
    assert other.log.names()[:5] == [
        TP + "mute",
        TP + "speak_message",
        TP + "speak_message",
        TP + "is_light",
        TP + "max_bets",
    ]
    assert other.log.of(TP + "save_data")[0].args[0][6:8] == [101.0, "Won"]


# --- the round loop ------------------------------------------------------------------------


def test_worked_example_stakes_8_16_32_then_repeats_until_the_high_water_mark(live):
    # Two losses, then wins: 80, 84, ... 100 at stake 32 by repeating, then ten level-1 wins.
    live.tp.script("result_check", 0, 0, then=1)
    live.play()
    done, rest = passes(live.log)
    assert done[0] == [
        Call("time.time", ()),
        tp("is_light", CASINO, TABLE),
        loop_test(),
        tp("can_I_bet", CASINO, TABLE),
        draw(),
    ] + placement(3, 1, 100) + settling() + [sleep(1)]
    assert done[1] == [loop_test(), tp("can_I_bet", CASINO, TABLE)] + placement(
        6.0, 2.0, 92
    ) + settling() + [sleep(1)]
    assert done[2] == [loop_test(), tp("can_I_bet", CASINO, TABLE)] + placement(
        12.0, 4.0, 76
    ) + settling() + [sleep(1)]
    repeat_pass = (
        [
            loop_test(),
            tp("can_I_bet", CASINO, TABLE),
            tp("click_at_repeat", CASINO, TABLE, 100, VERSION),
        ]
        + settling()
        + [sleep(1)]
    )
    assert done[3:8] == [repeat_pass] * 5
    # Back at 100: level 1 again, a new layout each round, stakes from the base unit.
    for level_one in done[8:18]:
        assert level_one[2] == draw()
        assert stakes_asked(level_one) == [3, 1]
    assert len(done) == 18 and rest[0] == Call("time.time", ())


def test_session_end_hands_record_lists_and_mail_to_the_host(live):
    live.tp.script("result_check", 0, 0, then=1)
    live.play()
    _, rest = passes(live.log)
    duration = 20  # 18 passes of 1 s and 13 placements with two pauses of 0.1 s: 20.6 s
    assert rest == [
        Call("time.time", ()),
        tp("format_time", duration),
        tp("save_balance", list(range(19))),
        tp(
            "save_balance",
            [100, 92, 76, 80.0, 84.0, 88.0, 92.0, 96.0, 100.0] + [101.0 + k for k in range(10)],
        ),
        tp(
            "save_data",
            ["05/03/2025", CASINO, "Orvanty", 1, 100, 10, 110.0, "Won", f"{duration} s"],
        ),
        tp(
            "send_email",
            CASINO,
            TABLE,
            TO_ADDR,
            "Won",
            CURRENCY,
            1,
            100,
            110.0,
            10,
            f"{duration} s",
            "Orvanty",
            from_addr=SUPPORT_DEFAULT,
        ),
    ]
    assert type(rest[2].args[0][0]) is int and type(rest[3].args[0][1]) is int


def test_stake_amounts_keep_the_interpreters_types(live):
    live.tp.script("result_check", 0, then=1)
    live.play(goal=1)
    amounts = stakes_asked(live.log)
    assert amounts[:4] == [3, 1, 6.0, 2.0]
    assert [type(a) for a in amounts[:4]] == [int, int, float, float]
    balances = live.log.of(TP + "save_balance")[1].args[0][:3]
    assert balances == [100, 92, 94.0] and [type(b) for b in balances] == [int, int, float]


@pytest.mark.parametrize("layout", range(12))
def test_zero_and_the_uncovered_numbers_always_lose(live, layout):
    live.rng.script("choice", lambda layouts: layouts[layout])
    chosen = draw().args[0][layout]
    covered = set()
    for d in chosen[:2]:
        covered |= set(range(12 * (d - 1) + 1, 12 * d + 1))
    for c in chosen[2:]:
        covered |= {c, c + 1, c + 3, c + 4}
    misses = [n for n in range(37) if n not in covered]
    assert len(misses) == 5 and misses[0] == 0
    live.tp.script("result_check", *misses, then=min(covered))
    live.play(initial_balance=1000, goal=1, max_loss=1000)
    # Each of the five numbers loses and doubles the stake; the covered number then wins.
    assert stakes_asked(live.log)[:12:2] == [3, 6.0, 12.0, 24.0, 48.0, 96.0]
    assert live.log.of(TP + "save_balance")[1].args[0][:7] == [1000, 992, 976, 944, 880, 752, 784.0]


def test_a_win_exactly_at_the_high_water_mark_resets_level_and_layout(live):
    # A loss leaves 92 at stake 64; the win returns 72: exactly 100, the high-water mark.
    live.tp.script("result_check", 0, 1, then=1)
    live.play(goal=1, number=[8] * 9)
    done, _ = passes(live.log)
    assert stakes_asked(done[1]) == [24.0, 8.0]
    assert done[2][2] == draw() and stakes_asked(done[2]) == [3, 1]
    assert live.log.of(TP + "save_balance")[1].args[0] == [100, 92, 100.0, 101.0]


def test_a_win_below_the_high_water_mark_repeats_with_one_call(live):
    live.tp.script("result_check", 0, 1, 1, 1, 1, then=1)
    live.play(goal=1)
    done, _ = passes(live.log)
    # 92 at stake 16: a win gives 94, below 100: the next round is the table's repeat only.
    assert done[2] == [
        loop_test(),
        tp("can_I_bet", CASINO, TABLE),
        tp("click_at_repeat", CASINO, TABLE, 100, VERSION),
    ] + settling() + [sleep(1)]
    assert live.log.of(TP + "save_balance")[1].args[0] == [100, 92, 94.0, 96.0, 98.0, 100.0, 101.0]


def test_losses_past_level_nine_keep_the_multiplier_of_level_nine(live):
    # Multiplier 1 up to level 8 keeps the stake at 8; level 9 triples it, and so do the
    # levels after it: 24, 72, 216. A stake of 648 is beyond the table limit (162 > 100).
    live.tp.script("result_check", 0)
    live.play(initial_balance=100000, goal=10, max_loss=100000, number=[1] * 8 + [3])
    dozens = stakes_asked(live.log)[::2]
    assert dozens == [3] + [3.0] * 8 + [9.0, 27.0, 81.0]
    record = live.log.of(TP + "save_data")[0].args[0]
    assert record[6] == 100000 - 9 * 8 - 24 - 72 - 216
    assert record[7] == "Table Limit"


def test_a_stake_raised_past_the_table_limit_ends_before_it_is_placed(live):
    live.tp.script("max_bets", [0.5, 50, 1, 3])  # a quarter of 8 is 2: fits; of 16 is 4: does not
    live.tp.script("result_check", 0)
    live.play()
    assert stakes_asked(live.log) == [3, 1]
    _, rest = passes(live.log)
    # The loop's failing test, then the outcome's fresh answer.
    assert [c.name for c in rest[:3]] == [TP + "max_bets", TP + "max_bets", "time.time"]
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [92, "Table Limit"]


def test_a_limit_that_rose_after_the_loop_gives_tied(live):
    live.tp.script("max_bets", [0, 0, 0, 3], [0, 0, 0, 3], then=[0, 0, 0, 1000])
    live.tp.script("result_check", 0)
    live.play()
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [92, "Tied"]


@pytest.mark.parametrize(
    "level, value, error",
    [
        (3, 0, ValueError),
        (1, -2, ValueError),
        (9, 0.0, ValueError),
        (5, False, ValueError),
        (7, float("nan"), ValueError),
        (2, "3", TypeError),
        (4, None, TypeError),
    ],
)
@pytest.mark.parametrize("sequence", [list, tuple])
def test_a_multiplier_that_cannot_make_a_stake_is_refused_before_any_host_call(
    live, level, value, error, sequence
):
    number = [2] * 9
    number[level - 1] = value
    message = f"progression multiplier for level {level} must be a positive number, got {value!r}"
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        live.play(number=sequence(number))
    assert live.log.names() == ["time.time"]


def test_a_stake_that_a_loss_rounds_to_zero_ends_the_session_before_it_is_placed(live):
    # 8 * 0.001 rounds to 0.01; the next loss gives 0.00001, which rounds to 0.0.
    live.tp.script("result_check", 0)
    live.play(number=[0.001] * 9)
    done, rest = passes(live.log)
    assert len(done) == 2 and stakes_asked(live.log) == [3, 1, 0.0, 0.0]
    # The zero stake ends the loop before the host is asked for the table limit; the one
    # max_bets call left is the classification's.
    assert rest[:2] == [loop_test(), Call("time.time", ())]
    assert live.log.of(TP + "save_balance")[1].args[0] == [100, 92, 91.99]
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [91.99, "Tied"]


@pytest.mark.parametrize("limit, outcome", [(100, "Tied"), (1, "Table Limit")])
def test_a_loss_limit_below_the_first_stake_plays_nothing_and_is_not_lost(live, limit, outcome):
    live.tp.script("max_bets", [0, 0, 0, limit])
    live.play(max_loss=5)
    assert live.log.names() == [
        "time.time",
        TP + "is_light",
        TP + "max_bets",
        "time.time",
        TP + "format_time",
        TP + "save_balance",
        TP + "save_balance",
        TP + "save_data",
        TP + "send_email",
    ]
    assert live.log.of(TP + "save_balance")[1].args[0] == [100]
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [100, outcome]


def test_goal_met_at_entry_makes_no_loop_call_and_is_won(live):
    live.play(goal=0)
    assert TP + "max_bets" not in live.log.names()
    assert live.log.of(TP + "save_balance") == [tp("save_balance", [0]), tp("save_balance", [100])]
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [100, "Won"]


def test_losses_to_the_loss_limit_are_lost(live):
    live.tp.script("result_check", 0)
    live.play(max_loss=30)  # 8 + 16 = 24 lost; the next stake, 32, would pass the limit
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [76, "Lost"]
    _, rest = passes(live.log)
    assert rest[0] == Call("time.time", ())  # no table limit asked: the loss limit ended the loop


def snapshot_graph(live):
    """Records what each update_graph call shows at the moment of the call."""
    shown = []
    live.zavi.script(
        "update_graph",
        lambda name, spins, balances, stake: shown.append(
            (name, list(spins), list(balances), stake)
        ),
    )
    return shown


def test_a_first_pass_that_places_nothing_still_ends_the_first_pass(live):
    # Pass 1: nothing to bet on, and a round closes that holds none of this session's bets.
    live.tp.script("can_I_bet", False, True, then=True)
    live.tp.script("result_check", 1)
    shown = snapshot_graph(live)
    live.play(goal=1, liveStats=True)
    done, _ = passes(live.log)
    assert done[0] == [
        Call("time.time", ()),
        tp("is_light", CASINO, TABLE),
        Call("Zavi_Viror.LiveGraph", ("Live Stats", "Orvanty", "assets/Tablepilot_logo.ico", 100)),
        Call("graph.update_graph", ("Orvanty", [0], [100], 0)),
        Call("graph.keep_alive", ()),
        loop_test(),
        tp("can_I_bet", CASINO, TABLE),
        tp("bet_time_closed", CASINO, TABLE),
        tp("can_I_bet", CASINO, TABLE),
        sleep(1),
    ]
    # Pass 2 is the first betting pass; it comes after the first pass, so it updates the graph.
    assert [c.name for c in done[1][:5]] == [
        TP + "max_bets",
        TP + "can_I_bet",
        "graph.update_graph",
        "graph.keep_alive",
        "random.choice",
    ]
    assert shown == [
        ("Orvanty", [0], [100], 0),
        ("Orvanty", [0], [100], 8),
        ("Orvanty", [0, 1], [100, 101.0], 0),
    ]
    assert live.log.of(TP + "result_check") == [tp("result_check", CASINO, TABLE, 1)]
    assert live.log.of(TP + "save_balance")[0].args[0] == [0, 1]


def test_settling_passes_before_any_bet_are_neither_read_nor_counted(live):
    live.tp.script("can_I_bet", False, True, False, True, then=True)
    live.tp.script("result_check", 1)
    live.play(goal=1)
    assert len(live.log.of(TP + "result_check")) == 1
    assert live.log.of(TP + "save_balance")[0].args[0] == [0, 1]
    assert live.log.of(TP + "save_data")[0].args[0][6] == 101.0


def test_a_pass_with_neither_window_nor_result_only_pauses(live):
    live.tp.script("can_I_bet", True, True, False, then=True)
    live.tp.script("bet_time_closed", True, False, then=True)
    live.tp.script("result_check", 0, then=1)
    live.play(goal=1)
    done, _ = passes(live.log)
    assert done[1] == [
        loop_test(),
        tp("can_I_bet", CASINO, TABLE),
        tp("bet_time_closed", CASINO, TABLE),
        sleep(1),
    ]


# --- bet placement -------------------------------------------------------------------------


def test_chips_are_selected_per_entry_and_clicked_per_count(live):
    live.tp.script(
        "find_best_combination",
        lambda c, t, cur, amount, v: {2.5: 1, 0.5: 1} if amount == 3 else {0.5: 0, 1: 1},
    )
    live.tp.script("result_check", 1)
    live.play(goal=1)
    done, _ = passes(live.log)

    def select(chip):
        return tp("click_at_base_unit", CASINO, TABLE, CURRENCY, chip, 100, 100, VERSION)

    assert done[0][5:] == [
        tp("find_best_combination", CASINO, TABLE, CURRENCY, 3, VERSION),
        select(2.5),
        tp("click_on_twelve", CASINO, TABLE, 1),
        select(0.5),
        tp("click_on_twelve", CASINO, TABLE, 1),
        select(2.5),
        tp("click_on_twelve", CASINO, TABLE, 2),
        sleep(0.1),
        select(0.5),
        tp("click_on_twelve", CASINO, TABLE, 2),
        sleep(0.1),
        tp("find_best_combination", CASINO, TABLE, CURRENCY, 1, VERSION),
        select(0.5),
        select(1),
        tp("click_on_square", CASINO, TABLE, 25),
        select(0.5),
        select(1),
        tp("click_on_square", CASINO, TABLE, 31),
        sleep(0.1),
    ] + settling() + [sleep(1)]


def test_an_empty_combination_places_nothing_but_the_stake_is_deducted(live):
    live.tp.script("find_best_combination", {})
    live.tp.script("result_check", 0)
    live.play(max_loss=8)
    clicks = [n for n in live.log.names() if n.startswith(TP + "click")]
    assert clicks == []
    assert live.log.of(TP + "save_data")[0].args[0][6:8] == [92, "Lost"]


@pytest.mark.parametrize(
    "answer, error, message",
    [
        (None, AttributeError, "'NoneType' object has no attribute 'items'"),
        ({1: 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({1: "2"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ([(1, 1)], AttributeError, "'list' object has no attribute 'items'"),
    ],
)
def test_unusable_chip_combinations_raise_the_interpreters_errors(live, answer, error, message):
    live.tp.script("find_best_combination", answer)
    with pytest.raises(error, match=message):
        live.play()
    assert not live.log.of(TP + "save_data") and not live.log.of(TP + "send_email")


@pytest.mark.parametrize(
    "answer, error",
    [
        ([0, 0, 0], IndexError),
        (None, TypeError),
        (5, TypeError),
        ({0: 1}, KeyError),
    ],
)
def test_a_max_bets_answer_without_element_3_raises(live, answer, error):
    live.tp.script("max_bets", answer)
    with pytest.raises(error):
        live.play()
    assert live.log.names()[-1] == TP + "max_bets"


def test_an_unhashable_winning_number_raises_type_error(live):
    live.tp.script("result_check", [17])
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        live.play()


# --- failures ------------------------------------------------------------------------------


class HostDown(Exception):
    pass


# (where, the calls that must have happened before it); host functions fail at their first
# call, the graph's at the call given.
FAILING_CALLS = [
    ("is_light", 1),
    ("mute", 1),
    ("speak_message", 2),
    ("max_bets", 3),
    ("can_I_bet", 4),
    ("bet_time_closed", 1),
    ("result_check", 2),
    ("find_best_combination", 3),
    ("click_at_base_unit", 5),
    ("click_on_twelve", 2),
    ("click_on_square", 1),
    ("click_at_repeat", 1),
    ("format_time", 1),
    ("save_balance", 2),
    ("save_data", 1),
    ("send_email", 1),
    ("graph.update_graph", 2),
    ("graph.keep_alive", 1),
    ("graph.run", 1),
    ("Zavi_Viror.LiveGraph", 1),
    ("random.choice", 2),
    ("time.sleep", 3),
    ("datetime.now", 1),
]


def fail_at(call_number, error, answer=None):
    """A scripted answer that raises `error` at the given call and answers `answer` before."""
    calls = []

    def host_function(*args, **kwargs):
        calls.append(args)
        if len(calls) == call_number:
            raise error
        return answer(*args, **kwargs) if callable(answer) else answer

    return host_function


@pytest.mark.parametrize("where, call_number", FAILING_CALLS)
def test_a_failing_call_ends_the_session_with_its_exception(
    live, orvanta, monkeypatch, where, call_number
):
    count = lambda name: len(live.log.of(TP + name))  # noqa: E731 - calls so far, this one included
    standing = {
        "is_light": lambda c, t: count("is_light") == 1,
        "max_bets": [0.5, 50, 1, 100],
        "can_I_bet": True,
        "bet_time_closed": True,
        "result_check": lambda c, t, n: 0 if count("result_check") <= 2 else 1,
        "find_best_combination": one_chip,
        "format_time": lambda seconds: f"{seconds} s",
    }
    for name, answer in standing.items():  # two losses, then wins: every call occurs
        live.tp.script(name, answer)
    error = HostDown(where)
    module, _, name = where.partition(".")
    if not name:
        live.tp.script(where, fail_at(call_number, error, standing.get(where)))
    elif module == "graph":
        live.zavi.script(name, fail_at(call_number, error))
    elif module == "Zavi_Viror":
        monkeypatch.setattr(live.zavi, "LiveGraph", fail_at(call_number, error))
    elif module == "random":
        live.rng.script("choice", fail_at(call_number, error, lambda layouts: layouts[0]))
    elif module == "time":
        monkeypatch.setattr(live.clock, "sleep", fail_at(call_number, error, live.clock.sleep))
    else:
        monkeypatch.setattr(FixedDatetime, "now", classmethod(fail_at(call_number, error)))
    with pytest.raises(HostDown) as raised:
        live.play(liveStats=True)
    assert raised.value is error
    entries = [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]
    assert "Orvanta.Orvanta_Strategy" in entries
    # The report's steps up to the failing one were called; none after it.
    report = [
        TP + "save_balance",
        TP + "save_balance",
        TP + "save_data",
        TP + "send_email",
        "graph.run",
    ]
    reached = {"save_balance": 2, "save_data": 3, "send_email": 4, "graph.run": 5}.get(where, 0)
    assert [n for n in live.log.names() if n in report] == report[:reached]


def test_a_failing_save_data_mails_nothing_and_a_failing_mail_keeps_the_saved_data(live):
    live.tp.script("save_data", HostDown("disk"))
    with pytest.raises(HostDown):
        live.play(goal=0, liveStats=True)
    assert TP + "send_email" not in live.log.names()
    live.log.clear()
    live.tp.script("save_data", None)
    live.tp.script("send_email", HostDown("smtp"))
    with pytest.raises(HostDown):
        live.play(goal=0, liveStats=True)
    assert TP + "save_data" in live.log.names() and "graph.run" not in live.log.names()


# --- the live graph and the report ---------------------------------------------------------


def test_live_stats_false_makes_no_graph_call(live):
    live.tp.script("result_check", 0, then=1)
    live.play(goal=2)
    assert not [n for n in live.log.names() if n.startswith(("graph.", "Zavi_Viror."))]


def test_live_stats_true_shows_each_betting_pass_and_the_end(live):
    live.tp.script("result_check", 0, then=1)
    shown = snapshot_graph(live)
    live.play(goal=1, liveStats="yes")
    names = [n for n in live.log.names() if n.startswith(("graph.", "Zavi_Viror."))]
    assert names == ["Zavi_Viror.LiveGraph"] + ["graph.update_graph", "graph.keep_alive"] * 7 + [
        "graph.run"
    ]
    assert live.log.of("Zavi_Viror.LiveGraph")[0].args == (
        "Live Stats",
        "Orvanty",
        "assets/Tablepilot_logo.ico",
        100,
    )
    balances = [100, 92, 94.0, 96.0, 98.0, 100.0, 101.0]
    # The first betting pass shows nothing; each later one shows the points so far and its
    # stake; the end shows the final point with the stake 0.
    assert shown == [("Orvanty", [0], [100], 0)] + [
        ("Orvanty", list(range(k)), balances[:k], 16 if k < 6 else 8) for k in range(2, 7)
    ] + [("Orvanty", list(range(7)), balances, 0)]
    updates = live.log.of("graph.update_graph")
    # The same two list objects, growing, are handed over each time and then saved.
    assert updates[1].args[1] is updates[-1].args[1] is live.log.of(TP + "save_balance")[0].args[0]
    assert live.log[-1] == Call("graph.run", ())


def test_a_graph_never_opened_is_an_unbound_local_when_live_stats_turns_true(live):
    class TurnsTrue:
        tests = 0

        def __bool__(self):
            TurnsTrue.tests += 1
            return TurnsTrue.tests > 1

    with pytest.raises(UnboundLocalError, match="local variable 'zavi_viror'"):
        live.play(goal=0, liveStats=TurnsTrue())
    assert not live.log.of(TP + "save_data")


def test_duration_is_truncated_and_the_date_is_day_month_year(live):
    def slow_light(casino, table):
        live.clock.now += 59.9
        return False

    live.tp.script("is_light", slow_light)
    live.play(goal=0)
    assert live.log.of(TP + "format_time") == [tp("format_time", 59)]
    assert type(live.log.of(TP + "format_time")[0].args[0]) is int
    assert live.log.of(TP + "save_data")[0].args[0][0] == "05/03/2025"


@pytest.mark.parametrize(
    "setting, sender",
    [
        (None, SUPPORT_DEFAULT),
        ("", SUPPORT_DEFAULT),
        ("   ", SUPPORT_DEFAULT),
        ("help@desk.example", "help@desk.example"),
        (" help@desk.example\n", "help@desk.example"),
    ],
)
def test_the_support_sender_address_is_a_setting(live, monkeypatch, setting, sender):
    if setting is not None:
        monkeypatch.setenv("ORVANTA_SUPPORT_EMAIL", setting)
    live.play(goal=0)
    assert live.log.of(TP + "send_email")[0].kwargs == {"from_addr": sender}


# --- multipliers from the form data --------------------------------------------------------


@pytest.fixture
def form_file(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Halvane_Roulette"
    folder.mkdir()
    path = folder / "form_data.txt"
    path.write_text(json.dumps({"ORV_prog_1": "3", "ORV_prog_2": "", "ORV_prog_5": " "}))
    return path


def test_number_zero_reads_the_form_data_and_empties_it(live, form_file):
    live.tp.script("result_check", 0, 0, then=1)
    live.play(number=0, goal=1)
    # Level 1 loses at 8 and multiplies by 3; level 2 by the default 2.
    assert stakes_asked(live.log)[:6] == [3, 1, 9.0, 3.0, 18.0, 6.0]
    assert form_file.stat().st_size == 0


def test_number_given_leaves_the_form_data_untouched(live, form_file):
    before = form_file.read_text()
    live.tp.script("result_check", 0, then=1)
    live.play(number=[3] * 9, goal=1)
    assert stakes_asked(live.log)[:4] == [3, 1, 9.0, 3.0]
    assert form_file.read_text() == before


def test_a_multiplier_of_zero_from_the_form_is_refused_once_the_form_is_consumed(live, form_file):
    form_file.write_text(json.dumps({"ORV_prog_1": "3", "ORV_prog_4": "0"}))
    with pytest.raises(
        ValueError, match=r"^progression multiplier for level 4 must be a positive number, got 0$"
    ):
        live.play(number=0)
    assert live.log.names() == ["time.time"]
    assert form_file.stat().st_size == 0


def test_a_failure_after_loading_leaves_the_form_data_consumed(live, form_file):
    live.tp.script("is_light", HostDown("screen"))
    with pytest.raises(HostDown):
        live.play(number=0)
    assert form_file.stat().st_size == 0
    assert TP + "save_data" not in live.log.names()
