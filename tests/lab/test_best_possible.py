"""orvanta_lab.best_possible against a plain value iteration, the bounds every plan obeys and
its own chain."""

import math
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


def test_a_lattice_too_large_is_refused():
    with pytest.raises(ValueError, match="base units"):
        orvanta_lab.best_possible(0.001, 10**8, 10**5, 10**5)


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
