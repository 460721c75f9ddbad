"""Reference counts and memory of the analysis module: many exact solves, estimates and refused
settings leave nothing behind (see leakcheck.py). Marked `refcount`, like the modules' own."""

import pytest

from leakcheck import assert_steady, raising

orvanta_lab = pytest.importorskip("orvanta_lab")

pytestmark = pytest.mark.refcount


def amounts():
    """Argument objects of their own (not cached small ints), so their counts are ours."""
    return float("1.0"), float("100.0"), float("10.0"), float("40.0")


@pytest.mark.parametrize(
    "keywords",
    [
        {},
        {"multipliers": [2, 3, 2, 2, 2, 2, 2, 2, 2], "table_limit": float("50.0")},
        {"length_horizon": 50},
        {"estimate": True, "samples": 200, "seed": 7},
    ],
    ids=["simulator", "live", "lengths", "estimate"],
)
def test_solves_leave_nothing_behind(keywords):
    args = amounts()
    watched = [*args, *keywords.values()]
    assert_steady(lambda: orvanta_lab.exact_odds(*args, **keywords), watched, calls=300)


@pytest.mark.parametrize(
    "bad, error",
    [
        ({"multipliers": [2, 2, 0, 2, 2, 2, 2, 2, 2]}, ValueError),
        ({"multipliers": [2, 2]}, ValueError),
        ({"table_limit": float("0.1")}, ValueError),
        ({"multipliers": [2, None, 2, 2, 2, 2, 2, 2, 2]}, TypeError),
    ],
    ids=["zero-multiplier", "short-list", "low-limit", "not-a-number"],
)
def test_refusals_leave_nothing_behind(bad, error):
    args = amounts()
    watched = [*args, *bad.values()]
    assert_steady(raising(error, orvanta_lab.exact_odds, *args, **bad), watched, calls=1000)
