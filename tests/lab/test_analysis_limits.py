"""The analysis at its limits. Where the system says no (threads that cannot be started, an
address space too small for a wide range; each in a child process) every call returns the
answer it gives without the limit, or raises a Python exception; none aborts the interpreter.
A question whose memory bound is past the analysis's is refused before any work, naming the
option."""

import json
import subprocess
import sys

import pytest

import orvanta_lab

linux_only = pytest.mark.skipif(sys.platform != "linux", reason="address-space limits of Linux")

# The child sets its address-space limit once the modules are loaded: what it already maps
# plus `headroom` MB. A thread's stack takes 8 MB of it, so a few MB leave room for the work
# of small settings but for no thread, or only for a few of the many asked for.
CHILD = """
import json, resource, sys
import orvanta_lab

def mapped():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

call, headroom = json.loads(sys.argv[1])
_, hard = resource.getrlimit(resource.RLIMIT_AS)
soft = mapped() + headroom * 2**20
resource.setrlimit(resource.RLIMIT_AS, (soft if hard < 0 else min(soft, hard), hard))
try:
    if call == "batch":
        results = orvanta_lab.exact_odds_many(
            [dict(base_unit=1, initial_balance=500, goal=50, max_loss=300)] * 200,
            threads=64, max_states=10**5)
        answer = [r.probability for r in results]
    elif call == "design":
        answer = orvanta_lab.design(
            500, 50, 300, base_units=[1, 2], table_limit=100, threads=64).best["multipliers"]
    else:
        r = orvanta_lab.exact_odds(0.1, 10**8, 50, 10**8, samples=2000)
        answer = [r.method, r.note]
except Exception as e:
    answer = ["raised", type(e).__name__, str(e)]
print(json.dumps(answer))
"""


def run_child(call, headroom):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([call, headroom])],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout)


@linux_only
@pytest.mark.parametrize("headroom", [4, 24])
def test_a_batch_runs_on_the_threads_the_system_gives(headroom):
    # 64 threads asked for; with 4 MB none can start (the calling thread works), with 24 MB a
    # few: the same answers as with no limit.
    expected = orvanta_lab.exact_odds(1, 500, 50, 300).probability
    assert run_child("batch", headroom) == [expected] * 200


@linux_only
def test_a_design_runs_on_the_threads_the_system_gives():
    # 64 threads asked for and room for a few: those that start do the work. How many start,
    # and whether their work then finds memory, is the system's to say: the answer is the
    # design, or a MemoryError, never the end of the process.
    expected = orvanta_lab.design(500, 50, 300, base_units=[1, 2], table_limit=100, threads=1)
    answer = run_child("design", 64)
    assert answer == expected.best["multipliers"] or answer[:2] == ["raised", "MemoryError"]


@linux_only
def test_a_range_too_wide_for_an_exact_answer_is_estimated_within_the_address_space():
    # 2 * 10**9 units of range: the level solution would hold billions of values, and used to
    # take them before its state limit was looked at (a MemoryError under this limit).
    method, note = run_child("wide", 1500)
    assert method == "monte carlo" and "max_states" in note


SMALL = dict(base_unit=1, initial_balance=500, goal=50, max_loss=300)
WIDE = dict(base_unit=0.1, initial_balance=10**8, goal=50, max_loss=10**8)


@pytest.mark.parametrize(
    "call, message",
    [
        # 15 results of 10**7 session lengths each: 1.2 GB kept at once.
        (
            lambda: orvanta_lab.exact_odds_many([SMALL] * 15, length_horizon=10**7),
            r"^length_horizon=10000000: length_horizon is more session lengths than the memory",
        ),
        # Up to 16 million final balances each.
        (
            lambda: orvanta_lab.exact_odds_many([WIDE] * 16, samples=100),
            r"^settings: the results of 16 settings keep up to \d+ MB at once",
        ),
        # A final balance per session, on a range of billions of cents.
        (
            lambda: orvanta_lab.exact_odds(**WIDE, samples=10**8),
            r"^samples=100000000: samples is more sessions than the memory bound holds",
        ),
        (
            lambda: orvanta_lab.exact_odds_many([WIDE], samples=10**8),
            r"^samples=100000000: samples",
        ),
    ],
)
def test_a_question_past_the_memory_bound_is_refused_before_the_work_naming_the_option(
    call, message
):
    with pytest.raises(ValueError, match=message):
        call()


def test_within_the_bound_the_same_questions_are_answered():
    assert len(orvanta_lab.exact_odds_many([SMALL] * 2, length_horizon=10**5)) == 2
    assert orvanta_lab.exact_odds(**WIDE, samples=1000).method == "monte carlo"
