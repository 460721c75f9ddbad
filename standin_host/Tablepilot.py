"""A stand-in for the host application's table automation module.

The live table calls are answered by a simulated table (`simtable.SimTable`): the one passed
to `use_table`, or else one made on first use that runs on the real clock. A host-like script
puts this folder on `sys.path` before importing the strategy module.
"""

import simtable

# The base units the demonstration table offers.
BASE_UNITS = (0.1, 0.2, 0.5, 1, 2, 5)

_table = None


def get_base_units(casino, table, currency):
    """The base units that `table` of `casino` offers in `currency`."""
    return BASE_UNITS


def use_table(sim_table):
    """Makes `sim_table` the table that the live calls play on; returns it."""
    global _table
    _table = sim_table
    return sim_table


def current_table():
    global _table
    if _table is None:
        _table = simtable.SimTable()
    return _table


def _delegate(name):
    def host_function(*args, **kwargs):
        return getattr(current_table(), name)(*args, **kwargs)

    host_function.__name__ = name
    host_function.__doc__ = getattr(simtable.SimTable, name).__doc__
    return host_function


LIVE_CALLS = (
    "is_light",
    "mute",
    "speak_message",
    "max_bets",
    "can_I_bet",
    "bet_time_closed",
    "result_check",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_twelve",
    "click_on_square",
    "click_at_repeat",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
)
for _name in LIVE_CALLS:
    globals()[_name] = _delegate(_name)
del _name
