"""exact_odds against the plain Python solution in exact fractions (`odds_oracle.py`)."""

import random

import pytest

import orvanta_lab
from odds_oracle import Session, solve

CASES = [
    pytest.param((1, 100, 10, 100), {}, id="ints"),
    pytest.param((0.37, 123.45, 7.5, 60), {}, id="floats"),
    pytest.param((0.005, 5, 0.2, 3), {}, id="half-cent-hits"),
    pytest.param((0.0007, 2, 0.05, 1), {}, id="one-cent-stake-gains-nothing"),
    pytest.param(
        (0.25, 33.3, 2.5, 20),
        dict(multipliers=[2.25, 2.25, 1.75, 3, 2, 2, 2, 2, 2]),
        id="live-float-multipliers",
    ),
    pytest.param(
        (1, 100, 10, 100),
        dict(multipliers=[3, 1.5, 2, 2.5, 2, 2, 2, 2, 2], table_limit=15),
        id="live-table-limit",
    ),
    pytest.param(
        (0.01, 10, 1, 5), dict(multipliers=[0.125, 0.1, 2, 2, 2, 2, 2, 2, 2]), id="live-zero-stake"
    ),
    pytest.param(
        (1, 200, 1, 104), dict(multipliers=[1, 1, 1, 1, 1, 1, 1, 2, 1.5]), id="live-past-level-nine"
    ),  # about 2 s: the loss at level 10 needs 4000 states
    pytest.param(
        (1, 100, 10, 60), dict(multipliers=[1, 1, 2, 1, 3, 2, 2, 2, 2]), id="live-kept-stakes"
    ),
    pytest.param(
        (0.5, 80, 6, 90),
        dict(multipliers=[2, 1, 1, 1, 2, 2, 2, 2, 2], table_limit=12),
        id="live-kept-stakes-table-limit",
    ),
]


@pytest.mark.parametrize("args, live", CASES)
def test_exact_odds_is_the_fraction_the_interpreter_arithmetic_gives(args, live):
    probability, balance, spins, ends = solve(Session(*args, **live))
    r = orvanta_lab.exact_odds(*args, **live)
    assert r.method == "exact"
    assert abs(r.probability - float(probability)) <= r.error_bound
    assert r.error_bound < 1e-12
    assert r.expected_final_balance == pytest.approx(float(balance), rel=1e-12)
    assert r.expected_spins == pytest.approx(float(spins), rel=1e-12)
    assert [b for b, _ in r.final_balance_distribution] == sorted(float(b) for b in ends)
    for (_, p), exact in zip(
        r.final_balance_distribution, (ends[k] for k in sorted(ends)), strict=True
    ):
        assert p == pytest.approx(float(exact), rel=1e-11, abs=1e-300)


def drawn_settings(seed):
    """Small sessions with amounts of every kind: odd cents, half cents, float multipliers
    below and above 1, a table limit or none."""
    rng = random.Random(seed)
    base = rng.choice([1, 2, 0.05, 0.13, 0.37, 0.005, 0.0625, 0.2, 1.25, 0.01])
    stake = round(8 * base, 2)
    args = (
        base,
        round(rng.uniform(0, 300), rng.choice([0, 1, 2])),
        round(stake / 8 * rng.uniform(1, 3), 2),
        round(stake * rng.uniform(2, 4), 2),
    )
    live = {}
    if rng.random() < 0.7:
        live["multipliers"] = [rng.choice([2, 3, 1.5, 2.25, 0.7, 1.1, 2.5]) for _ in range(9)]
    if rng.random() < 0.4:
        live["table_limit"] = round(stake / 4 * rng.uniform(1, 4), 2)
    return args, live


@pytest.mark.parametrize("seed", range(12))
def test_drawn_small_sessions_match_the_fraction(seed):
    args, live = drawn_settings(seed)
    r = orvanta_lab.exact_odds(*args, **live)
    if r.method != "exact":  # a stake fixed past level 9
        pytest.skip(r.note)
    probability, balance, spins, ends = solve(Session(*args, **live))
    assert abs(r.probability - float(probability)) <= r.error_bound, (args, live)
    assert r.expected_final_balance == pytest.approx(float(balance), rel=1e-12)
    assert r.expected_spins == pytest.approx(float(spins), rel=1e-12)
    assert [b for b, _ in r.final_balance_distribution] == sorted(float(b) for b in ends)
