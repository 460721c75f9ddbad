"""The live rules test the goal and the loss limit on the amounts as given, as the live loop
does; the simulator's rules round them to cents first, as the simulator does."""

import pytest

import orvanta_lab

LIVE = dict(multipliers=[2] * 9, table_limit=100)


def figures(r):
    return r.probability, r.expected_spins, r.expected_total_staked


@pytest.mark.parametrize(
    "raw, same",
    [
        # A balance of whole cents reaches 110.004 where it reaches 110.01.
        ((1, 100, 10.004, 100), (1, 100, 10.01, 100)),
        # A floor of 92.004: after a stake of 8 from 100 the balance 92 is below it.
        ((1, 100, 10, 7.996), (1, 100, 10, 7.99)),
        ((0.5, 100.004, 3, 20.003), (0.5, 100.004, 3, 20.01)),
    ],
)
def test_the_live_rules_take_the_amounts_as_given(raw, same):
    assert figures(orvanta_lab.exact_odds(*raw, **LIVE)) == figures(
        orvanta_lab.exact_odds(*same, **LIVE)
    )
    # The simulator rounds them: 10.004 is 10.00, 7.996 is 8.00.
    rounded = tuple(round(a, 2) for a in raw)
    assert figures(orvanta_lab.exact_odds(*raw)) == figures(orvanta_lab.exact_odds(*rounded))


def test_a_loss_limit_below_the_first_stake_plays_no_spin():
    r = orvanta_lab.exact_odds(1, 100, 1, 7.996, **LIVE)
    assert r.probability == 0 and r.expected_spins == 0
    assert orvanta_lab.exact_odds(1, 100, 1, 8, **LIVE).probability > 0
