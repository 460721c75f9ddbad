"""The module's native round(x, 2) against the interpreter's own, value for value."""

import math
import random
import struct
from decimal import Decimal
from fractions import Fraction

import pytest


def same(a, b):
    """Identical results: same type, same value, same sign of zero, nan for nan."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))
    return a == b


def check(testing, values):
    bad = [x for x in values if not same(testing.round2(x), round(x, 2))]
    assert bad == [], [(x, testing.round2(x), round(x, 2)) for x in bad[:5]]


def with_neighbours(xs):
    for x in xs:
        yield x
        yield math.nextafter(x, math.inf)
        yield math.nextafter(x, -math.inf)


def test_decimal_halves_and_their_neighbours(testing):
    check(testing, with_neighbours(k / 200 for k in range(-400_001, 400_002, 2)))


def test_binary_halves_of_hundredths_at_every_scale(testing):
    halves = [(n + 0.5) / 100 * s for n in (0, 1, 2, 7, 12345, 2**40 + 1) for s in (1, -1)]
    halves += [2.0**e * m for e in range(-30, 52) for m in (0.005, 0.015, 0.125, 0.375)]
    check(testing, with_neighbours(halves))


def test_random_floats_of_every_magnitude(testing):
    rng = random.Random(7)
    values = [rng.uniform(-1, 1) * 2.0 ** rng.randint(-60, 60) for _ in range(300_000)]
    values += [
        struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(300_000)
    ]
    check(testing, values)


def test_the_edges_of_the_native_range_and_the_special_values(testing):
    edge = 2**51 / 100
    values = [
        edge,
        -edge,
        2.0**52,
        2.0**52 - 0.5,
        2.0**53,
        1e308,
        -1e308,
        5e-324,
        -5e-324,
        0.0,
        -0.0,
        math.inf,
        -math.inf,
        math.nan,
        -0.001,
        0.004999999999999999,
    ]
    check(testing, with_neighbours(v for v in values if math.isfinite(v)))
    check(testing, values)


@pytest.mark.parametrize(
    "x",
    [0, 7, -3, 2**80, True, False, Decimal("2.675"), Fraction(1, 8), Decimal("-0.001")],
    ids=repr,
)
def test_other_numbers_round_as_the_interpreter_rounds_them(testing, x):
    assert same(testing.round2(x), round(x, 2))


def test_a_type_without_round_raises_the_interpreters_error(testing):
    with pytest.raises(TypeError, match="__round__"):
        testing.round2("1.5")
