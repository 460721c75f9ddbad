"""Timings of orvanta_lab.best_possible over ranges of 10**4 to 10**6 base units.

    python bench/best_possible_bench.py [--quick]

Prints the time of each call (best of several), the chance, the residual and the sweeps (the
last setting's plan has stakes of at most 15 units: its chain is solved as a banded system). Run
it on an idle machine; `taskset -c 0,1` limits it to two cores (the work runs on one).
"""

import argparse

import orvanta_lab
from odds_bench import best_ms  # bench/ is the script's folder, first on sys.path

SETTINGS = [
    # (base unit, balance, goal, loss limit, table limit): range in base units
    ((0.1, 500, 50, 950, None), "10^4"),
    ((0.01, 500, 50, 950, None), "10^5"),
    ((0.01, 500, 100, 900, 100), "10^5, table limit 100"),
    ((1, 100_000_000, 1000, 99_000, 2), "10^5, table limit 2"),
    ((0.001, 500, 50, 950, None), "10^6"),
    ((1, 100_000_000, 1000, 999_000, 30), "10^6, table limit 30"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one call each, no 10^6")
    options = parser.parse_args()
    for (base, balance, goal, loss, limit), label in SETTINGS:
        wide = label.startswith("10^6")
        if options.quick and wide:
            continue
        repeat = 1 if options.quick or wide else 3
        ms, r = best_ms(
            lambda: orvanta_lab.best_possible(base, balance, goal, loss, table_limit=limit),
            repeat,
        )
        print(
            f"  {label:24} {ms:9.1f} ms  p={r.probability:.12g}  residual {r.residual:.1e}  "
            f"sweeps {r.sweeps}"
        )


if __name__ == "__main__":
    main()
