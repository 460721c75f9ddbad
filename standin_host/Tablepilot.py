"""A stand-in for the host application's table automation module.

It answers the calls the strategy's tuning makes; the live table calls are not part of it.
"""

# The base units the demonstration table offers.
BASE_UNITS = (0.1, 0.2, 0.5, 1, 2, 5)


def get_base_units(casino, table, currency):
    """The base units that `table` of `casino` offers in `currency`."""
    return BASE_UNITS
