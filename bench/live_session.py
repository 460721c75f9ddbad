"""Benchmark: live sessions against the simulated table on a virtual clock.

    python bench/live_session.py [--sessions N]

Plays N sessions (seeds 1 to N) of `Orvanta_Strategy` with the stand-in host and reports the
wall time per session and per round. The table's clock is virtual, so what is measured is the
strategy's own work plus the stand-in's.
"""

import argparse
import pathlib
import random
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "standin_host"))

import Orvanta
import session


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=50)
    count = parser.parse_args().sessions
    rounds = 0
    slowest = 0.0
    started = time.perf_counter()
    for seed in range(1, count + 1):
        random.seed(seed)
        one = time.perf_counter()
        table = session.play_session(
            Orvanta, base_unit=0.1, initial_balance=200, goal=40, max_loss=190, seed=seed
        )
        slowest = max(slowest, time.perf_counter() - one)
        rounds += sum(1 for r in table.rounds if r.chips)
    elapsed = time.perf_counter() - started
    print(
        f"{count} sessions, {rounds} rounds: {elapsed / count * 1000:.1f} ms a session "
        f"(slowest {slowest * 1000:.1f} ms), {elapsed / rounds * 1e6:.0f} us a round"
    )


if __name__ == "__main__":
    main()
