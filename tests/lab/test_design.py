"""orvanta_lab.design against exhaustive enumeration through exact_odds, its constraints, its
threads and Ctrl-C."""

import _thread
import itertools
import threading
import time

import pytest

import orvanta_lab

# Base 1 at 100, goal 5, loss limit 60: a stake fits below the goal only up to 64, so with
# multipliers of at least 2 no more than three levels are ever played and a first multiplier
# of 9 or more ends the session at the first loss: every sequence that matters is in
# {2, ..., 9} ** 4 followed by anything.
SMALL = dict(initial_balance=100, goal=5, max_loss=60)


def enumerated(base_unit, table_limit, low=2, high=9, levels=4):
    points = []
    for head in itertools.product(range(low, high + 1), repeat=levels):
        m = list(head) + [low] * (9 - levels)
        r = orvanta_lab.exact_odds(base_unit, **SMALL, multipliers=m, table_limit=table_limit)
        assert r.method == "exact"
        points.append(
            dict(
                multipliers=m,
                probability=r.probability,
                expected_spins=r.expected_spins,
                expected_loss=r.expected_loss,
            )
        )
    return points


def frontier_values(points):
    # The distinct (spins, chance) pairs that no other point beats on both counts, rounded
    # far below any real difference.
    pairs = {(round(p["expected_spins"], 9), round(p["probability"], 12)) for p in points}
    pairs = sorted(
        (s, c)
        for s, c in pairs
        if not any(t >= s and d >= c and (t, d) != (s, c) for t, d in pairs)
    )
    return [value for pair in pairs for value in pair]


@pytest.fixture(scope="module", params=[None, 12, 4])
def case(request):
    limit = request.param
    return limit, enumerated(1, limit)


def test_the_best_and_the_frontier_are_those_of_exhaustive_enumeration(case):
    limit, points = case
    result = orvanta_lab.design(**SMALL, base_units=[1], table_limit=limit)
    unit = result.per_base_unit[0]
    best = max(p["probability"] for p in points)
    assert unit["proven"] is True
    assert unit["probability"] == pytest.approx(best, abs=1e-12)
    assert frontier_values(unit["frontier"]) == pytest.approx(frontier_values(points), abs=1e-9)
    # The returned multipliers, fed to exact_odds, give the returned figures.
    for point in [unit] + unit["frontier"]:
        r = orvanta_lab.exact_odds(1, **SMALL, multipliers=point["multipliers"], table_limit=limit)
        assert r.probability == pytest.approx(point["probability"], abs=1e-12)
        assert r.expected_spins == pytest.approx(point["expected_spins"], rel=1e-12)
    assert result.best == {k: v for k, v in unit.items() if k != "frontier"}
    assert 0 < unit["efficiency"] == unit["probability"] / unit["best_possible"] <= 1


def between(values, share):
    """A threshold between two of the values near the given share of them, away from each."""
    values = sorted({round(v, 9) for v in values})
    if len(values) == 1:
        return values[0] - 0.5
    i = min(int(share * len(values)), len(values) - 2)
    return (values[i] + values[i + 1]) / 2


def test_constraints_filter_the_search(case):
    limit, points = case
    spins = between([p["expected_spins"] for p in points], 1 / 2)
    loss = between([p["expected_loss"] for p in points], 1 / 3)
    result = orvanta_lab.design(
        **SMALL, base_units=[1], table_limit=limit, min_expected_spins=spins, max_expected_loss=loss
    )
    admitted = [p for p in points if p["expected_spins"] >= spins and p["expected_loss"] <= loss]
    unit = result.per_base_unit[0]
    if admitted:
        assert unit["probability"] == pytest.approx(
            max(p["probability"] for p in admitted), abs=1e-12
        )
        assert unit["expected_spins"] >= spins and unit["expected_loss"] <= loss
    else:
        assert unit["probability"] is None and result.best is None
    assert frontier_values(unit["frontier"]) == pytest.approx(frontier_values(admitted), abs=1e-9)
    longest = orvanta_lab.design(
        **SMALL, base_units=[1], table_limit=limit, objective="expected_spins"
    )
    assert longest.best["expected_spins"] == pytest.approx(spins_max(points), rel=1e-12)


def spins_max(points):
    return max(p["expected_spins"] for p in points)


def test_several_base_units_and_the_overall_best():
    result = orvanta_lab.design(500, 50, 300, base_units=[5, 2, 1], table_limit=100)
    units = result.per_base_unit
    assert [u["base_unit"] for u in units] == [5, 2, 1]
    assert all(u["proven"] for u in units)
    assert result.best["probability"] == max(u["probability"] for u in units)
    for u in units:
        default = orvanta_lab.exact_odds(
            u["base_unit"], 500, 50, 300, multipliers=[2] * 9, table_limit=100
        )
        assert default.probability <= u["probability"] < u["best_possible"] < 300 / 350
    # The overall frontier is made of the units' own points, none beaten on both counts.
    for p in result.frontier:
        assert not any(
            q["probability"] >= p["probability"]
            and q["expected_spins"] >= p["expected_spins"]
            and q != p
            for u in units
            for q in u["frontier"]
        )


def test_min_multiplier_one_is_at_least_as_good():
    two = orvanta_lab.design(**SMALL, base_units=[1])
    one = orvanta_lab.design(**SMALL, base_units=[1], min_multiplier=1)
    assert one.per_base_unit[0]["candidates"] > two.per_base_unit[0]["candidates"]
    assert one.best["probability"] >= two.best["probability"]
    chance, _ = chain_values(1, **SMALL, multipliers=one.best["multipliers"])
    assert one.best["probability"] == pytest.approx(chance, abs=1e-12)


def answer(result):
    """A design's answer without how many sequences were solved and how many left out by the
    bound: those depend on the order in which the threads find their bars."""
    counts = ("solved", "pruned")

    def strip(entry):
        return None if entry is None else {k: v for k, v in entry.items() if k not in counts}

    return (
        strip(result.best),
        [strip(u) for u in result.per_base_unit],
        result.frontier,
        result.skipped,
    )


def test_the_same_answer_whatever_the_threads():
    answers = [
        answer(orvanta_lab.design(500, 50, 300, base_units=[0.5, 1], table_limit=100, threads=n))
        for n in (1, 3, 8)
    ]
    assert answers[0] == answers[1] == answers[2]


def test_threads_zero_is_one_per_core_and_ints_of_any_kind_are_taken():
    np = pytest.importorskip("numpy")
    settings = dict(SMALL, base_units=[1], table_limit=50)
    one = answer(orvanta_lab.design(**settings, threads=1))
    assert answer(orvanta_lab.design(**settings, threads=0)) == one
    two = orvanta_lab.design(**settings, threads=np.int64(2), min_multiplier=np.int32(2))
    assert answer(two) == one
    with pytest.raises(TypeError, match="min_multiplier"):
        orvanta_lab.design(**settings, min_multiplier=np.float64(2))
    with pytest.raises(TypeError, match="threads"):
        orvanta_lab.design(**settings, threads=np.bool_(True))


@pytest.mark.parametrize(
    "change, error, text",
    [
        (dict(base_units=[]), ValueError, "base_units"),
        (dict(base_units=1), TypeError, "base_units"),
        (dict(base_units=[1, 0]), ValueError, "base_unit"),
        (dict(base_units=[1, True]), ValueError, "base_unit"),
        (dict(goal=0), ValueError, "goal"),
        (dict(table_limit=1), ValueError, "table_limit"),
        (dict(min_multiplier=0), ValueError, "min_multiplier"),
        (dict(min_multiplier=2.0), TypeError, "min_multiplier"),
        (dict(threads=-1), ValueError, "threads"),
        (dict(threads=True), TypeError, "threads"),
        (dict(threads=2.0), TypeError, "threads"),
        (dict(min_multiplier=True), TypeError, "min_multiplier"),
        (dict(objective="fun"), ValueError, "objective"),
        (dict(min_expected_spins="3"), TypeError, "min_expected_spins"),
        (dict(max_expected_loss=float("nan")), ValueError, "max_expected_loss"),
        # 109 million candidates: refused before any work, naming what to raise.
        (
            dict(
                base_units=[1, 0.01], initial_balance=500, goal=50, max_loss=300, min_multiplier=1
            ),
            ValueError,
            "candidate sequences for one base unit: raise min_multiplier",
        ),
    ],
)
def test_settings_are_checked(change, error, text):
    settings = dict(SMALL, base_units=[1]) | change
    with pytest.raises(error, match=text):
        orvanta_lab.design(**settings)


def test_other_threads_run_and_ctrl_c_stops_the_search(ctrl_c):
    # The interrupt is sent only once another thread has ticked three times during the search,
    # which it can only do while the search leaves the interpreter's lock free; a search that
    # held it would run its tens of seconds to the end and return. How soon the threads are
    # scheduled does not matter, and the bound is on processor time, which load does not
    # stretch (the search looks for Ctrl-C every 5 ms of wall time, on two threads).
    ticks, fired = [], []
    started, stop = threading.Event(), threading.Event()

    def ticker():
        started.wait()
        while not stop.is_set():
            ticks.append(1)
            if len(ticks) == 3:
                _thread.interrupt_main()
                fired.append(time.process_time())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker, daemon=True)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            started.set()
            # Far more work than the interrupt leaves it: it must stop on the way.
            orvanta_lab.design(500, 50, 300, base_units=[0.1] * 50, table_limit=100, threads=2)
        caught = time.process_time()
    finally:
        stop.set()
        thread.join()
    assert fired and caught - fired[0] < 1.0


def chain_values(base_unit, initial_balance, goal, max_loss, multipliers, table_limit=None):
    """Chance and expected spins of the live session, by plain iteration over the chain's
    states (balance, mark, losses since the mark) in whole units: an independent solution that
    also takes the cycles of a stake the ninth multiplier keeps (whole amounts only)."""
    stakes = [8 * base_unit]
    while len(stakes) < 200:
        stakes.append(stakes[-1] * multipliers[min(len(stakes) - 1, 8)])
    target, floor = initial_balance + goal, initial_balance - max_loss

    def stake(k):
        return stakes[min(k, len(stakes) - 1)]

    def plays(n, k):
        s = stake(k)
        return n < target and n - s >= floor and (table_limit is None or s / 4 <= table_limit)

    def key(n, mark, k):
        # Losses past the point where the stake stops changing are the same state.
        while k > 9 and stake(k) == stake(k - 1) and stake(k - 1) == stake(k - 2):
            k -= 1
        return n, mark, k

    start = (initial_balance, initial_balance, 0)
    states, todo, moves = {start}, [start], {}
    while todo:
        n, mark, k = todo.pop()
        if not plays(n, k):
            continue
        s = stake(k)
        won = n + s // 8
        after = key(won, won, 0) if won >= mark else key(won, mark, k)
        lost = key(n - s, mark, k + 1)
        moves[(n, mark, k)] = (after, lost)
        for nxt in (after, lost):
            if nxt not in states:
                states.add(nxt)
                todo.append(nxt)
    chance = {x: 1.0 if x[0] >= target else 0.0 for x in states}
    spins = dict.fromkeys(states, 0.0)
    for _ in range(200_000):
        change = 0.0
        for x, (a, b) in moves.items():
            c = P * chance[a] + Q * chance[b]
            t = 1 + P * spins[a] + Q * spins[b]
            change = max(change, abs(c - chance[x]), abs(t - spins[x]) / t)
            chance[x], spins[x] = c, t
        if change < 1e-16:
            break
    return chance[start], spins[start]


P, Q = 32 / 37, 5 / 37


@pytest.mark.parametrize("limit", [None, 9])
def test_a_stake_the_ninth_multiplier_keeps_is_solved_too(limit):
    # Base 1 at 100, goal 3, loss limit 40: with multipliers of 1 allowed, the stake may stay
    # at 8 or 16 past level 9, and such sessions cycle at that stake; solved exactly too.
    settings = dict(initial_balance=100, goal=3, max_loss=40)
    result = orvanta_lab.design(**settings, base_units=[1], table_limit=limit, min_multiplier=1)
    unit = result.per_base_unit[0]
    assert unit["proven"] is True
    points = [unit] + unit["frontier"]
    assert any(p["multipliers"][8] == 1 and p["multipliers"].count(1) >= 8 for p in points)
    for p in points:
        chance, spins = chain_values(1, **settings, multipliers=p["multipliers"], table_limit=limit)
        assert p["probability"] == pytest.approx(chance, abs=1e-12)
        assert p["expected_spins"] == pytest.approx(spins, rel=1e-9)
    # The flat stake itself: no loss ever raises it.
    flat = [1] * 9
    chance, spins = chain_values(1, **settings, multipliers=flat, table_limit=limit)
    longest = orvanta_lab.design(
        **settings, base_units=[1], table_limit=limit, min_multiplier=1, objective="expected_spins"
    ).best
    assert longest["expected_spins"] >= spins - 1e-9


def test_a_first_stake_off_the_eighths_goes_to_the_exact_odds_one_by_one():
    # Base 0.125: a first stake of 1.00, not a whole multiple of 8 cents, so hits land on half
    # cents that the doubles decide. Balance 20, goal 1, loss limit 8: no stake past 8.99 fits,
    # so four levels at most are played.
    settings = dict(initial_balance=20, goal=1, max_loss=8)
    best = 0.0
    for head in itertools.product(range(2, 10), repeat=4):
        r = orvanta_lab.exact_odds(0.125, **settings, multipliers=list(head) + [2] * 5)
        best = max(best, r.probability)
    result = orvanta_lab.design(**settings, base_units=[0.125])
    unit = result.per_base_unit[0]
    assert unit["proven"] is True
    assert unit["probability"] == pytest.approx(best, abs=1e-12)


def test_at_the_defaults_every_point_shown_is_what_exact_odds_gives():
    result = orvanta_lab.design(500, 50, 300, base_units=[0.2], table_limit=100)
    unit = result.per_base_unit[0]
    assert unit["proven"] and unit["candidates"] > 3000
    for p in [unit] + unit["frontier"]:
        r = orvanta_lab.exact_odds(0.2, 500, 50, 300, multipliers=p["multipliers"], table_limit=100)
        assert r.method == "exact"
        assert p["probability"] == pytest.approx(r.probability, abs=1e-12)
        assert p["expected_spins"] == pytest.approx(r.expected_spins, rel=1e-11)
        assert p["expected_loss"] == pytest.approx(r.expected_loss, rel=1e-11)


@pytest.mark.parametrize(
    "settings",
    [
        dict(SMALL, base_unit=1, table_limit=12, min_multiplier=2),
        dict(SMALL, base_unit=1, table_limit=None, min_multiplier=1),
        dict(SMALL, base_unit=0.5, table_limit=4, min_multiplier=3),
        dict(initial_balance=500, goal=50, max_loss=300, base_unit=2, table_limit=100),
        # More candidates than the count's bound is asked about (every 4096).
        dict(initial_balance=500, goal=50, max_loss=300, base_unit=0.1, table_limit=100),
    ],
)
def test_the_count_before_the_work_is_the_designers_own(settings):
    from orvanta_lab._designer import count_candidates

    unit = settings.pop("base_unit")
    count = count_candidates(**settings, base_unit=unit)
    (designed,) = orvanta_lab.design(**settings, base_units=[unit]).per_base_unit
    assert count == designed["candidates"]
    # The bound is inclusive, and past it there is no count.
    assert count_candidates(**settings, base_unit=unit, max_count=count) == count
    assert count_candidates(**settings, base_unit=unit, max_count=count - 1) is None
