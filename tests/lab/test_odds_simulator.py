"""exact_odds under the simulator's rules against long seeded runs of Orvanta's own simulator.

The probability is checked against `Orvanta_Percentage` (10000 sessions a call, the shared
generator seeded once), the expected final balance against the estimate's replay of the same
draws: with the seed of `random.seed`, the estimate plays exactly the sessions the simulator
plays, which the test first shows by its count of goals matching the percentage exactly.
"""

import math
import random
from fractions import Fraction

import pytest

import orvanta_lab

WIN = Fraction(32, 37)
LOSS = Fraction(5, 37)

# base unit, initial balance, goal, loss limit, calls of Orvanta_Percentage (10000 sessions each)
SETTINGS = [
    pytest.param((1, 100, 10, 100), 150, id="int-short"),
    pytest.param((0.37, 123.45, 7.5, 60), 100, id="float-short"),
    pytest.param((0.1, 500, 50, 250), 10, id="float-long"),
    pytest.param((2, 1000, 150, 700), 20, id="int-long"),
    pytest.param((0.5, 40, 0.5, 4), 100, id="goal-one-unit-loss-one-stake"),
    pytest.param((0.005, 5, 0.2, 3), 10, id="stake-of-four-cents"),
    pytest.param((0.05, 2000, 200, 1500), 3, id="range-34000"),
    pytest.param((0.01, 5000, 100, 4000), 2, id="range-410000"),
]


def percentage_runs(orvanta, args, calls, seed):
    random.seed(seed)
    counts = [round(orvanta.Orvanta_Percentage(*args, "player", True) * 100) for _ in range(calls)]
    return counts


@pytest.mark.parametrize("args, calls", SETTINGS)
def test_exact_probability_and_balance_agree_with_the_simulator(orvanta, args, calls):
    exact = orvanta_lab.exact_odds(*args)
    assert exact.method == "exact" and exact.rules == "simulator" and exact.ci95 is None
    n = calls * 10000
    reached = sum(percentage_runs(orvanta, args, calls, seed=11))
    se = math.sqrt(exact.probability * (1 - exact.probability) / n)
    assert abs(reached / n - exact.probability) <= 4 * se

    # The replay: the first 10000 sessions from seed 11 are the first call's sessions.
    first = percentage_runs(orvanta, args, 1, seed=11)[0]
    replay = orvanta_lab.exact_odds(*args, estimate=True, samples=10000, seed=11)
    assert round(replay.probability * 10000) == first
    replay = orvanta_lab.exact_odds(*args, estimate=True, samples=n, seed=11)
    assert round(replay.probability * n) == reached
    mean = exact.expected_final_balance
    variance = sum(p * (b - mean) ** 2 for b, p in exact.final_balance_distribution)
    assert abs(replay.expected_final_balance - mean) <= 4 * math.sqrt(variance / n)
    assert exact.expected_loss == pytest.approx(round(args[1], 2) - mean, abs=1e-9)


def test_a_goal_of_one_unit_and_a_loss_limit_of_one_stake_is_one_spin():
    r = orvanta_lab.exact_odds(1, 100, 1, 8, length_horizon=5)
    assert r.probability == float(WIN)
    assert r.final_balance_distribution == [(92.0, float(LOSS)), (101.0, float(WIN))]
    assert r.expected_final_balance == pytest.approx(float(WIN * 101 + LOSS * 92), rel=1e-15)
    assert r.expected_spins == 1.0 and r.expected_total_staked == 8.0
    assert r.session_length_distribution == [(1, 1.0)] and r.session_length_tail == 0.0


def test_a_return_to_the_mark_is_worked_out_by_hand():
    # Base 1, balance 100, goal 1, loss limit 24: a loss gives 92 at a stake of 16, four hits
    # give 94, 96, 98 and back to 100 (the base state again); a second loss ends the session.
    back = LOSS * WIN**4
    p = WIN / (1 - back)
    spins = (1 + LOSS * (1 + WIN + WIN**2 + WIN**3)) / (1 - back)
    r = orvanta_lab.exact_odds(1, 100, 1, 24)
    assert r.probability == pytest.approx(float(p), rel=1e-14, abs=r.error_bound)
    assert r.expected_spins == pytest.approx(float(spins), rel=1e-13)
    assert [b for b, _ in r.final_balance_distribution] == [76.0, 78.0, 80.0, 82.0, 101.0]
    assert r.final_balance_distribution[0][1] == pytest.approx(float(LOSS * LOSS / (1 - back)))


@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.37, 123.45, 7.5, 60)])
def test_session_lengths_sum_to_one_with_the_expected_mean(args):
    r = orvanta_lab.exact_odds(*args, length_horizon=3000)
    lengths = r.session_length_distribution
    assert [t for t, _ in lengths] == sorted(t for t, _ in lengths)
    assert sum(p for _, p in lengths) + r.session_length_tail == pytest.approx(1.0, abs=1e-12)
    assert sum(t * p for t, p in lengths) == pytest.approx(r.expected_spins, rel=1e-9)
    short = orvanta_lab.exact_odds(*args, length_horizon=10)
    assert short.session_length_distribution == [x for x in lengths if x[0] < 10]
    assert short.session_length_tail == pytest.approx(1 - sum(p for t, p in lengths if t < 10))
