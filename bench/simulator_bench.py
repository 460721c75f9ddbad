"""Benchmark of the native simulation against a plain Python transcription, in one process.

    .venv/py3.11/bin/python bench/simulator_bench.py          (after scripts/test.sh, which
                                                               builds the test module it uses)

For each setting: spins per session, the time of one `Orvanta_Percentage` call natively and in
plain Python (tests/strategy/oracle.py), nanoseconds per spin, the ratio, and the floor: the
same number of `randint(0, 36)` draws from the same generator as the simulation makes them
natively (each reduced to whether it wins, in whole blocks), with nothing else done; and beside
it the stream the sessions in batches read (the positions of the losing draws, in whole
batches) alone. Then the native time and floor again for each form of the draws' work the
processor can run (ORVANTA_SIMD, one child process each, as the choice is made at import). Then
`Orvanta_Optimal_Base_Unit` on a small table of base units, single `Orvanta_Simulator` calls
against the transcription, and the process's peak memory across the runs."""

import argparse
import os
import random
import sys
import time
import types

try:
    import resource  # POSIX; on Windows the memory line is left out
except ImportError:  # pragma: no cover
    resource = None

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "strategy"))

# Stand-ins for the host's modules, which the strategy module imports when it is loaded.
_tablepilot = types.ModuleType("Tablepilot")
_tablepilot.get_base_units = lambda casino, table, currency: list(_tablepilot.base_units)
_tablepilot.base_units = []
sys.modules.setdefault("Tablepilot", _tablepilot)
sys.modules.setdefault("Zavi_Viror", types.ModuleType("Zavi_Viror"))

import _orvanta_testing  # noqa: E402
import oracle  # noqa: E402
import Orvanta  # noqa: E402

SESSIONS = 10000


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def percentage_row(settings, seed, python_repeats):
    base_unit, initial_balance, goal, max_loss = settings
    random.seed(seed)
    spins = _orvanta_testing.session_spins(
        float(base_unit), float(initial_balance), float(goal), float(max_loss), SESSIONS
    )

    def native():
        random.seed(seed)
        return Orvanta.Orvanta_Percentage(*settings, "bench", True)

    def python():
        random.seed(seed)
        return oracle.percentage(*settings, "bench", True)

    def floor():
        random.seed(seed)
        _orvanta_testing.hit_stream(spins)

    def losses():
        random.seed(seed)
        _orvanta_testing.loss_stream(spins)

    t_native = best_of(7, native)
    t_python = best_of(python_repeats, python)
    t_floor = best_of(7, floor)
    t_losses = best_of(7, losses)
    assert native() == python(), "the native result differs from the transcription"
    return {
        "settings": settings,
        "spins": spins / SESSIONS,
        "native": t_native,
        "python": t_python,
        "ns_spin": t_native / spins * 1e9,
        "ns_floor": t_floor / spins * 1e9,
        "ns_losses": t_losses / spins * 1e9,
        "ratio": t_python / t_native,
    }


def print_percentages(rows):
    print("Orvanta_Percentage (10000 sessions), native vs plain Python, best times")
    header = (
        f"{'setting':<24}{'spins/session':>14}{'native':>11}{'python':>10}{'ns/spin':>9}"
        f"{'floor ns':>10}{'x floor':>9}{'losses ns':>11}{'speed-up':>10}"
    )
    print(header)
    print("-" * len(header))
    for r in rows:
        print(
            f"{r['settings']!s:<24}{r['spins']:>14.1f}{r['native'] * 1e3:>9.1f}ms"
            f"{r['python']:>9.2f}s{r['ns_spin']:>9.2f}{r['ns_floor']:>10.2f}"
            f"{r['ns_spin'] / r['ns_floor']:>9.2f}{r['ns_losses']:>11.2f}{r['ratio']:>9.0f}x"
        )
    print("floor: the win-bit stream alone; losses: the losing draws' positions alone, the stream")
    print("the sessions in batches read")
    print()


PATHS = {  # ORVANTA_SIMD request: what it needs of the processor
    "portable": (),
    "sse2": ("sse2",),
    "pext": ("sse2", "pext"),
    "avx2": ("sse2", "avx2"),
    "all": None,
}


def native_only(settings, seed):
    """Native time and floor of one setting in this process: (spins, native s, floor s)."""
    random.seed(seed)
    spins = _orvanta_testing.session_spins(*(float(v) for v in settings), SESSIONS)

    def native():
        random.seed(seed)
        return Orvanta.Orvanta_Percentage(*settings, "bench", True)

    def floor():
        random.seed(seed)
        _orvanta_testing.hit_stream(spins)

    return spins, best_of(9, native), best_of(9, floor)


def print_paths(rows, seed):
    """Each form of the draws' work the processor has, run in a child process."""
    import json
    import subprocess

    detected = _orvanta_testing.simd_paths(detected=True)
    print("Orvanta_Percentage per form of the draws' work (ORVANTA_SIMD), best times")
    print(f"processor: {', '.join(k for k, v in detected.items() if v) or 'none'}")
    header = (
        f"{'setting':<24}{'path':>10}{'native':>11}{'ns/spin':>9}{'floor ns':>10}"
        f"{'x floor':>9}{'speed-up':>10}"
    )
    print(header)
    print("-" * len(header))
    for r in rows:
        for name, needs in PATHS.items():
            if needs is not None and not all(detected[k] for k in needs):
                continue
            code = (
                f"import sys, json; sys.argv = ['bench']; sys.path.insert(0, {HERE!r}); "
                f"import simulator_bench as b; "
                f"print(json.dumps(b.native_only({r['settings']!r}, {seed})))"
            )
            env = dict(os.environ, ORVANTA_SIMD=name)
            out = subprocess.run(
                [sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True
            ).stdout
            spins, t_native, t_floor = json.loads(out.strip().splitlines()[-1])
            print(
                f"{r['settings']!s:<24}{name:>10}{t_native * 1e3:>9.2f}ms"
                f"{t_native / spins * 1e9:>9.2f}{t_floor / spins * 1e9:>10.2f}"
                f"{t_native / t_floor:>9.2f}{r['python'] / t_native:>9.0f}x"
            )
    print()


def print_optimal(base_units, settings, seed):
    _tablepilot.base_units = base_units

    def native():
        random.seed(seed)
        return Orvanta.Orvanta_Optimal_Base_Unit("casino", "table", "EUR", *settings, "bench")

    def python():
        random.seed(seed)
        return oracle.optimal_base_unit(base_units, *settings, "bench")

    import contextlib
    import io

    with contextlib.redirect_stdout(io.StringIO()):
        t_native = best_of(5, native)
        t_python = best_of(1, python)
        same = native() == python()
        result = native()
    assert same, "the native result differs from the transcription"
    print(f"Orvanta_Optimal_Base_Unit over {base_units} at {settings}: {result}")
    print(
        f"  native {t_native * 1e3:.1f} ms, python {t_python:.2f} s, "
        f"speed-up {t_python / t_native:.0f}x"
    )
    print()


def print_single_calls(table, seed):
    print("Single Orvanta_Simulator calls, native vs plain Python (mean per call)")
    header = f"{'setting':<24}{'spins':>9}{'native':>12}{'python':>12}{'speed-up':>10}"
    print(header)
    print("-" * len(header))
    for settings, calls in table:
        random.seed(seed)
        spins = _orvanta_testing.session_spins(*(float(v) for v in settings), calls) / calls

        def native():
            random.seed(seed)
            for _ in range(calls):
                Orvanta.Orvanta_Simulator(*settings)

        def python():
            random.seed(seed)
            for _ in range(calls):
                oracle.simulator(*settings)

        t_native = best_of(5, native) / calls
        t_python = best_of(3, python) / calls
        print(
            f"{settings!s:<24}{spins:>9.1f}{t_native * 1e6:>10.2f}us{t_python * 1e6:>10.2f}us"
            f"{t_python / t_native:>9.1f}x"
        )
    print()


def peak_kib():
    if resource is None:
        return None
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="one Python run per setting")
    args = parser.parse_args()
    python_repeats = 1 if args.quick else 2
    rss_before = peak_kib()

    rows = [
        percentage_row(s, 2024, python_repeats)
        for s in [(0.1, 500, 50, 250), (1, 100, 10, 100), (2.5, 5000, 1000, 2000)]
    ]
    print_percentages(rows)
    print_paths(rows, 2024)
    print_optimal([0.1, 0.5, 1, 2.5, 5], (500, 50, 250), 7)
    print_single_calls(
        [
            ((1, 100, 0, 100), 20000),
            ((1, 100, 1, 8), 20000),
            ((1, 100, 10, 100), 20000),
            ((0.5, 20, 5, 20), 20000),
            ((0.1, 500, 50, 250), 300),
            ((2.5, 5000, 1000, 2000), 100),
        ],
        99,
    )

    # Memory: a long run of sessions must not grow the process.
    rss_mid = peak_kib()
    for _ in range(5):
        Orvanta.Orvanta_Percentage(2.5, 5000, 1000, 2000, "bench", True)
    rss_after = peak_kib()
    if rss_before is not None:
        print(
            f"Peak memory: {rss_before} KiB at start, {rss_mid} KiB after the runs above, "
            f"{rss_after} KiB after five more percentages (about 16 million spins)"
        )


if __name__ == "__main__":
    main()
