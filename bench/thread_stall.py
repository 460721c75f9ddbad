"""How long a ticking Python thread stands still while the main thread runs long native work.

    .venv/py3.11/bin/python bench/thread_stall.py   (after scripts/test.sh)

A second thread records time.perf_counter() in a loop with sleeps of 0.2 ms; the main thread
runs `Orvanta_Percentage` on long sessions. Printed per setting: the call's time, the ticks seen
during it and the longest gap between two of them (the stall), at the interpreter's default
switch interval; then the latency of an interrupt sent from a timer thread, to the percentage and
to `orvanta_lab.exact_odds` (wall time and the process's processor time; the tests assert only a
bound on the latter, which load does not stretch).
"""

import _thread
import itertools
import os
import random
import signal
import sys
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

_tablepilot = types.ModuleType("Tablepilot")
_tablepilot.get_base_units = lambda casino, table, currency: []
sys.modules.setdefault("Tablepilot", _tablepilot)
sys.modules.setdefault("Zavi_Viror", types.ModuleType("Zavi_Viror"))

import Orvanta  # noqa: E402

SETTINGS = [(0.1, 500, 50, 250), (0.01, 1000, 200, 999), (0.01, 5000, 1000, 4999)]


def stall(settings):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0002)

    thread = threading.Thread(target=ticker)
    thread.start()
    time.sleep(0.02)
    random.seed(1)
    start = time.perf_counter()
    Orvanta.Orvanta_Percentage(*settings, "bench", True)
    end = time.perf_counter()
    stop.set()
    thread.join()
    during = [t for t in ticks if start <= t <= end]
    points = [start] + during + [end]
    return end - start, len(during), max(b - a for a, b in itertools.pairwise(points))


def interrupt_latency(settings, after=0.05, call=None):
    """Whether the interrupt ended the call, and how long after it was sent the call ended."""
    random.seed(1)
    call = call or (lambda: Orvanta.Orvanta_Percentage(*settings, "bench", True))
    timer = threading.Timer(after, _thread.interrupt_main)
    start = time.perf_counter()
    interrupted = False
    end = None
    try:
        timer.start()
        try:
            call()
        except KeyboardInterrupt:
            interrupted = True
        finally:
            end = time.perf_counter()
        timer.join()
        time.sleep(0.1)  # an interrupt that comes only after the call arrives here
    except KeyboardInterrupt:
        end = end or time.perf_counter()  # it came just after the call
    return interrupted, end - start - after


def main():
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also as a background job
    print(f"switch interval {sys.getswitchinterval() * 1e3:.1f} ms")
    header = f"{'setting':<26}{'call':>10}{'ticks':>8}{'longest stall':>15}"
    print(header)
    print("-" * len(header))
    for settings in SETTINGS:
        worst = (0.0, 0, 0.0)
        for _ in range(3):
            result = stall(settings)
            worst = max(worst, result, key=lambda r: r[2])
        call, ticks, gap = worst
        print(f"{settings!s:<26}{call * 1e3:>8.1f}ms{ticks:>8}{gap * 1e3:>13.2f}ms")
    calls = [("Orvanta_Percentage", None)]
    try:
        import orvanta_lab

        calls.append(
            (
                "exact_odds",
                lambda: orvanta_lab.exact_odds(0.1, 500, 50, 250, estimate=True, samples=2 * 10**6),
            )
        )
    except ImportError:
        pass
    for name, call in calls:
        cpu = time.process_time()
        interrupted, late = interrupt_latency(SETTINGS[-1], call=call)
        cpu = time.process_time() - cpu
        if interrupted:
            print(
                f"interrupt_main() from a timer thread, {name}: KeyboardInterrupt "
                f"{late * 1e3:.2f} ms after it was due ({cpu * 1e3:.0f} ms of processor time "
                f"in the whole call)"
            )
        else:
            print(
                f"interrupt_main() from a timer thread, {name}: not honoured during the call "
                f"({late * 1e3:.0f} ms after it was due the call ended)"
            )


if __name__ == "__main__":
    main()
