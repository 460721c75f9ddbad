"""One live session of the strategy against the simulated table, on a virtual clock.

    python standin_host/session.py [--seed N]

runs a session with the stand-in host (this folder is then first on `sys.path`, so the
strategy module imports the stand-in `Tablepilot` and `Zavi_Viror`) and prints its report.
`play_session` does the same for a caller that has imported the strategy module itself.
"""

import argparse

import simtable


def play_session(
    orvanta,
    *,
    base_unit=1,
    initial_balance=500,
    goal=50,
    max_loss=300,
    multipliers=(2,) * 9,
    table_limit=100,
    seed=2026,
    live_stats=True,
):
    """Plays `orvanta.Orvanta_Strategy` against a fresh simulated table whose clock is also
    bound as the module's `time` for the session; returns the table, which holds what the
    session saved and mailed. The module's `time` and `Tablepilot` are restored afterwards."""
    clock = simtable.VirtualClock()
    table = simtable.SimTable(clock, balance=initial_balance, seed=seed, table_limit=table_limit)
    saved = orvanta.time, orvanta.Tablepilot
    orvanta.time, orvanta.Tablepilot = clock, table
    try:
        orvanta.Orvanta_Strategy(
            "Stand-in Casino",
            "Table 1",
            "EUR",
            base_unit,
            initial_balance,
            goal,
            max_loss,
            list(multipliers),
            "player@mail.example",
            "stand-in",
            live_stats,
        )
    finally:
        orvanta.time, orvanta.Tablepilot = saved
    return table


def main():
    import random

    import Orvanta

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=2026, help="seed of the wheel and the layouts")
    seed = parser.parse_args().seed
    random.seed(seed)
    table = play_session(Orvanta, seed=seed)
    _, casino, name, base_unit, initial, _, balance, outcome, duration = table.saved_records[0]
    played = [r for r in table.rounds if r.chips]
    print(
        f"{name} at {casino}, base unit {base_unit}: {initial} -> {balance} ({outcome}) "
        f"in {len(played)} rounds, {duration} of table time"
    )
    print(
        f"table balance {table.balance:.2f}, "
        f"{sum(r.repeated for r in played)} rounds placed with the repeat control"
    )


if __name__ == "__main__":
    main()
