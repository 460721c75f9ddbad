"""Demonstration: the strategy's simulation, tuning and live sessions against a stand-in host.

Run it with `bash scripts/demo.sh` (which builds and installs the modules first), or with an
interpreter that has them installed: `python examples/demo.py [--seed N]`.
"""

import argparse
import pathlib
import random
import sys
import time

# The host's modules must be importable before the strategy module is.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "standin_host"))

import Orvanta  # noqa: E402
import Tablepilot  # noqa: E402
from session import play_session  # noqa: E402

SETTINGS = [
    # base unit, initial balance, goal, loss limit
    (0.1, 500, 50, 250),
    (1, 100, 10, 100),
    (2.5, 5000, 1000, 2000),
    (0.5, 200, 20, 60),
    (1, 100, 50, 30),
]


LIVE_SESSIONS = [
    # base unit, initial balance, goal, loss limit, multipliers
    (1, 500, 50, 300, (2,) * 9),
    (0.5, 200, 20, 100, (2, 2, 3, 3, 2, 2, 2, 2, 2)),
    (2.5, 1000, 100, 400, (3,) * 9),
    (5, 200, 150, 80, (2,) * 9),
    (10, 1000, 200, 900, (4,) * 9),
]


def live_sessions(seed):
    print("Live sessions against the simulated table (virtual clock, table limit 100)")
    print(f"{'base unit':>10} {'balance':>8} {'goal':>6} {'loss limit':>10} {'rounds':>7} "
          f"{'final':>9} {'table':>9}  outcome")
    for i, (base_unit, balance, goal, loss, multipliers) in enumerate(LIVE_SESSIONS):
        table = play_session(Orvanta, base_unit=base_unit, initial_balance=balance, goal=goal,
                             max_loss=loss, multipliers=multipliers, seed=seed + i)
        record = table.saved_records[0]
        rounds = sum(1 for r in table.rounds if r.chips)
        print(f"{base_unit:>10} {balance:>8} {goal:>6} {loss:>10} {rounds:>7} {record[6]:>9} "
              f"{table.balance:>9.2f}  {record[7]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=2026, help="seed of the shared generator")
    seed = parser.parse_args().seed
    random.seed(seed)

    print(f"Success percentage over 10000 simulated sessions (seed {seed})")
    print(f"{'base unit':>10} {'balance':>8} {'goal':>6} {'loss limit':>10} {'success':>9} {'time':>9}")
    for base_unit, balance, goal, loss in SETTINGS:
        started = time.perf_counter()
        percentage = Orvanta.Orvanta_Percentage(base_unit, balance, goal, loss, "demo", True)
        elapsed = time.perf_counter() - started
        print(f"{base_unit:>10} {balance:>8} {goal:>6} {loss:>10} {percentage:>8.2f}% {elapsed:>8.3f}s")

    print()
    units = ", ".join(str(u) for u in Tablepilot.get_base_units("Demo Casino", "Table 1", "EUR"))
    print(f"Optimal base unit among the table's base units ({units}):")
    for balance, goal, loss in [(500, 50, 250), (100, 10, 100), (50, 40, 10)]:
        started = time.perf_counter()
        best, percentage = Orvanta.Orvanta_Optimal_Base_Unit(
            "Demo Casino", "Table 1", "EUR", balance, goal, loss, "demo")
        elapsed = time.perf_counter() - started
        print(f"  balance {balance}, goal {goal}, loss limit {loss}: base unit {best} "
              f"({percentage:.2f}%, {elapsed:.2f}s)")

    print()
    live_sessions(seed)


if __name__ == "__main__":
    main()
