"""Long native work and the interpreter's other threads: they run while it plays, an
interrupt from another thread stops it promptly, and draws made by another thread meanwhile
interleave with the native ones, none lost or repeated."""

import _thread
import random
import signal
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


# At most this many long percentages in a row, waiting for a thread or an interrupt to be served
# during one: each call gives the interpreter hundreds of turns, and a machine busy enough to
# leave a waiting thread unscheduled through all of them would have to starve it for minutes.
TRIES = 20


def test_other_threads_run_during_a_long_percentage(orvanta):
    # A thread that asks for the interpreter while the percentage plays is served at one of its
    # turns: it then sees the generator as the turn wrote it back, a state that is neither the
    # one before the call nor the one after it. Without turns it could not run until the call
    # had ended. How long it waits is a figure of the benchmark (bench/thread_stall.py).
    seen = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            seen.append(hash(random.getstate()))
            time.sleep(0.0005)

    random.seed(3)
    thread = threading.Thread(target=ticker)
    thread.start()
    mid_call = 0
    try:
        for _ in range(TRIES):
            before = hash(random.getstate())
            del seen[:]
            orvanta.Orvanta_Percentage(*LONG, "player", True)
            after = hash(random.getstate())
            mid_call = sum(1 for h in list(seen) if h not in (before, after))
            if mid_call:
                break
    finally:
        stop.set()
        thread.join()
    assert mid_call > 0


def _cpu_clock():
    """The processor time of the main thread where the platform can read it from another thread,
    else of the process (the other threads here do next to nothing)."""
    try:
        clock = time.pthread_getcpuclockid(threading.main_thread().ident)
        time.clock_gettime(clock)
    except (AttributeError, OSError):
        return time.process_time
    return lambda: time.clock_gettime(clock)


# The checkpoints give signal handlers a turn at least once a switch interval of wall time
# (5 ms at the default), so an interrupt costs the interrupted thread at most that much processor
# time, however busy the machine. The bound is far above it and far below the
# processor time of one long percentage, which an interrupt seen only when the call returns
# would cost. The wall-clock latency is a figure of the benchmark (bench/thread_stall.py).
INTERRUPT_CPU_BOUND = 0.1


def test_interrupt_from_another_thread_stops_a_long_percentage(orvanta, testing, ctrl_c):
    cpu = _cpu_clock()
    random.seed(8)
    start_state = random.getstate()
    fired = []

    def interrupt():
        _thread.interrupt_main()
        fired.append(cpu())

    # Percentages one after another until the interrupt lands: on a loaded machine the timer
    # thread may wake only after a first call has ended. Nearly all the time is native work.
    timer = threading.Timer(0.02, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(TRIES):
                orvanta.Orvanta_Percentage(*LONG, "player", True)
        caught = cpu()
    finally:
        timer.cancel()
        timer.join()
    assert fired and caught - fired[0] < INTERRUPT_CPU_BOUND
    # The generator holds the state after the draws made before the interrupt: a whole
    # number of randint(0, 36) calls from the seed (none, if the timer fired before a call).
    interrupted = random.getstate()
    random.setstate(start_state)
    found = testing.words_to(interrupted, 10**10)
    assert found is not None and found[1] is not None


class _Rebound(Exception):
    pass


# A short percentage (some 10 ms) gives few turns: on a busy machine the timer's thread may miss
# all of them many times in a row, so it is tried more often than a long one.
@pytest.mark.parametrize(
    "setting, tries",
    [(LONG, TRIES), ((0.0625, 50, 10, 40), 25 * TRIES)],
    ids=["batches", "cents"],
)
def test_a_simulator_rebound_at_a_turn_plays_the_sessions_after_it(orvanta, setting, tries):
    # A signal handler run at one of the percentage's turns rebinds Orvanta_Simulator: the
    # sessions after the one under way are the new function's, so the call raises what it
    # raises. The handler knows a turn by the generator: a call under way has written its draws
    # back, so the state is no longer the one the call began with. One that runs at a turn of
    # the last session, or after the call, leaves no session to call it: the call is then made
    # again.
    def raising(*args):
        raise _Rebound

    original = orvanta.Orvanta_Simulator
    call = {"began_with": None}
    rebound = []

    def handler(signum, frame):
        began_with = call["began_with"]
        if began_with is not None and random.getstate() != began_with:
            orvanta.Orvanta_Simulator = raising
            rebound.append(True)

    previous = signal.signal(signal.SIGINT, handler)
    raised = False
    try:
        random.seed(12)
        for _ in range(tries):
            timer = threading.Timer(0.002, _thread.interrupt_main)
            timer.start()
            call["began_with"] = random.getstate()
            try:
                orvanta.Orvanta_Percentage(*setting, "player", True)
            except _Rebound:
                raised = True
                break
            finally:
                call["began_with"] = None
                timer.join()
                orvanta.Orvanta_Simulator = original
    finally:
        signal.signal(signal.SIGINT, previous)
    assert raised and rebound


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


def test_draws_of_another_thread_interleave_with_the_native_ones(
    orvanta, testing, tiny_switch_interval
):
    # Whether the other thread draws during the call, and how often, is up to the scheduler.
    # What holds whatever it does: every word from the seed to the end went to exactly one of
    # the two, each in its own order; the percentage's words replay its result; and the words
    # follow the order in which the draws were made: none drawn before the call lies after the
    # percentage's first word, none drawn after it before its last.
    BEFORE, DURING, AFTER = 0, 1, 2
    phase = [BEFORE]
    drawn = []  # (value, phase when the draw began, phase when it was over)
    started = threading.Event()
    stop = threading.Event()

    def drawer():
        started.set()
        while not stop.is_set():
            begun = phase[0]
            value = random.getrandbits(64)
            drawn.append((value, begun, phase[0]))

    random.seed(11)
    seed_state = random.getstate()
    thread = threading.Thread(target=drawer)
    thread.start()
    started.wait()
    try:
        phase[0] = DURING
        got = orvanta.Orvanta_Percentage(*SHORT, "player", True)
        phase[0] = AFTER
    finally:
        stop.set()
        thread.join()
    end_state = random.getstate()
    random.setstate(seed_state)
    words, _ = testing.words_to(end_state, 10**7)
    random.setstate(seed_state)
    stream = [random.getrandbits(32) for _ in range(words)]
    # The other thread's draws (a 64-bit draw takes two words, the low half first), in order,
    # and the rest replays the percentage to its last word.
    rest, kept = _without(stream, [(v & 0xFFFFFFFF, v >> 32) for v, _, _ in drawn])
    replay = _Words(rest)
    assert got == oracle.percentage(*SHORT, "player", True, rng=replay)
    assert replay.used == len(rest) and kept
    # Where each of the other thread's draws lies: its first word's position in the stream.
    positions = sorted(set(range(len(stream))) - set(kept))[::2]
    assert len(positions) == len(drawn)
    for (_, begun, over), position in zip(drawn, positions, strict=True):
        if over == BEFORE:
            assert position < kept[0]
        if begun == AFTER:
            assert position > kept[-1]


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
    threads = [
        threading.Thread(
            target=lambda: results.append(orvanta.Orvanta_Percentage(*SHORT, "player", True))
        )
        for _ in range(2)
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    together = _draws_from(seed_state, random.getstate(), testing)
    # The two calls took whole draws, about twice what one takes: none was made twice (two
    # calls working from one state) or lost (one call's write-back over the other's draws).
    assert len(results) == 2 and all(isinstance(r, float) for r in results)
    assert together is not None and 1.8 * single < together < 2.2 * single
