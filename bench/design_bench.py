"""Timings of orvanta_lab.best_possible and orvanta_lab.design.

    python bench/design_bench.py [--quick] [--threads N]

Prints the time of the best plan at several settings (best of several calls), then the
designer at the tool's defaults over the stand-in table's base units, and at base unit 1 with
min_multiplier 1. Run it on an idle machine; `taskset -c 0,1` limits it to two cores.
"""

import argparse
import os

import orvanta_lab
from odds_bench import best_ms  # bench/ is the script's folder, first on sys.path

STANDIN_BASE_UNITS = (0.1, 0.2, 0.5, 1, 2, 5)
DEFAULTS = dict(initial_balance=500, goal=50, max_loss=300, table_limit=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats, no designer")
    parser.add_argument("--threads", type=int, default=None, help="designer threads")
    options = parser.parse_args()
    repeat = 3 if options.quick else 10
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"cores available to this process: {cores}")

    print("best_possible")
    for args, limit in [
        ((1, 100, 10, 100), None),
        ((1, 1000, 100, 500), None),
        ((0.1, 500, 50, 250), None),
        ((0.1, 500, 50, 250), 100),
        ((1, 500, 50, 300), 100),
        ((0.01, 500, 50, 250), None),
    ]:
        ms, r = best_ms(
            lambda: orvanta_lab.best_possible(*args, table_limit=limit),
            1 if args[0] == 0.01 else repeat,
        )
        print(
            f"  {args} table limit {limit}: {ms:8.2f} ms  p={r.probability:.6f}  "
            f"first stake {r.first_stake}  spins {r.expected_spins:.2f}  "
            f"residual {r.residual:.1e}  sweeps {r.sweeps}"
        )
    if options.quick or not hasattr(orvanta_lab, "design"):
        return

    print("design at the defaults " + str(DEFAULTS) + f", threads {options.threads or 'all'}")
    for units, low in [(STANDIN_BASE_UNITS, 2), ((1,), 1), ((0.1,), 2), ((0.5,), 1)]:
        ms, r = best_ms(
            lambda: orvanta_lab.design(
                **DEFAULTS, base_units=units, min_multiplier=low, threads=options.threads
            ),
            3,
        )
        print(
            f"  base units {units}, min_multiplier {low}: {ms:9.1f} ms  "
            f"candidates {sum(u['candidates'] for u in r.per_base_unit)}  "
            f"proven {[u['proven'] for u in r.per_base_unit]}"
        )
        best = r.best
        print(f"    best {best['base_unit']} {best['multipliers']} p={best['probability']:.6f}")


if __name__ == "__main__":
    main()
