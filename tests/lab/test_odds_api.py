"""The surface of orvanta_lab.exact_odds: its checks, its estimate, threads and Ctrl-C."""

import _thread
import copy
import dataclasses
import math
import pickle
import re
import threading
import time

import pytest

import orvanta_lab
from orvanta_lab import _analysis, _odds

GOOD = dict(base_unit=1, initial_balance=100, goal=10, max_loss=100)
# At most this many rounds of calls while waiting for another thread to be scheduled.
TRIES = 20
# Flat stakes from level 2: past level 9 the stake stays 12, so the chain has cycles.
FLAT = [1.5, 1, 1, 1, 1, 1, 1, 1, 1]
# The same at 8.04, where a hit wins no exact eighth of the stake.
OFF_EIGHTHS = [1.005, 1, 1, 1, 1, 1, 1, 1, 1]


def test_the_package_exports_the_api():
    assert orvanta_lab.__all__ == [
        "BankrollAfter",
        "BestPossible",
        "DesignResult",
        "LowestBalance",
        "OddsResult",
        "SessionsResult",
        "best_possible",
        "design",
        "exact_odds",
        "exact_odds_many",
        "lowest_balance",
        "sessions",
        "write_form_data",
        "__version__",
    ]
    assert re.fullmatch(r"\d+\.\d+\.\d+.*", orvanta_lab.__version__)
    r = orvanta_lab.exact_odds(**GOOD)
    assert isinstance(r, orvanta_lab.OddsResult)
    balances = [b for b, _ in r.final_balance_distribution]
    assert balances == sorted(balances)
    assert sum(p for _, p in r.final_balance_distribution) == pytest.approx(1.0, abs=1e-12)
    assert 0 < r.error_bound < 1e-12
    assert r.expected_loss == 100 - r.expected_final_balance
    assert r.session_length_distribution == [] and r.session_length_tail == 1.0


@pytest.mark.parametrize(
    "change, setting",
    [
        (dict(base_unit=0), "base_unit"),
        (dict(base_unit=0.0006), "base_unit"),
        (dict(base_unit=-1), "base_unit"),
        (dict(base_unit=True), "base_unit"),
        (dict(initial_balance=-0.5), "initial_balance"),
        (dict(initial_balance=float("nan")), "initial_balance"),
        (dict(initial_balance=10**20), "initial_balance"),
        (dict(goal=0), "goal"),
        (dict(goal=-2.5), "goal"),
        (dict(max_loss=0.0), "max_loss"),
        (dict(max_loss=float("inf")), "max_loss"),
        (dict(multipliers=[2] * 8), "multipliers"),
        (dict(multipliers=[2] * 10), "multipliers"),
        (dict(multipliers=[2] * 8 + [0]), "multipliers"),
        (dict(multipliers=[2] * 8 + [-1.5]), "multipliers"),
        (dict(multipliers=[2] * 8 + [float("inf")]), "multipliers"),
        (dict(multipliers=[2] * 8 + [True]), "multipliers"),
        (dict(table_limit=1.99), "table_limit"),  # the first quarter stake is 2
        (dict(table_limit=float("nan")), "table_limit"),
        (dict(table_limit=False), "table_limit"),
        (dict(samples=0, estimate=True), "samples"),
        (dict(length_horizon=10**7 + 1), "length_horizon"),
    ],
)
def test_settings_that_cannot_describe_a_session_are_refused(change, setting):
    settings = {**GOOD, **change}
    value = change[setting]
    with pytest.raises(ValueError, match=f"^{setting}={re.escape(repr(value))}: {setting} ") as by:
        orvanta_lab.exact_odds(**settings)
    if setting in _odds.SETTING_KEYS:  # the same check, without the work (the tool's)
        with pytest.raises(ValueError) as checked:
            _odds.check_settings(**settings)
        assert str(checked.value) == str(by.value)


@pytest.mark.parametrize(
    "change",
    [
        dict(base_unit="1"),
        dict(goal=None),
        dict(multipliers=2),
        dict(multipliers="222222222"),
        dict(samples=1.5),
        dict(seed=True),
    ],
)
def test_arguments_of_the_wrong_type_raise_type_error(change):
    with pytest.raises(TypeError):
        orvanta_lab.exact_odds(**{**GOOD, **change})
    if set(change) <= set(_odds.SETTING_KEYS):
        with pytest.raises(TypeError):
            _odds.check_settings(**{**GOOD, **change})


@pytest.mark.parametrize(
    "option, value, error, message",
    [
        ("max_states", -1, ValueError, "max_states=-1: max_states must be a non-negative int"),
        ("seed", 2**63, ValueError, f"seed={2**63}: seed must be a non-negative int below 2**63"),
        ("max_spins", 2.0, TypeError, "max_spins must be an int, not float"),
        ("samples", False, TypeError, "samples must be an int, not bool"),
        ("threads", 1025, ValueError, "threads=1025: threads must be at most 1024"),
        ("threads", "2", TypeError, "threads must be an int, not str"),
    ],
)
def test_the_options_are_checked_once_by_name(option, value, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}"):
        orvanta_lab.exact_odds_many([GOOD], **{option: value})
    if option != "threads":
        with pytest.raises(error, match=f"^{re.escape(message)}"):
            orvanta_lab.exact_odds(**GOOD, **{option: value})


def test_the_interval_of_a_share_is_the_estimates():
    r = orvanta_lab.exact_odds(**GOOD, estimate=True, samples=3000, seed=2)
    assert _analysis.wilson95(r.probability, r.samples) == r.ci95
    assert _analysis.wilson95(0.0, 10)[0] == 0.0 and 0.99 < _analysis.wilson95(1.0, 10)[1] <= 1.0
    for share, sessions in ((0.5, 0), (-0.1, 10), (1.5, 10), (math.nan, 10)):
        with pytest.raises(ValueError):
            _analysis.wilson95(share, sessions)


def test_the_edge_settings_that_still_describe_a_session_are_taken():
    assert orvanta_lab.exact_odds(0.000625, 1, 0.01, 0.01).method == "exact"  # stake 0.01
    # A limit of the first quarter stake: only the first stake plays, as with a loss limit of 8.
    limited = orvanta_lab.exact_odds(**GOOD, table_limit=2)
    assert limited.probability == orvanta_lab.exact_odds(1, 100, 10, 8).probability
    assert orvanta_lab.exact_odds(1, 0, 10, 100).method == "exact"  # the floor below zero


def test_a_cycle_at_a_fixed_stake_is_solved_exactly():
    r = orvanta_lab.exact_odds(**GOOD, multipliers=FLAT)
    assert r.method == "exact" and r.note == "" and 0 < r.error_bound < 1e-9
    estimate = orvanta_lab.exact_odds(**GOOD, multipliers=FLAT, estimate=True, samples=50000)
    assert estimate.ci95[0] <= r.probability <= estimate.ci95[1]
    assert sum(p for _, p in r.final_balance_distribution) == pytest.approx(1.0, abs=1e-12)


def test_a_cycle_off_the_eighths_gives_a_seeded_estimate_and_says_so():
    r = orvanta_lab.exact_odds(
        **GOOD, multipliers=OFF_EIGHTHS, samples=20000, seed=5, length_horizon=50
    )
    assert r.method == "monte carlo" and "cycles" in r.note and r.samples == 20000
    low, high = r.ci95
    assert low < r.probability < high and high - low < 0.02
    assert sum(
        p for _, p in r.session_length_distribution
    ) + r.session_length_tail == pytest.approx(1.0)
    again = orvanta_lab.exact_odds(
        **GOOD, multipliers=OFF_EIGHTHS, samples=20000, seed=5, length_horizon=50
    )
    assert again == r
    other = orvanta_lab.exact_odds(**GOOD, multipliers=OFF_EIGHTHS, samples=20000, seed=6)
    assert other.probability != r.probability


def test_too_many_states_give_an_estimate_that_covers_the_exact_answer():
    exact = orvanta_lab.exact_odds(0.37, 123.45, 7.5, 60)
    assert exact.states > 100
    r = orvanta_lab.exact_odds(0.37, 123.45, 7.5, 60, max_states=100, samples=50000)
    assert r.method == "monte carlo" and "max_states" in r.note
    low, high = r.ci95
    assert low <= exact.probability <= high
    assert orvanta_lab.exact_odds(0.37, 123.45, 7.5, 60, max_states=exact.states) == exact


# (settings, spin budget): every estimate stays within its budget, the one session included;
# the session that the budget cuts counts neither as a win nor as a loss.
BUDGETS = [
    (dict(**GOOD, multipliers=OFF_EIGHTHS, samples=10**9), 100000),
    (dict(**GOOD, multipliers=OFF_EIGHTHS), 0),
    (dict(**GOOD, multipliers=OFF_EIGHTHS), 30),
    # One session of a flat stake from a balance of ten million plays for about a minute.
    (
        dict(
            base_unit=0.01, initial_balance=10**7, goal=10**7, max_loss=10**7, multipliers=[1] * 9
        ),
        10**6,
    ),
]


@pytest.mark.parametrize("settings, budget", BUDGETS)
def test_a_spin_budget_bounds_every_estimate(settings, budget):
    r = orvanta_lab.exact_odds(**settings, max_spins=budget)
    assert r.method == "monte carlo" and r.cut_sessions == 1
    if r.samples:
        assert r.samples * r.expected_spins <= budget
        assert r.ci95[0] <= r.probability <= r.ci95[1]
        assert sum(p for _, p in r.final_balance_distribution) == pytest.approx(1.0)
    else:
        assert math.isnan(r.probability) and r.ci95 == (0.0, 1.0)
        assert r.final_balance_distribution == []
    whole = orvanta_lab.exact_odds(**GOOD, multipliers=OFF_EIGHTHS, samples=200)
    assert whole.cut_sessions == 0 and whole.samples == 200


def test_a_max_states_that_memory_cannot_hold_is_refused_before_any_work():
    with pytest.raises(ValueError, match=r"^max_states=4611686018427387904: max_states .*memory"):
        orvanta_lab.exact_odds(0.01, 10**9, 10**9, 10**9, max_states=2**62)


def test_numbers_the_interpreter_takes_as_ints_or_floats_are_taken_alike():
    np = pytest.importorskip("numpy")
    plain = orvanta_lab.exact_odds(
        1,
        100,
        10,
        100,
        multipliers=[3] + [2] * 8,
        table_limit=50,
        max_states=10**6,
        samples=500,
        seed=2,
    )
    assert (
        orvanta_lab.exact_odds(
            np.int64(1),
            np.int32(100),
            np.uint8(10),
            np.int64(100),
            multipliers=[np.int64(3)] + [np.int16(2)] * 8,
            table_limit=np.int64(50),
            max_states=np.int64(10**6),
            samples=np.int32(500),
            seed=np.uint64(2),
        )
        == plain
    )
    small = np.float32(0.1)
    assert orvanta_lab.exact_odds(
        small, np.float64(500), np.float32(50), 250
    ) == orvanta_lab.exact_odds(float(small), 500.0, 50.0, 250)
    for refused in (np.bool_(True), "1", np.array([1.0, 2.0])):
        with pytest.raises(TypeError):
            orvanta_lab.exact_odds(**{**GOOD, "base_unit": refused})
    with pytest.raises(TypeError):
        orvanta_lab.exact_odds(**GOOD, samples=np.float64(5.0))


def test_calls_from_several_threads_run_at_once_and_agree():
    settings = dict(base_unit=0.1, initial_balance=500, goal=50, max_loss=250)
    expected = orvanta_lab.exact_odds(**settings)
    estimate = orvanta_lab.exact_odds(**settings, estimate=True, samples=60000, seed=1)
    results, inside = [], {}
    done = threading.Event()

    def work(worker):
        for call in range(TRIES):
            for options in ({}, dict(estimate=True, samples=60000, seed=1)):
                inside[worker] = (call, len(options))
                results.append(orvanta_lab.exact_odds(**settings, **options))
                del inside[worker]
            if done.is_set():
                break

    workers = [threading.Thread(target=work, args=(w,)) for w in range(4)]
    for w in workers:
        w.start()
    # While the workers compute, this thread keeps running: they hold no lock meanwhile. Seen
    # here: one call of a worker under way at three wakes of this thread. A call that held the
    # lock would allow two at most, one just before it and one just after it. The workers go on
    # with further calls until that is seen, so how soon this thread is scheduled does not matter.
    seen_at = {}
    while any(w.is_alive() for w in workers) and not done.is_set():
        time.sleep(0.001)
        for worker_call in list(inside.items()):
            seen_at[worker_call] = seen_at.get(worker_call, 0) + 1
            if seen_at[worker_call] >= 3:
                done.set()
    done.set()
    for w in workers:
        w.join()
    assert max(seen_at.values(), default=0) >= 3
    assert results and all(r in (expected, estimate) for r in results)


BATCH = [
    dict(base_unit=0.1, initial_balance=500, goal=50, max_loss=250),
    dict(base_unit=0.01, initial_balance=5000, goal=100, max_loss=4000),  # 410000 units of range
    dict(
        base_unit=1,
        initial_balance=1000,
        goal=100,
        max_loss=500,
        multipliers=[2, 2, 3, 3, 2, 2, 2, 2, 2],
        table_limit=100,
    ),
    dict(base_unit=0.005, initial_balance=100, goal=10, max_loss=50),  # a stake of 4 cents
    dict(GOOD, multipliers=FLAT),  # cycles, solved
    dict(GOOD, multipliers=OFF_EIGHTHS),  # cycles off the eighths: the estimate
]


@pytest.mark.parametrize("threads", [1, 3])
def test_a_batch_gives_every_single_calls_result(threads):
    options = dict(samples=20000, seed=3)
    expected = [orvanta_lab.exact_odds(**s, **options) for s in BATCH]
    assert orvanta_lab.exact_odds_many(BATCH * 2, threads=threads, **options) == expected * 2
    assert orvanta_lab.exact_odds_many([], threads=threads) == []


@pytest.mark.parametrize("read_first", [False, True])
def test_a_batchs_distributions_read_copy_and_pickle_as_the_single_calls(read_first):
    # The batch hands its distributions over unbuilt; every way of reading a result builds
    # the lists exact_odds gives.
    options = dict(length_horizon=40, samples=2000, seed=1)
    expected = [orvanta_lab.exact_odds(**s, **options) for s in BATCH[:4]]
    got = orvanta_lab.exact_odds_many(BATCH[:4], threads=2, **options)
    for r, e in zip(got, expected, strict=True):
        if read_first:
            assert r.final_balance_distribution == e.final_balance_distribution
        assert pickle.loads(pickle.dumps(r)) == e
        assert copy.deepcopy(r) == e and dataclasses.replace(r) == e
        assert dataclasses.asdict(r) == dataclasses.asdict(e)
        assert repr(r) == repr(e)
        lengths = r.session_length_distribution
        assert type(lengths) is list and lengths and all(type(t) is int for t, _ in lengths)
        assert lengths == e.session_length_distribution


@pytest.mark.parametrize(
    "entry, error, message",
    [
        (dict(GOOD, goal=0), ValueError, "settings[1]: goal=0: goal must be above zero"),
        (
            dict(GOOD, multipliers=[2] * 8),
            ValueError,
            "settings[1]: multipliers=[2, 2, 2, 2, 2, 2, 2, 2]: ",
        ),
        (
            dict(GOOD, base_unit="1"),
            TypeError,
            "settings[1]: base_unit must be an int or a float, not str",
        ),
        (dict(GOOD, stake=8), TypeError, "settings[1]: unknown setting 'stake'"),
        (
            {"base_unit": 1, "goal": 10, "max_loss": 100},
            TypeError,
            "settings[1]: missing setting 'initial_balance'",
        ),
        ((1, 100, 10, 100), TypeError, "settings[1] must be a mapping of settings, not tuple"),
    ],
)
def test_a_batch_names_the_entry_at_fault(entry, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        orvanta_lab.exact_odds_many([GOOD, entry])


# Computations of some seconds to a minute uninterrupted (the length pass to 20000 spins, two
# million sampled sessions), run one after another until the interrupt lands: the timer thread
# may wake only after a first call has ended on a loaded machine. The work looks for Ctrl-C every
# 5 ms of wall time, so an interrupt costs it at most that much processor time a thread however
# busy the machine; the bound is far above that and far below the processor time of one
# computation, which an interrupt seen only when the call returns would cost. The wall-clock
# latency is a figure of the benchmark (bench/thread_stall.py).
HEAVY = dict(base_unit=0.1, initial_balance=500, goal=50, max_loss=250)


@pytest.mark.parametrize(
    "call",
    [
        lambda: orvanta_lab.exact_odds(**HEAVY, length_horizon=20000),
        lambda: orvanta_lab.exact_odds(**HEAVY, estimate=True, samples=2 * 10**6),
        lambda: orvanta_lab.exact_odds_many(
            [HEAVY] * 8, estimate=True, samples=2 * 10**6, threads=2
        ),
    ],
    ids=["exact", "estimate", "batch"],
)
def test_ctrl_c_stops_the_computation_promptly(call, ctrl_c):
    fired = []

    def interrupt():
        _thread.interrupt_main()
        fired.append(time.process_time())

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(TRIES):
                call()
        caught = time.process_time()
    finally:
        timer.cancel()
        timer.join()
    assert fired and caught - fired[0] < 0.5
