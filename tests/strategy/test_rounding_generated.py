"""The native round(x, 2) against the interpreter's own on generated numbers."""

import math
import struct
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from test_rounding import same

# The fixtures used here hold nothing that one example could leave behind for the next.
GENERATED = settings(
    max_examples=400,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


def steps_away(x, steps):
    """The float `steps` representable values above (below, when negative) x."""
    for _ in range(abs(steps)):
        x = math.nextafter(x, math.copysign(math.inf, steps))
    return x


ulps = st.integers(-3, 3)
# The float nearest to a decimal half n + 0.005 of every size, and its neighbours.
decimal_halves = st.builds(
    lambda n, k: steps_away(float(Fraction(2 * n + 1, 200)), k), st.integers(-(2**53), 2**53), ulps
)
# Exact binary ties: x * 100 is exactly half an odd integer when x is an odd number of eighths.
exact_ties = st.builds(
    lambda j, k: steps_away((2 * j + 1) / 8, k), st.integers(-(2**51), 2**51), ulps
)
# Any 64 bits: subnormals, huge values, both zeros, infinities and NaNs with any payload.
bit_patterns = st.integers(0, 2**64 - 1).map(
    lambda bits: struct.unpack("<d", bits.to_bytes(8, "little"))[0]
)
# Around the value where the native form hands over to the interpreter's conversion.
native_edge = st.builds(
    lambda sign, k: steps_away(sign * 2**51 / 100, k),
    st.sampled_from([1, -1]),
    st.integers(-2000, 2000),
)

KINDS = {
    "floats": st.floats(),
    "decimal_halves": decimal_halves,
    "exact_ties": exact_ties,
    "bit_patterns": bit_patterns,
    "native_edge": native_edge,
    "ints": st.integers(-(2**70), 2**70),
}


@pytest.mark.parametrize("kind", KINDS)
@GENERATED
@given(data=st.data())
def test_the_native_round_is_the_interpreters(testing, kind, data):
    x = data.draw(KINDS[kind], label="x")
    assert same(testing.round2(x), round(x, 2)), (x, testing.round2(x), round(x, 2))
