"""Timings of orvanta_lab.exact_odds and exact_odds_many.

    python bench/odds_bench.py [--quick]

Prints the time per call (best of several) at the target settings under both rule sets, a
tuning table of ten base units one by one and as one batch, then the growth table: the range
(goal + loss limit) / base unit from 1,000 to 1,000,000 units against the time, the time per
unit of range and the peak resident memory of a fresh process making that one call. Then the
state-by-state reference at the small ranges for comparison, and the session-length pass.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import orvanta_lab

LIVE = dict(multipliers=[2] * 9)
TOOL = dict(multipliers=[2] * 9, table_limit=100)  # the tool's default live rules


def best_ms(call, repeat):
    best = float("inf")
    for _ in range(repeat):
        began = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - began)
    return best * 1e3, result


# The peak resident memory of the process: VmHWM (reset by exec, unlike ru_maxrss, which
# a child keeps from the parent it was forked from), else ru_maxrss.
PROBE = """
import json, sys, time
import orvanta_lab

def peak_mb():
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

args, kwargs = json.loads(sys.argv[1])
before = peak_mb()
began = time.perf_counter()
r = orvanta_lab.exact_odds(*args, **kwargs)
seconds = time.perf_counter() - began
print(json.dumps([seconds, peak_mb(), before, r.method, r.states, r.error_bound,
                  r.probability, len(r.final_balance_distribution)]))
"""


def fresh(args, kwargs=None):
    """One call in a fresh interpreter: (seconds, peak MB, MB before the call, method, ...)."""
    out = subprocess.run(
        [sys.executable, "-c", PROBE, json.dumps([args, kwargs or {}])],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


# 4,096 multiplier sets at the tool's defaults, base unit 0.1: multipliers 2 to 5 in the first
# six levels (about 5.5 million final-balance pairs in all).
MULTIPLIER_SETS = [
    dict(
        base_unit=0.1,
        initial_balance=500,
        goal=50,
        max_loss=300,
        table_limit=100,
        multipliers=[2 + (i >> (2 * b) & 3) for b in range(6)] + [2] * 3,
    )
    for i in range(4096)
]


def batch_scaling(repeat):
    """exact_odds_many on the 4,096 sets on 1, 2, 4 and 8 threads, the process pinned to 8 of
    its cores (as `taskset -c` with eight would): the time to the results, the speed-up and
    the efficiency against one thread, then the time to read every final-balance list."""
    allowed = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    pinned = len(allowed) >= 8
    if pinned:
        os.sched_setaffinity(0, allowed[:8])
    where = f"pinned to cores {allowed[:8]}" if pinned else "not pinned (fewer than 8 cores)"
    print(f"exact_odds_many, {len(MULTIPLIER_SETS)} multiplier sets, base 0.1, {where}")
    times = {}
    for threads in (1, 2, 4, 8):
        ms = float("inf")
        for _ in range(max(3, repeat // 4)):
            results = None  # the last call's results are freed before the clock starts
            began = time.perf_counter()
            results = orvanta_lab.exact_odds_many(MULTIPLIER_SETS, threads=threads)
            ms = min(ms, (time.perf_counter() - began) * 1e3)
        times[threads] = ms
        print(
            f"  {threads} thread(s): {ms:7.1f} ms  speed-up {times[1] / ms:4.2f}  "
            f"efficiency {times[1] / ms / threads:4.0%}"
        )
    began = time.perf_counter()
    pairs = sum(len(r.final_balance_distribution) for r in results)
    print(
        f"  reading all {pairs:,} final-balance pairs afterwards: "
        f"{(time.perf_counter() - began) * 1e3:.0f} ms (built on first read)"
    )
    if pinned:
        os.sched_setaffinity(0, allowed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats, ranges to 100,000")
    quick = parser.parse_args().quick
    repeat = 3 if quick else 20

    print(f"targets (best of {repeat})")
    for args, rules, target in [
        ((0.1, 500, 50, 250), {}, "under 1 ms"),
        ((0.1, 500, 50, 300), TOOL, "under 2 ms (the tool's defaults)"),
        ((0.01, 5000, 1000, 4999), {}, "under 0.5 s"),
        ((0.01, 5000, 1000, 4999), LIVE, "under 0.5 s"),
        ((0.01, 100000, 1000, 9000), {}, "under 0.5 s"),
        ((0.01, 100000, 1000, 9000), LIVE, "under 0.5 s"),
        ((0.1, 5000, 500, 4000), {}, ""),
        ((1, 1000, 100, 500), {}, ""),
    ]:
        heavy = args[0] == 0.01
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args, **rules), 3 if heavy else repeat)
        print(
            f"  {args} {rules if rules else 'simulator'}: {ms:9.2f} ms  {r.method}  "
            f"p={r.probability:.9f}  error bound {r.error_bound:.1e}  {target}"
        )

    units = [0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 20]
    ms, _ = best_ms(lambda: [orvanta_lab.exact_odds(u, 500, 50, 250) for u in units], repeat)
    print(
        f"  tuning table of {len(units)} base units at (500, 50, 250), one call each: "
        f"{ms:.2f} ms in all"
    )
    batch = [dict(base_unit=u, initial_balance=500, goal=50, max_loss=250) for u in units]
    for threads in (1, 4):
        ms, _ = best_ms(lambda: orvanta_lab.exact_odds_many(batch, threads=threads), repeat)
        print(f"  the same as one batch on {threads} thread(s): {ms:.2f} ms")
    designs = [
        dict(
            base_unit=0.1,
            initial_balance=500,
            goal=50,
            max_loss=300,
            multipliers=[2 + (i >> b & 1) for b in range(9)],
            table_limit=100,
        )
        for i in range(512)
    ]
    for threads in (1, 4):
        ms, _ = best_ms(lambda: orvanta_lab.exact_odds_many(designs, threads=threads), 3)
        print(
            f"  512 multiplier sets of 2s and 3s at the tool's defaults, base 0.1, "
            f"{threads} thread(s): {ms:.1f} ms"
        )

    batch_scaling(repeat)

    print("growth: base unit 0.01, balance 100000, goal R/10, loss limit 9R/10 (in units)")
    print(
        f"  {'R':>9} {'method':>7} {'time':>10} {'per unit':>9} {'peak MB':>8} "
        f"{'states':>9} {'error bound':>11}"
    )
    ranges = [1000, 3000, 10000, 30000, 100000] + ([] if quick else [300000, 1000000])
    for rng in ranges:
        goal, loss = round(rng / 10 * 0.01, 2), round(rng * 9 / 10 * 0.01, 2)
        seconds, peak, before, method, states, bound, _, _ = fresh([0.01, 100000, goal, loss])
        print(
            f"  {rng:>9} {method:>7} {seconds * 1e3:>7.1f} ms {seconds / rng * 1e9:>6.0f} ns "
            f"{peak:>8.0f} {states:>9} {bound:>11.1e}"
        )
    print(f"  (a fresh interpreter with the module loaded: about {before:.0f} MB)")

    print("the state-by-state reference (session lengths asked for take it), same settings")
    for rng in [1000, 3000, 10000] + ([] if quick else [30000]):
        goal, loss = round(rng / 10 * 0.01, 2), round(rng * 9 / 10 * 0.01, 2)
        ms, r = best_ms(
            lambda: orvanta_lab.exact_odds(0.01, 100000, goal, loss, length_horizon=1), 1
        )
        print(
            f"  {rng:>9} {r.method:>12} {ms:>9.1f} ms  states {r.states}"
            f"{'  ' + r.note if r.note else ''}"
        )

    print("session lengths (forward pass over spins, on the reference)")
    for args, horizon in [((1, 100, 10, 100), 1000), ((1, 1000, 100, 500), 2000)] + (
        [] if quick else [((0.1, 500, 50, 250), 4000)]
    ):
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args, length_horizon=horizon), 1)
        print(f"  {args} horizon {horizon}: {ms:8.1f} ms  tail {r.session_length_tail:.1e}")

    print("cycles and stakes off the lattice")
    for args, live in [
        ((1, 1000, 100, 500), dict(multipliers=[1.5] + [1] * 8)),
        ((1, 10000, 10, 9000), dict(multipliers=[2] * 8 + [1])),
        ((0.005, 100, 10, 50), {}),
    ]:
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args, **live), 3)
        print(
            f"  {args} {live}: {ms:8.2f} ms  {r.method}  p={r.probability:.6f}"
            f"{'  95% ' + str(tuple(round(x, 4) for x in r.ci95)) if r.ci95 else ''}"
            f"{'  ' + r.note if r.note else ''}"
        )


if __name__ == "__main__":
    main()
