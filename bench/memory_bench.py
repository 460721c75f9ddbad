"""Peak resident memory of the worst accepted setting of each analysis command.

    python bench/memory_bench.py [--quick] [--threads 1,4,15]

Each case runs in a fresh interpreter (the API call, or the command line through
orvanta_lab.cli.main) and reports its own peak resident memory (VmHWM, which exec resets),
its time and its exit status, once per thread count where the call takes one. The settings are
the widest the analysis accepts at the tool's defaults: a balance and a loss limit of 10**9
(odds, tune, exact_odds), the most wide ranges, the 4,096 multiplier sets of odds_bench.py and
a batch at the longest session-length horizon the memory bound accepts (exact_odds_many), the
smallest base units the designer
accepts at its defaults (design). Every peak should be under 1 GB, whatever the threads. Not a
test: a figure for the benchmark notes.
"""

import argparse
import json
import os
import subprocess
import sys
import time

CHILD = """
import json, sys

def peak_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")

kind, payload = json.loads(sys.stdin.read())
import orvanta_lab
if kind == "cli":
    import contextlib, io
    from orvanta_lab import cli
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        status = cli.main(payload)
    answer = f"exit {status}"
else:
    name, args, kwargs = payload
    r = getattr(orvanta_lab, name)(*args, **kwargs)
    if name == "exact_odds":
        answer = f"{r.method}, {len(r.final_balance_distribution)} final balances"
    elif name == "exact_odds_many":
        answer = f"{len(r)} results, {r[0].method}"
    else:
        answer = f"best {r.best['probability']:.5f}" if r.best else "no design"
print(json.dumps([peak_mb(), answer]))
"""

WIDE = dict(base_unit=0.1, initial_balance=10**9, goal=50, max_loss=10**9)
SMALL = dict(base_unit=1, initial_balance=500, goal=50, max_loss=300)
DEFAULTS = [500, 50, 300]
# Nine multipliers from 2 to 5 in the first six levels at the tool's defaults (odds_bench.py).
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


def cases(threads, quick):
    """(label, kind, payload, takes threads)."""
    yield (
        "odds --initial-balance 1e9 --max-loss 1e9",
        "cli",
        ["odds", "--initial-balance", "1000000000", "--max-loss", "1000000000"],
        False,
    )
    yield (
        "tune --initial-balance 1e9 --max-loss 1e9",
        "cli",
        ["tune", "--initial-balance", "1000000000", "--max-loss", "1000000000"],
        False,
    )
    yield (
        "exact_odds(0.1, 1e8, 50, 1e8)",
        "api",
        ["exact_odds", [0.1, 10**8, 50, 10**8], {}],
        False,
    )
    for n in threads:
        # Three: the most whose results (up to max_states final balances each) the bound holds.
        yield (
            f"exact_odds_many 3 x (0.1, 1e9, 50, 1e9), {n} threads",
            "api",
            ["exact_odds_many", [[WIDE] * 3], dict(threads=n, samples=20_000)],
            True,
        )
        yield (
            f"exact_odds_many 4096 x (0.1, 500, 50, 300) live, {n} threads",
            "api",
            ["exact_odds_many", [MULTIPLIER_SETS], dict(threads=n)],
            True,
        )
        yield (
            f"exact_odds_many 9 x (1, 500, 50, 300), horizon 1e7, {n} threads",
            "api",
            ["exact_odds_many", [[SMALL] * 9], dict(threads=n, length_horizon=10**7)],
            True,
        )
        for unit in [0.05] if quick else [0.05, 0.04]:
            yield (
                f"design(500, 50, 300, base_units=[{unit}]), {n} threads",
                "api",
                ["design", DEFAULTS, dict(base_units=[unit], table_limit=100, threads=n)],
                True,
            )


def run(kind, payload):
    began = time.perf_counter()
    done = subprocess.run(
        [sys.executable, "-c", CHILD],
        input=json.dumps([kind, payload]),
        capture_output=True,
        text=True,
    )
    seconds = time.perf_counter() - began
    if done.returncode != 0:
        return seconds, float("nan"), f"exit {done.returncode}: {done.stderr.strip()[-200:]}"
    peak, answer = json.loads(done.stdout)
    return seconds, peak, answer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one design base unit")
    parser.add_argument(
        "--threads",
        default=f"1,4,{len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else 8}",
        help="thread counts, comma-separated (default: 1, 4 and the usable cores)",
    )
    options = parser.parse_args()
    threads = [int(t) for t in options.threads.split(",")]
    worst = 0.0
    print(f"{'case':<62} {'peak MB':>8} {'time':>8}  answer")
    for label, kind, payload, _ in cases(threads, options.quick):
        seconds, peak, answer = run(kind, payload)
        worst = max(worst, peak) if peak == peak else worst
        print(f"{label:<62} {peak:>8.0f} {seconds:>7.1f}s  {answer}")
    print(f"worst peak {worst:.0f} MB: {'under' if worst < 1024 else 'NOT under'} 1 GB")


if __name__ == "__main__":
    main()
