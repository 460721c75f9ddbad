"""Timings of orvanta_lab.best_possible and orvanta_lab.design.

    python bench/design_bench.py [--quick] [--threads N]

Prints the time of the best plan at several settings (best of several calls), then the
designer at its targets (the tool's defaults over the stand-in table's base units and at base
unit 0.01, min_multiplier 2 and 1; goal 500 with loss limit 500 at 0.1 and 0.2), with and
without the frontier, each call in a fresh process with its peak resident memory. Run it on an
idle machine; `taskset -c 0,1` and `--threads 2` limit it to two cores.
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

    print(
        "design (time of one call in a fresh process, its peak resident memory), "
        f"threads {options.threads or 'all'}"
    )
    for name, settings, units, low in DESIGN_CASES:
        for with_frontier in (True, False):
            print(f"  {name}, min_multiplier {low}, frontier {with_frontier}:", flush=True)
            print("    " + design_in_child(settings, units, low, options.threads, with_frontier))


# (name, settings, base units, min multiplier): the designer's targets.
DESIGN_CASES = [
    ("defaults", DEFAULTS, STANDIN_BASE_UNITS, 2),
    ("defaults", DEFAULTS, STANDIN_BASE_UNITS, 1),
    ("defaults", DEFAULTS, (0.01,), 2),
    ("defaults", DEFAULTS, (0.01,), 1),
    (
        "double 500",
        dict(initial_balance=500, goal=500, max_loss=500, table_limit=100),
        (0.1, 0.2),
        2,
    ),
]

CHILD = """
import json, resource, sys, time
from orvanta_lab import _analysis
settings, units, low, threads, with_frontier = json.loads(sys.argv[1])
start = time.perf_counter()
raw = _analysis.design(settings["initial_balance"], settings["goal"], settings["max_loss"],
    base_units=units, table_limit=settings["table_limit"], min_multiplier=low,
    threads=threads or 0, frontier=with_frontier)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
best = max(raw, key=lambda e: e["best"]["probability"])
print(json.dumps(dict(seconds=seconds, peak_mb=peak,
    units=[[e["base_unit"], e["candidates"], e["solved"], e["pruned"],
            e["exact"] == e["solved"] == e["candidates"] - e["pruned"]] for e in raw],
    best=[best["base_unit"], best["best"]["multipliers"], best["best"]["probability"]])))
"""


def design_in_child(settings, units, low, threads, with_frontier):
    """One design call in a fresh interpreter: its time, peak memory and counts."""
    import json
    import subprocess
    import sys

    args = json.dumps([settings, list(units), low, threads, with_frontier])
    out = subprocess.run(
        [sys.executable, "-c", CHILD, args], capture_output=True, text=True, check=True
    ).stdout
    r = json.loads(out)
    rows = "; ".join(
        f"{u} {n} candidates {s} solved {p} pruned{' proven' if ok else ' NOT proven'}"
        for u, n, s, p, ok in r["units"]
    )
    return (
        f"{r['seconds']:8.2f} s  peak {r['peak_mb']:.0f} MB  best {r['best'][0]} "
        f"{r['best'][1]} p={r['best'][2]:.6f}\n    {rows}"
    )


if __name__ == "__main__":
    main()
