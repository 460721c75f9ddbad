"""Timings of orvanta_lab.exact_odds.

    python bench/odds_bench.py [--quick]

Prints the time per call under the simulator's rules at two settings and for a tuning table of
ten base units, then the state count, time and method as the balance-to-unit ratio grows
(where the exact solution gives way to the estimate: `max_states`), the forward pass for the
session lengths, and the live rules. Times are the best of several calls.
"""

import argparse
import sys
import time

import orvanta_lab


def best_ms(call, repeat):
    best = float("inf")
    for _ in range(repeat):
        began = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - began)
    return best * 1e3, result


def peak_mb():
    try:
        import resource
    except ImportError:  # not on Windows
        return None
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak / 1024 if sys.platform != "darwin" else peak / 2**20


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats, no ratio past 10000")
    quick = parser.parse_args().quick
    repeat = 3 if quick else 20

    print("simulator rules")
    for args in [(0.1, 500, 50, 250), (1, 1000, 100, 500)]:
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args), repeat)
        print(f"  {args}: {ms:8.2f} ms  p={r.probability:.6f}  states={r.states}  "
              f"spins={r.expected_spins:.1f}  error bound {r.error_bound:.1e}")
    units = [0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 20]
    ms, best = best_ms(lambda: max(
        units, key=lambda u: orvanta_lab.exact_odds(u, 500, 50, 250).probability), repeat)
    print(f"  tuning table of {len(units)} base units at (500, 50, 250): {ms:.2f} ms in all, "
          f"best {best}")

    print("balance-to-unit ratio R: base unit 1, balance R, goal R/10, loss limit R/2")
    print(f"  {'R':>8} {'method':>12} {'states':>10} {'spins':>9} {'time':>10}  peak MB")
    ratios = [100, 1000, 3000, 10000] + ([] if quick else [20000, 30000, 100000, 1000000])
    for ratio in ratios:
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(1, ratio, ratio // 10, ratio // 2),
                        1 if ratio > 10000 else 3)
        peak = peak_mb()
        print(f"  {ratio:>8} {r.method:>12} {r.states:>10} {r.expected_spins:>9.1f} "
              f"{ms:>8.1f} ms  {'' if peak is None else f'{peak:.0f}'}"
              f"{'  ' + r.note if r.note else ''}")

    print("session lengths (forward pass over spins)")
    for args, horizon in [((1, 100, 10, 100), 1000), ((1, 1000, 100, 500), 2000)] + \
            ([] if quick else [((0.1, 500, 50, 250), 4000)]):
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args, length_horizon=horizon), 1)
        print(f"  {args} horizon {horizon}: {ms:8.1f} ms  tail {r.session_length_tail:.1e}")

    print("live rules")
    for args, live in [((1, 1000, 100, 500), dict(multipliers=[2, 2, 3, 3, 2, 2, 2, 2, 2])),
                       ((0.1, 500, 50, 250), dict(multipliers=[2] * 9, table_limit=25)),
                       ((1, 1000, 100, 500), dict(multipliers=[1.5] + [1] * 8))]:
        ms, r = best_ms(lambda: orvanta_lab.exact_odds(*args, **live), 3)
        print(f"  {args} {live}: {ms:8.2f} ms  {r.method}  p={r.probability:.6f}"
              f"{'  95% ' + str(tuple(round(x, 4) for x in r.ci95)) if r.ci95 else ''}")


if __name__ == "__main__":
    main()
