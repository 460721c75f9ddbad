"""Simulated sessions, the success percentage and the optimal base unit, against the plain
Python transcription in `oracle.py`: the same results, the same types, and the generator left
in the same state."""

import math
import operator
import random
from decimal import Decimal
from fractions import Fraction

import pytest

import oracle

SESSION_SETTINGS = [
    # base_unit, initial_balance, goal, max_loss
    (1, 100, 10, 100),
    (1, 100, 1000, 1000),
    (0.1, 500, 50, 250),
    (0.3, 77.77, 13.33, 45.5),
    (2.5, 5000, 1000, 2000),
    (2.5, 100, 7.5, 20),
    (0.05, 10.005, 1.115, 3.335),  # amounts on decimal halves
    (0.125, 100.125, 2.675, 1.005),  # binary halves and their float neighbours
    (5, 100.0, 50, 99.99),
    (1, 100, 1, 8),  # loss limit exactly one first stake
    (1, 100, 1, 7),  # loss limit below the first stake
    (1, 100, 0, 100),  # no goal
    (1, 100, -5, 100),
    (True, 100, 10, 100),
    (Decimal("0.1"), Decimal("500"), Decimal("50"), Decimal("250")),
    (Decimal("0.35"), 200, Decimal("12.345"), 100),
    (Fraction(1, 3), Fraction(250, 3), 10, 60),
    (0.1, 100, math.inf, 30),
    (0.1, 100, 10, math.inf),
    (0.1, 100, math.nan, 30),
    (0.1, math.nan, 10, 30),
    (1e-3, 1, 0.02, 0.5),
]


@pytest.mark.parametrize("settings", SESSION_SETTINGS, ids=repr)
def test_sessions_match_the_oracle_and_leave_the_same_generator_state(orvanta, settings):
    random.seed(2024)
    expected = [oracle.simulator(*settings) for _ in range(60)]
    expected_state = random.getstate()
    random.seed(2024)
    got = [orvanta.Orvanta_Simulator(*settings) for _ in range(60)]
    assert got == expected
    assert all(type(r) is str for r in got)
    assert random.getstate() == expected_state


def test_generated_settings_match_the_oracle(orvanta):
    settings_rng = random.Random(99)
    for trial in range(300):
        base = settings_rng.choice([1, 2, 5, 0.1, 0.2, 0.25, 0.3, 0.5, 2.5, 0.05, 0.01])
        scale = settings_rng.choice([1, 1.0, 0.01])
        initial = round(settings_rng.uniform(0, 400) * scale, settings_rng.choice([0, 2, 3]))
        goal = round(settings_rng.uniform(-1, 60) * scale, settings_rng.choice([0, 2, 3]))
        loss = round(settings_rng.uniform(0, 200) * scale, settings_rng.choice([0, 2, 3]))
        settings = (base, initial, goal, loss)
        random.seed(trial)
        expected = [oracle.simulator(*settings) for _ in range(5)], random.getstate()
        random.seed(trial)
        got = [orvanta.Orvanta_Simulator(*settings) for _ in range(5)], random.getstate()
        assert got == expected, settings


class ScriptedWheel:
    """A `random` stand-in whose randint returns the given numbers in order."""

    def __init__(self, numbers):
        self.numbers = list(numbers)

    def randint(self, a, b):
        return self.numbers.pop(0)


class Traced:
    """A number that writes every operation made on it, with its operands, to a shared log."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def _op(name, reverse=False):
        def op(self, other):
            a, b = (other, self) if reverse else (self, other)
            va, vb = (x.value if isinstance(x, Traced) else x for x in (a, b))
            self.log.append((name, va, vb))
            result = getattr(operator, name)(va, vb)
            return Traced(result, self.log) if not isinstance(result, bool) else result

        return op

    for _name in ("add", "sub", "mul", "truediv", "lt", "le", "gt", "ge", "eq"):
        locals()[f"__{_name}__"] = _op(_name)
    for _name in ("add", "sub", "mul", "truediv"):
        locals()[f"__r{_name}__"] = _op(_name, reverse=True)
    del _name

    def __round__(self, digits):
        self.log.append(("round", self.value, digits))
        return Traced(round(self.value, digits), self.log)


@pytest.mark.parametrize("settings", [(1, 100, 10, 100), (0.3, 77.77, 13.33, 45.5)])
def test_a_session_on_objects_makes_the_interpreters_operations_in_its_order(
    orvanta, monkeypatch, settings
):
    # Every rounding, sum, product, quotient and comparison of a session on number objects,
    # with its operands, in the order the interpreter makes them.
    numbers = [random.Random(9).randint(0, 36) for _ in range(400)]
    logs = []
    for play in (oracle.simulator, orvanta.Orvanta_Simulator):
        log = []
        wheel = ScriptedWheel(numbers)
        monkeypatch.setattr(orvanta, "random", wheel)
        traced = [Traced(x, log) for x in settings]
        extra = {"rng": wheel} if play is oracle.simulator else {}
        logs.append((play(*traced, **extra), log))
    assert logs[0][1] and logs[1] == logs[0]


class TestOneSession:
    def test_no_goal_plays_nothing(self, orvanta):
        state = random.getstate()
        assert orvanta.Orvanta_Simulator(1, 100, 0, 100) == "yes"
        assert orvanta.Orvanta_Simulator(1, 100, -0.01, 100) == "yes"
        assert random.getstate() == state

    def test_a_loss_limit_below_the_first_stake_plays_nothing(self, orvanta):
        state = random.getstate()
        assert orvanta.Orvanta_Simulator(1, 100, 10, 7.99) == "no"
        assert random.getstate() == state

    @pytest.mark.parametrize("number, outcome", [(17, "yes"), (0, "no")])
    def test_a_loss_limit_of_exactly_one_stake_plays_one_spin(
        self, orvanta, monkeypatch, number, outcome
    ):
        wheel = ScriptedWheel([number])
        monkeypatch.setattr(orvanta, "random", wheel)
        assert orvanta.Orvanta_Simulator(1, 100, 1, 8) == outcome
        assert wheel.numbers == []

    def test_a_miss_then_four_hits_climb_back_at_the_doubled_stake(self, orvanta, monkeypatch):
        # 92 after the miss (stake 16), then 94, 96, 98, 100: back at the mark, stake 8 again;
        # the goal of 104 then needs four more level-one hits.
        wheel = ScriptedWheel([25, 1, 2, 3, 4, 5, 6, 7, 8])
        monkeypatch.setattr(orvanta, "random", wheel)
        assert orvanta.Orvanta_Simulator(1, 100, 4, 100) == "yes"
        assert wheel.numbers == []
        # With a floor of 80 the doubled stake no longer fits after the miss: 92 - 16 < 80.
        monkeypatch.setattr(orvanta, "random", ScriptedWheel([25]))
        assert orvanta.Orvanta_Simulator(1, 100, 4, 20) == "no"

    @pytest.mark.parametrize("number", [0, 25, 28, 31, 34])
    def test_the_uncovered_numbers_lose(self, orvanta, monkeypatch, number):
        monkeypatch.setattr(orvanta, "random", ScriptedWheel([number]))
        assert orvanta.Orvanta_Simulator(1, 100, 1, 8) == "no"

    def test_membership_uses_python_equality(self, orvanta, monkeypatch):
        # A draw that equals a covered number without being an int still wins.
        monkeypatch.setattr(orvanta, "random", ScriptedWheel([26.0, True]))
        assert orvanta.Orvanta_Simulator(1, 100, 2, 100) == "yes"

    @pytest.mark.parametrize(
        "args", [("1", 100, 10, 100), (1, None, 10, 100), (1, 100, "10", 100), (1, 100, 10, [100])]
    )
    def test_money_that_is_not_a_number_raises_type_error_before_any_draw(self, orvanta, args):
        state = random.getstate()
        with pytest.raises(TypeError):
            orvanta.Orvanta_Simulator(*args)
        assert random.getstate() == state

    @pytest.mark.parametrize(
        "base_unit", [0, 0.0, -0.0, 0.0006, 1e-9, Decimal("0.0001"), Fraction(1, 10000)]
    )
    def test_a_stake_that_rounds_to_zero_is_refused(self, orvanta, base_unit):
        state = random.getstate()
        with pytest.raises(ValueError, match=r"base unit .* never ends") as caught:
            orvanta.Orvanta_Simulator(base_unit, 100, 10, 100)
        assert repr(base_unit) in str(caught.value)
        assert random.getstate() == state

    def test_the_smallest_stake_that_moves_is_played(self, orvanta):
        random.seed(3)
        expected = oracle.simulator(0.000625, 1, 0.02, 0.1)
        random.seed(3)
        assert orvanta.Orvanta_Simulator(0.000625, 1, 0.02, 0.1) == expected


class TestPercentage:
    @pytest.mark.parametrize(
        "settings",
        [(1, 100, 10, 100), (2.5, 300, 20.5, 80.25), (Decimal("0.5"), 50, 5, 30)],
        ids=repr,
    )
    def test_it_matches_the_oracle(self, orvanta, capsys, settings):
        random.seed(11)
        expected = oracle.percentage(*settings, "user", True)
        state = random.getstate()
        random.seed(11)
        got = orvanta.Orvanta_Percentage(*settings, "user", True)
        assert type(got) is float and got == expected
        assert random.getstate() == state
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize(
        "already_checked, printed",
        [(False, True), (None, True), (0, True), ("", True), (True, False), ("yes", False)],
    )
    def test_the_progress_line_unless_already_checked(
        self, orvanta, capsys, already_checked, printed
    ):
        assert orvanta.Orvanta_Percentage(1, 100, 0, 100, object(), already_checked) == 100.0
        line = "Please wait while calculating the probability ...\n"
        assert capsys.readouterr().out == (line if printed else "")

    def test_the_boundaries_need_no_draw(self, orvanta):
        state = random.getstate()
        full = orvanta.Orvanta_Percentage(1, 100, 0, 100, "u", True)
        none = orvanta.Orvanta_Percentage(1, 100, 10, 7, "u", True)
        assert (full, type(full)) == (100.0, float) and (none, type(none)) == (0.0, float)
        assert random.getstate() == state

    def test_it_counts_ten_thousand_sessions(self, orvanta, monkeypatch):
        calls = []
        outcomes = iter(["yes"] * 9876 + ["no"] * 124)

        def simulator(*args):
            calls.append(args)
            return next(outcomes)

        monkeypatch.setattr(orvanta, "Orvanta_Simulator", simulator)
        assert orvanta.Orvanta_Percentage(2, 300, 40, 90, "u", True) == 98.76
        assert calls == [(2, 300, 40, 90)] * 10000

    def test_a_failing_session_ends_the_call(self, orvanta, capsys):
        with pytest.raises(ValueError, match="never ends"):
            orvanta.Orvanta_Percentage(0, 100, 10, 100, "u", False)
        assert capsys.readouterr().out == "Please wait while calculating the probability ...\n"


class TestOptimalBaseUnit:
    @pytest.fixture
    def scored(self, orvanta, monkeypatch):
        """Percentages from a table instead of simulations; records each call."""
        calls = []

        def percentage(*args):
            calls.append(args)
            return scored.table[args[0]]

        scored = type("Scored", (), {"calls": calls, "table": {}})
        monkeypatch.setattr(orvanta, "Orvanta_Percentage", percentage)
        return scored

    def test_the_first_best_candidate_wins(self, orvanta, host, scored, capsys):
        host.tablepilot.script("get_base_units", [1, 2, 5])
        scored.table = {1: 95.2, 2: 97.1, 5: 97.1}
        assert orvanta.Orvanta_Optimal_Base_Unit("cas", "tab", "EUR", 100, 10, 50, "me") == (
            2,
            97.1,
        )
        assert host.log.names() == ["Tablepilot.get_base_units"]
        assert host.log[0].args == ("cas", "tab", "EUR")
        assert scored.calls == [(b, 100, 10, 50, "me", True) for b in (1, 2, 5)]
        assert (
            capsys.readouterr().out == "Please wait while calculating the optimal base unit ...\n"
        )

    def test_no_eligible_candidate_gives_the_first_with_zero(self, orvanta, host, scored):
        host.tablepilot.script("get_base_units", (20, 50.0))
        result = orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u")
        assert result == (20, 0.0) and type(result[1]) is float
        assert scored.calls == []

    def test_each_setting_admits_equality_and_comparing_stops_at_the_first_failure(
        self, orvanta, host, scored
    ):
        compared = []

        class Unit(int):
            def __le__(self, other):
                compared.append((int(self), other))
                return int(self) <= other

        host.tablepilot.script("get_base_units", [Unit(10), Unit(11)])
        scored.table = {10: 50.0}
        best, percentage = orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 10, 10, 10, "u")
        assert (best, percentage) == (10, 50.0) and type(best) is Unit
        assert compared == [(10, 10), (10, 10), (10, 10), (11, 10)]

    def test_the_element_object_itself_is_returned(self, orvanta, host, scored):
        unit = Decimal("2.50")
        host.tablepilot.script("get_base_units", (1, unit))
        scored.table = {1: 10.0, unit: 20.0}
        best, _ = orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u")
        assert best is unit

    def test_a_candidate_whose_stake_rounds_to_zero_scores_zero(self, orvanta, host, scored):
        host.tablepilot.script("get_base_units", [0, 0.0005, 1])
        scored.table = {1: 12.5}
        assert orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u") == (1, 12.5)
        assert [c[0] for c in scored.calls] == [1]

    def test_an_empty_table_raises_value_error_after_the_progress_line(self, orvanta, host, capsys):
        host.tablepilot.script("get_base_units", [])
        with pytest.raises(ValueError):
            orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u")
        assert capsys.readouterr().out.startswith("Please wait while calculating the optimal")

    def test_a_table_that_cannot_be_indexed_fails_after_scoring(self, orvanta, host, scored):
        host.tablepilot.script("get_base_units", lambda *a: iter([1, 2]))
        scored.table = {1: 1.0, 2: 2.0}
        with pytest.raises(TypeError):
            orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u")
        assert len(scored.calls) == 2

    def test_a_candidate_that_cannot_be_compared_raises_type_error(self, orvanta, host, scored):
        host.tablepilot.script("get_base_units", ["1"])
        with pytest.raises(TypeError):
            orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u")

    def test_it_matches_the_oracle_end_to_end(self, orvanta, host, capsys):
        units = (0.5, 1, 2.5, 200)
        host.tablepilot.script("get_base_units", units)
        random.seed(5)
        expected = oracle.optimal_base_unit(units, 100, 10, 60, "u")
        state = random.getstate()
        random.seed(5)
        assert orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 60, "u") == expected
        assert random.getstate() == state


class Hostile:
    """A number-like object whose every operation raises."""

    class Refused(Exception):
        pass

    def _refuse(self, *args):
        raise Hostile.Refused("refused")

    __round__ = __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = __bool__ = _refuse
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = _refuse
    __truediv__ = __rtruediv__ = __hash__ = __iter__ = __getitem__ = __len__ = _refuse


HOSTILE_CASES = [
    # function, its other arguments, the position of the hostile one, whether it is used
    *[("Orvanta_Simulator", [1, 100, 1, 100], p, True) for p in range(4)],
    *[("Orvanta_Percentage", [1, 100, 1, 100, "u", True], p, p != 4) for p in range(6)],
    *[
        ("Orvanta_Optimal_Base_Unit", ["c", "t", "EUR", 100, 1, 100, "u"], p, 3 <= p <= 5)
        for p in range(7)
    ],
]


@pytest.mark.parametrize("name, args, position, used", HOSTILE_CASES)
def test_hostile_arguments_raise_their_own_errors(
    orvanta, host, monkeypatch, name, args, position, used
):
    host.tablepilot.script("get_base_units", [1, 2])
    monkeypatch.setattr(orvanta, "random", type("AlwaysHits", (), {"randint": lambda *_: 1})())
    args = list(args)
    args[position] = Hostile()
    if used:
        with pytest.raises(Hostile.Refused):
            getattr(orvanta, name)(*args)
    else:  # passed along untouched: the call completes
        assert getattr(orvanta, name)(*args) is not None
