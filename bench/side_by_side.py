"""Two builds' timings side by side, from one sitting.

    python bench/side_by_side.py [--rounds N] OLD_PYTHON NEW_PYTHON BENCH [ARGS...]

Runs the benchmark script BENCH (for example bench/simulator_bench.py --quick) with each
interpreter in turn, OLD then NEW, N rounds (3 unless told), so that both see the same load.
Each interpreter imports the modules installed in its own environment. Then prints every line
of NEW's output that holds a time (a number followed by ms, us or s) with the best of each time
over the rounds: OLD's, NEW's and NEW / OLD. The lines are matched by their place in the output,
so both builds must print the same lines.
"""

import argparse
import math
import re
import subprocess
import sys

# A time: "7.0ms", "0.61 ms", "9.29s"; a whole number of seconds ("2s and 3s") is a count, and a
# time after "under" is a target.
TIME = re.compile(r"(?<![\w.-])(?<!under )(\d+\.\d+|\d+(?= ?[mu]s)) ?(ms|us|s)\b")
SCALE = {"s": 1.0, "ms": 1e-3, "us": 1e-6}


def times(line: str) -> list[float]:
    return [float(m.group(1)) * SCALE[m.group(2)] for m in TIME.finditer(line)]


def run(python: str, bench: list[str]) -> list[str]:
    done = subprocess.run([python, *bench], capture_output=True, text=True, check=True)
    return done.stdout.splitlines()


def best(runs: list[list[str]]) -> tuple[list[str], list[list[float]]]:
    lines = runs[0]
    if any(len(r) != len(lines) for r in runs):
        sys.exit("the runs printed different numbers of lines: cannot match them")
    bests = []
    for i in range(len(lines)):
        columns = [times(r[i]) for r in runs]
        if any(len(c) != len(columns[0]) for c in columns):
            sys.exit(f"line {i + 1} holds different numbers of times in different runs")
        bests.append([min(c[j] for c in columns) for j in range(len(columns[0]))])
    return lines, bests


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("bench", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    bench = args.bench
    if not bench:
        parser.error("name the benchmark to run")
    old_runs, new_runs = [], []
    for _ in range(args.rounds):
        old_runs.append(run(args.old, bench))
        new_runs.append(run(args.new, bench))
    _, old_best = best(old_runs)
    lines, new_best = best(new_runs)
    if len(old_best) != len(new_best):
        sys.exit("the two builds printed different numbers of lines: cannot match them")
    ratios: list[float] = []
    print(f"best of {args.rounds} rounds: old | new | new/old, for each time of the line")
    for line, old, new in zip(lines, old_best, new_best, strict=True):
        if not new or len(old) != len(new):
            continue
        cells = "  ".join(
            f"{o * 1e3:.3f}|{n * 1e3:.3f} ms {n / o:.3f}" if o else "-"
            for o, n in zip(old, new, strict=True)
        )
        print(f"{line.strip()[:60]:60}  {cells}")
        ratios += [n / o for o, n in zip(old, new, strict=True) if o]
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"geometric mean of new/old over {len(ratios)} times: {mean:.3f}")


if __name__ == "__main__":
    main()
