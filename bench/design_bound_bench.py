"""Peak memory and time of `orvanta-lab design` at the largest settings it accepts, and how
fast it refuses or skips what lies past its bounds.

    python bench/design_bound_bench.py [--quick] [--threads N]

Each case runs in a child process; its peak resident memory is the child's own (wait4, so
Linux and other POSIX systems only).
The largest accepted case is base unit 0.2 with multipliers of 1 allowed at the defaults
(675,727 candidate sequences, below the 1,000,000 the tool takes for one base unit); --quick
leaves it out. Run it on an idle machine; `taskset -c 0,1` limits it to two cores.
"""

import argparse
import os
import subprocess
import sys
import time

CASES = [
    # (what, arguments, slow)
    ("defaults, the stand-in base units", [], False),
    (
        "base unit 0.05 at the defaults (6 million marks x balances)",
        ["--base-units", "0.05"],
        False,
    ),
    ("base unit 0.04 at the defaults (10.9 million)", ["--base-units", "0.04"], False),
    (
        "base unit 0.04, loss limit 325 (11.7 million, near the bound)",
        ["--base-units", "0.04", "--max-loss", "325"],
        False,
    ),
    ("base unit 0.03: past the bound, skipped", ["--base-units", "0.03,1"], False),
    ("base unit 0.037: each candidate on its own, skipped", ["--base-units", "0.037,1"], False),
    ("base unit 0.001: past the count, skipped", ["--base-units", "0.001,1"], False),
    (
        "goal 500, loss limit 500: 0.1 and 0.2 too small",
        ["--goal", "500", "--max-loss", "500"],
        False,
    ),
    (
        "--min-multiplier 1 at the defaults: 0.1 past the count",
        ["--min-multiplier", "1", "--base-units", "0.1,1"],
        False,
    ),
    (
        "--min-multiplier 1, base unit 0.2 (675,727 candidates)",
        ["--min-multiplier", "1", "--base-units", "0.2"],
        True,
    ),
]


def run(arguments: list[str], threads: int | None) -> tuple[float, int, int]:
    """Seconds, peak resident kilobytes and exit status of one run in a child process."""
    extra = ["--threads", str(threads)] if threads else []
    start = time.perf_counter()
    child = subprocess.Popen(
        [sys.executable, "-m", "orvanta_lab", "design", "--json", *arguments, *extra],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    _, status, usage = os.wait4(child.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="leave out the minutes-long case")
    parser.add_argument("--threads", type=int, default=None, help="the designer's threads")
    options = parser.parse_args()
    for what, arguments, slow in CASES:
        if slow and options.quick:
            continue
        seconds, kilobytes, code = run(arguments, options.threads)
        print(f"{what:<62} {seconds:8.1f} s {kilobytes / 1024:8.0f} MB  exit {code}")


if __name__ == "__main__":
    main()
