"""orvanta_lab.best_possible against a plain value iteration, the bounds every plan obeys and
its own chain."""

import math
import re
from decimal import Decimal
from fractions import Fraction

import pytest

import orvanta_lab

P, Q = 32 / 37, 5 / 37


def units(amount, base_unit):
    return Fraction(repr(amount)) / Fraction(repr(base_unit))


def value_iteration(base_unit, initial_balance, goal, max_loss, table_limit=None):
    """The optimal chance by plain Jacobi value iteration over every stake that fits (the
    ones past the goal too), on balances x units above the start."""
    g = math.ceil(units(goal, base_unit))
    f = math.floor(units(max_loss, base_unit))

    def fits(x, k):
        if 8 * k > x + f:
            return False
        return table_limit is None or round(
            Fraction(2 * k) * Fraction(repr(base_unit)), 2
        ) <= Fraction(repr(table_limit))

    balances = range(-f, g)
    stakes = {x: [k for k in range(1, (x + f) // 8 + 1) if fits(x, k)] for x in balances}
    v = {x: 0.0 for x in balances}

    def at(x):
        return 1.0 if x >= g else v[x]

    for _ in range(100_000):
        new = {
            x: max((P * at(x + k) + Q * at(x - 8 * k) for k in stakes[x]), default=0.0)
            for x in balances
        }
        change = max(abs(new[x] - v[x]) for x in balances)
        v = new
        if change < 1e-15:
            break
    return v[0]


def chain_of(plan, base_unit, initial_balance, goal):
    """The plan's own chain, by plain iteration: chance, spins, staked, final balance."""
    stake_at = {b: s for b, s in plan.stakes}
    target = initial_balance + goal
    chance, spins, staked, final = ({b: 0.0 for b in stake_at} for _ in range(4))

    def get(d, b, terminal):
        key = float(b)
        return d.get(key, terminal)

    for _ in range(100_000):
        change = 0.0
        for b, s in plan.stakes:
            won, lost = round(b + s / 8, 10), round(b - s, 10)
            reached = won >= target - 1e-9
            c = P * (1.0 if reached else get(chance, won, 0.0)) + Q * get(chance, lost, 0.0)
            t = 1 + P * (0 if reached else get(spins, won, 0)) + Q * get(spins, lost, 0)
            st = s + P * (0 if reached else get(staked, won, 0)) + Q * get(staked, lost, 0)
            fb = P * (won if reached else get(final, won, won)) + Q * get(final, lost, lost)
            change = max(change, abs(c - chance[b]), abs(t - spins[b]) / t)
            chance[b], spins[b], staked[b], final[b] = c, t, st, fb
        if change < 1e-15:
            break
    start = float(initial_balance)
    return chance[start], spins[start], staked[start], final[start]


SMALL = [
    (1, 100, 10, 100, None),
    (1, 100, 10, 100, 3),
    (1, 50, 7, 40, None),
    (1, 50, 7, 40, 2),
    (2, 100, 9, 60, None),
    (0.5, 60, 5, 30, 1.5),
    (0.25, 40, 3, 25, None),
    (1, 200, 30, 64, None),
    (1, 200, 30, 64, 4),
    (5, 1000, 25, 400, 20),
]


@pytest.mark.parametrize("base_unit, balance, goal, loss, limit", SMALL)
def test_the_value_is_that_of_a_plain_value_iteration(base_unit, balance, goal, loss, limit):
    r = orvanta_lab.best_possible(base_unit, balance, goal, loss, table_limit=limit)
    assert r.probability == pytest.approx(
        value_iteration(base_unit, balance, goal, loss, limit), abs=1e-9
    )
    assert 0 <= r.residual < 1e-12
    # The plan's own chain gives the value, its spins and its stakes; Wald's identity holds.
    chance, spins, staked, final = chain_of(r, base_unit, balance, goal)
    assert r.probability == pytest.approx(chance, abs=1e-9)
    assert r.expected_spins == pytest.approx(spins, rel=1e-9)
    assert r.expected_total_staked == pytest.approx(staked, rel=1e-9)
    assert r.expected_loss == pytest.approx(balance - final, rel=1e-9, abs=1e-9)
    assert r.expected_loss == pytest.approx(r.expected_total_staked / 37, rel=1e-9)
    assert r.probability < r.ceiling == loss / (loss + goal)
    # Every stake of the plan fits.
    for b, s in r.stakes:
        assert b - s >= balance - loss - 1e-9 and s > 0
        assert limit is None or round(s / 4, 2) <= limit


@pytest.mark.parametrize(
    "args, expected",
    [
        ((1, 100, 10, 100), 0.878912),
        ((1, 1000, 100, 500), 0.788958),
    ],
)
def test_public_check_values(args, expected):
    r = orvanta_lab.best_possible(*args)
    assert round(r.probability, 6) == expected
    assert r.residual < 1e-12


def test_no_plan_beats_the_ceiling_and_a_progression_is_below_the_plan():
    r = orvanta_lab.best_possible(1, 500, 50, 300, table_limit=100)
    design = orvanta_lab.exact_odds(1, 500, 50, 300, multipliers=[2] * 9, table_limit=100)
    assert design.probability < r.probability < r.ceiling
    assert r.first_stake == dict(r.stakes)[500.0]


@pytest.mark.parametrize("base_unit, balance", [(0.2, 5.4), (0.1, 0.3), (0.05, 123.45), (1, 100)])
def test_the_plans_balances_are_the_decimals_nearest_floats(base_unit, balance):
    # balance + x base units, worked out in decimals and rounded once to a float.
    r = orvanta_lab.best_possible(base_unit, balance, 3, 4 * base_unit * 8)
    start, unit = Decimal(repr(balance)), Decimal(repr(base_unit))
    xs = sorted(round((Decimal(b) - start) / unit) for b, _ in r.stakes)
    assert xs == list(range(xs[0], xs[0] + len(xs)))  # every balance where a stake fits
    assert sorted(b for b, _ in r.stakes) == [float(start + x * unit) for x in xs]
    assert all(s == round(8 * round(s / (8 * base_unit)) * base_unit, 2) for _, s in r.stakes)


def test_a_setting_where_no_stake_fits_after_a_miss():
    # Loss limit of one stake: one spin at the stake that reaches the goal at once.
    r = orvanta_lab.best_possible(1, 100, 1, 8)
    assert r.probability == P
    assert r.first_stake == 8 and r.stakes == [(100.0, 8)]
    assert r.expected_spins == 1.0


@pytest.mark.parametrize(
    "change, error, setting",
    [
        (dict(base_unit=0), ValueError, "base_unit"),
        (dict(base_unit=True), ValueError, "base_unit"),
        (dict(goal=-1), ValueError, "goal"),
        (dict(max_loss=float("nan")), ValueError, "max_loss"),
        (dict(table_limit=1), ValueError, "table_limit"),
        (dict(initial_balance="100"), TypeError, "initial_balance"),
        (dict(table_limit="5"), TypeError, "table_limit"),
    ],
)
def test_settings_are_checked_as_the_exact_odds_check_them(change, error, setting):
    settings = dict(base_unit=1, initial_balance=100, goal=10, max_loss=100) | change
    with pytest.raises(error, match=setting):
        orvanta_lab.best_possible(**settings)


@pytest.mark.parametrize(
    "args, shown, units",
    [
        (
            (0.001, 10**8, 10**5, 10**5),
            "base_unit=0.001, goal=100000, max_loss=100000",
            "200,000,000",
        ),
        # Just past the bound, a loss limit that is not whole units, an int base unit.
        ((0.01, 500, 50, 19950.01), "base_unit=0.01, goal=50, max_loss=19950.01", "2,000,001"),
        ((1, 10**9, 10**6, 10**6 + 1), "base_unit=1, goal=1000000, max_loss=1000001", "2,000,001"),
    ],
)
def test_a_range_past_the_bound_is_refused_before_the_work(args, shown, units):
    # The refusal names the settings that make the range, as typed, and the bound.
    message = f"{shown}: {units} base units of range, more than best_possible works out "
    with pytest.raises(ValueError, match=re.escape(message + "(at most 2,000,000)")):
        orvanta_lab.best_possible(*args)


def test_numbers_are_taken_as_the_exact_odds_take_them():
    # numpy's ints through operator.index, its floats through float(), in the best possible
    # plan and in the designer alike.
    np = pytest.importorskip("numpy")
    plain = orvanta_lab.best_possible(1, 100, 10, 100, table_limit=50)
    assert (
        orvanta_lab.best_possible(
            np.int64(1), np.int32(100), np.float64(10), np.uint16(100), table_limit=np.int64(50)
        )
        == plain
    )
    design = orvanta_lab.design(100, 10, 100, base_units=[1], table_limit=50, threads=1)
    assert (
        orvanta_lab.design(
            np.int64(100),
            np.float32(10),
            100,
            base_units=[np.int64(1)],
            table_limit=np.float64(50),
            threads=1,
        )
        == design
    )
    with pytest.raises(TypeError, match="base_unit"):
        orvanta_lab.best_possible(np.bool_(True), 100, 10, 100)


def loop_value_iteration(base_unit, initial_balance, goal, max_loss, table_limit=None):
    """The optimal chance by plain Jacobi value iteration, with the live loop's own tests on
    the interpreter's values: the balance x units above round(initial_balance, 2) and the
    stake of k units as the floats nearest to their decimals, the goal and the floor on the
    amounts as given."""
    from decimal import Decimal

    start, unit = Decimal(repr(round(initial_balance, 2))), Decimal(repr(base_unit))

    def balance(x):
        return float(start + x * unit)

    def stake(k):
        return float(8 * k * unit)

    low = math.floor((initial_balance - max_loss - float(start)) / base_unit) - 3
    top = math.ceil((initial_balance + goal - float(start)) / base_unit) + 3
    balances = [x for x in range(low, top) if not balance(x) >= initial_balance + goal]
    stakes = {
        x: [
            k
            for k in range(1, (x - low) // 8 + 1)
            if balance(x) - stake(k) >= initial_balance - max_loss
            and (table_limit is None or round(stake(k) / 4, 2) <= table_limit)
        ]
        for x in balances
    }
    v = {x: 0.0 for x in balances}

    def at(x):
        return v.get(x, 0.0) if x in v else (1.0 if balance(x) >= initial_balance + goal else 0.0)

    for _ in range(100_000):
        new = {
            x: max((P * at(x + k) + Q * at(x - 8 * k) for k in stakes[x]), default=0.0)
            for x in balances
        }
        change = max(abs(new[x] - v[x]) for x in balances)
        v = new
        if change < 1e-16:
            break
    return at(0)


# The reporter's cases: 5.4 + 0.4 is 5.800000000000001, so a balance of 5.80 has not reached
# the goal; and settings off the cents.
LOOP_CASES = [
    (0.2, 5.4, 0.4, 1.81, None),
    (1, 100, 10.004, 100, None),
    (1, 100, 1, 7.996, 100),
    (0.1, 0.7, 0.2, 0.55, None),
    (0.5, 100.004, 3, 20.003, None),
    (0.1, 1000, 8.4, 15.3, None),
    (0.2, 1000, 24.0, 18.4, 50),
]


def generated_loop_cases(count=24, seed=11):
    import random

    rng = random.Random(seed)
    cases = []
    for n in range(count):
        base = rng.choice([0.1, 0.2, 0.5, 1, 0.05])
        balance = rng.choice([5.4, 10.3, 100, 1000, 0.7, 33.33])
        goal = round(rng.randint(1, 40) * base * rng.choice([1, 1.1]), 2 if n % 2 else 3)
        loss = round(rng.randint(1, 30) * base * 8 + rng.choice([0, 0.01, 0.004]), 3)
        limit = rng.choice([None, None, round(2 * base, 2), 10])
        cases.append((base, balance, max(goal, 0.01), loss, limit))
    return cases


@pytest.mark.parametrize(
    "base_unit, balance, goal, loss, limit", LOOP_CASES + generated_loop_cases()
)
def test_the_value_is_that_of_the_live_loops_own_tests(base_unit, balance, goal, loss, limit):
    r = orvanta_lab.best_possible(base_unit, balance, goal, loss, table_limit=limit)
    assert r.probability == pytest.approx(
        loop_value_iteration(base_unit, balance, goal, loss, limit), abs=1e-12
    )
    assert r.residual < 1e-12


def test_the_reporters_ceiling_is_the_live_loops():
    # No plan passes the chance of two bold stakes: a balance of 5.80 is below 5.4 + 0.4.
    assert round(100 * orvanta_lab.best_possible(0.2, 5.4, 0.4, 1.81).probability, 2) == 64.69


@pytest.mark.parametrize(
    "args",
    [
        (1, 100_000_000, 1000, 99000, 2),  # a stake of one unit: a long walk, solved at once
        (0.01, 500, 50, 950, None),  # 100,000 units
    ],
)
def test_wide_ranges_are_solved_with_their_certificate(args):
    r = orvanta_lab.best_possible(*args[:4], table_limit=args[4])
    assert 0 <= r.residual < 1e-12
    assert r.expected_loss == pytest.approx(r.expected_total_staked / 37, rel=1e-9)
