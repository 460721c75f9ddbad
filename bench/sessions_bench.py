"""Timings and memory of orvanta_lab.sessions and orvanta_lab.lowest_balance.

    python bench/sessions_bench.py [--quick]

100 sessions from a bankroll of 1,000 at the tool's defaults (base unit 1, goal 50, loss limit
300, multipliers of 2, table limit 100) and at base unit 0.1, without and with a target of
2,000; then the lowest point of one session at base units 1, 0.5 and 0.2. Each line: the best
time of a few calls, and the peak resident memory of a fresh process making that one call
(the interpreter's own share included).
"""

import argparse
import json
import subprocess
import sys
import time

import orvanta_lab

TOOL = dict(goal=50, max_loss=300, multipliers=[2] * 9, table_limit=100)

PROBE = """
import json, sys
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

name, kwargs = json.loads(sys.argv[1])
getattr(orvanta_lab, name)(**kwargs)
print(peak_mb())
"""


def best_s(call, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        began = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - began)
    return best, result


def peak_mb(name, kwargs):
    out = subprocess.run(
        [sys.executable, "-c", PROBE, json.dumps([name, kwargs])],
        capture_output=True,
        text=True,
        check=True,
    )
    return float(out.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one call each, no base unit 0.1")
    quick = parser.parse_args().quick
    repeat = 1 if quick else 3
    print(f"{'call':<58}{'time':>10}{'peak MB':>10}  figures")
    units = (1,) if quick else (1, 0.1)
    for unit in units:
        for target in (None, 2000):
            kwargs = dict(base_unit=unit, bankroll=1000, sessions=100, target=target, **TOOL)
            seconds, r = best_s(lambda k=kwargs: orvanta_lab.sessions(**k), repeat)
            label = f"sessions: 100 from 1,000, base unit {unit}, target {target}"
            print(
                f"{label:<58}{seconds:>9.3f}s{peak_mb('sessions', kwargs):>10.0f}  "
                f"{r.method}, ruin {100 * r.ruin:.2f} %, {r.solves} solved, {r.points:,} "
                f"bankrolls, bound {r.error_bound:.1e}"
            )
    for unit in (1,) if quick else (1, 0.5, 0.2):
        kwargs = dict(base_unit=unit, initial_balance=1000, **TOOL)
        seconds, r = best_s(lambda k=kwargs: orvanta_lab.lowest_balance(**k), repeat)
        label = f"lowest_balance: base unit {unit}"
        print(
            f"{label:<58}{seconds:>9.3f}s{peak_mb('lowest_balance', kwargs):>10.0f}  "
            f"{r.method}, mean depth {r.expected_depth:.2f}, bound {r.error_bound:.1e}"
        )


if __name__ == "__main__":
    main()
