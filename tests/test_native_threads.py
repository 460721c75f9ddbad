"""Long native work and the interpreter's other threads: they run while it plays, an
interrupt from another thread stops it promptly, and draws made by another thread meanwhile
interleave with the native ones, none lost or repeated."""

import _thread
import random
import sys
import threading
import time

import pytest

import oracle

# A percentage of long sessions: hundreds of millions of spins, a large part of a second.
LONG = (0.01, 5000, 1000, 4999)
SHORT = (1, 100, 10, 100)


@pytest.fixture
def tiny_switch_interval():
    """Threads switch every few microseconds: a short percentage then gives many turns."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(previous)


def test_other_threads_run_during_a_long_percentage(orvanta):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0005)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        random.seed(3)
        start = time.perf_counter()
        orvanta.Orvanta_Percentage(*LONG, "player", True)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    during = [t for t in ticks if start <= t <= end]
    gaps = [b - a for a, b in zip([start] + during, during + [end])]
    # Without turns the ticker would stand still for the whole call.
    assert len(during) >= 10
    assert max(gaps) < (end - start) / 4


def test_interrupt_from_another_thread_stops_a_long_percentage(orvanta, testing):
    random.seed(8)
    start_state = random.getstate()
    fired = []

    def interrupt():
        fired.append(time.perf_counter())
        _thread.interrupt_main()

    # Percentages one after another until the interrupt lands: on a loaded machine the timer
    # thread may wake only after a first call has ended. Nearly all the time is native work.
    timer = threading.Timer(0.02, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            deadline = time.perf_counter() + 60
            while time.perf_counter() < deadline:
                orvanta.Orvanta_Percentage(*LONG, "player", True)
        caught = time.perf_counter()
    finally:
        timer.cancel()
        timer.join()
    assert fired and caught - fired[0] < 1.0
    # The generator holds the state after the draws made before the interrupt: a whole
    # number of randint(0, 36) calls from the seed.
    interrupted = random.getstate()
    random.setstate(start_state)
    found = testing.words_to(interrupted, 10**10)
    assert found is not None
    words, draws = found
    assert words > 0 and draws is not None and draws > 0


class _Words:
    """randint(0, 36) on a list of tempered generator words, as random.Random draws it."""

    def __init__(self, words):
        self.words = words
        self.used = 0

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        while True:
            value = self.words[self.used] >> 26
            self.used += 1
            if value < 37:
                return value


def _without(stream, pairs):
    """The stream with each pair of consecutive words in `pairs` taken out, in order, and the
    positions of the words left."""
    rest, kept, at = [], [], 0
    for low, high in pairs:
        while (stream[at], stream[at + 1]) != (low, high):
            rest.append(stream[at])
            kept.append(at)
            at += 1
        at += 2
    return rest + stream[at:], kept + list(range(at, len(stream)))


def test_draws_of_another_thread_interleave_with_the_native_ones(orvanta, testing,
                                                                 tiny_switch_interval):
    drawn = []
    started = threading.Event()
    stop = threading.Event()

    def drawer():
        started.set()
        while not stop.is_set():
            drawn.append(random.getrandbits(64))

    random.seed(11)
    seed_state = random.getstate()
    thread = threading.Thread(target=drawer)
    thread.start()
    started.wait()
    try:
        got = orvanta.Orvanta_Percentage(*SHORT, "player", True)
    finally:
        stop.set()
        thread.join()
    end_state = random.getstate()
    random.setstate(seed_state)
    words, _ = testing.words_to(end_state, 10**7)
    random.setstate(seed_state)
    stream = [random.getrandbits(32) for _ in range(words)]
    # Every word from the seed to the end went to exactly one of the two: the other thread's
    # draws (a 64-bit draw takes two words, the low half first), in order, and the rest
    # replays the percentage to its last word.
    rest, kept = _without(stream, [(v & 0xFFFFFFFF, v >> 32) for v in drawn])
    replay = _Words(rest)
    assert got == oracle.percentage(*SHORT, "player", True, rng=replay)
    assert replay.used == len(rest)
    # And the other thread drew while the percentage was under way, between its words.
    assert kept[-1] - kept[0] > len(kept) - 1


def _draws_from(seed_state, end_state, testing):
    now = random.getstate()
    random.setstate(seed_state)
    found = testing.words_to(end_state, 10**7)
    random.setstate(now)
    assert found is not None
    return found[1]


def test_percentages_in_two_threads_share_the_generator(orvanta, testing, tiny_switch_interval):
    random.seed(5)
    seed_state = random.getstate()
    orvanta.Orvanta_Percentage(*SHORT, "player", True)
    single = _draws_from(seed_state, random.getstate(), testing)
    random.setstate(seed_state)
    results = []
    threads = [threading.Thread(target=lambda: results.append(
        orvanta.Orvanta_Percentage(*SHORT, "player", True))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    together = _draws_from(seed_state, random.getstate(), testing)
    # The two calls took whole draws, about twice what one takes: none was made twice (two
    # calls working from one state) or lost (one call's write-back over the other's draws).
    assert len(results) == 2 and all(isinstance(r, float) for r in results)
    assert together is not None and 1.8 * single < together < 2.2 * single
