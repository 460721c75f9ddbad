"""orvanta_lab.sessions: many sessions from one bankroll, against whole runs of sessions played
by a plain Python transcription of the rules, and its checks."""

import math
import random

import pytest

import orvanta_lab

WINNING = frozenset([*range(1, 25), 26, 27, 29, 30, 32, 33, 35, 36])


def play_one(rng, base_unit, balance, goal, max_loss, multipliers, table_limit):
    """One session as the rules say it, on the interpreter's numbers: its final balance and
    whether it reached its goal."""
    initial = round(balance, 2)
    balance = last = initial
    base_stake = bet = round(8 * base_unit, 2)
    goal, max_loss = round(goal, 2), round(max_loss, 2)
    factors = multipliers or [2] * 9
    level = 0
    while (
        balance < initial + goal
        and balance - bet >= initial - max_loss
        and (table_limit is None or round(bet / 4, 2) <= table_limit)
    ):
        balance = round(balance - bet, 2)
        if rng.randint(0, 36) in WINNING:
            balance = round(balance + 9 * (bet / 8), 2)
            if balance >= last:
                last, bet, level = round(balance, 2), base_stake, 0
        else:
            bet = round(factors[min(level, 8)] * bet, 2)
            level += 1
            if bet == 0:
                break
    return balance, balance >= initial + goal


def play_runs(runs, count, bankroll, ruin_level, target, settings, seed=11):
    """Whole runs of sessions: per run the bankroll after the last session, whether it was
    ruined, whether it reached the target, and the sessions played."""
    rng = random.Random(seed)
    out = []
    for _ in range(runs):
        b, played = bankroll, 0
        for _ in range(count):
            if b < ruin_level or (target is not None and b >= target):
                break
            b, _ = play_one(
                rng,
                settings["base_unit"],
                b,
                settings["goal"],
                settings["max_loss"],
                settings.get("multipliers"),
                settings.get("table_limit"),
            )
            played += 1
        out.append((b, b < ruin_level, target is not None and b >= target, played))
    return out


def within(estimate, exact, se, label):
    assert abs(estimate - exact) <= 4 * se + 1e-12, (label, estimate, exact, se)


CASES = [
    pytest.param(dict(base_unit=1, goal=10, max_loss=40), 100, 8, 140, None, id="simulator"),
    pytest.param(
        dict(
            base_unit=1,
            goal=10,
            max_loss=40,
            multipliers=[2, 3, 2, 2, 2, 2, 2, 2, 2],
            table_limit=10,
        ),
        100,
        6,
        None,
        50,
        id="live-ruin-level",
    ),
    pytest.param(
        dict(base_unit=0.05, goal=0.4, max_loss=2.0, multipliers=[2] * 9, table_limit=0.5),
        5.4,
        6,
        7.0,
        None,
        id="live-floats",
    ),
]


@pytest.mark.parametrize(("settings", "bankroll", "count", "target", "ruin_level"), CASES)
def test_the_exact_run_agrees_with_played_runs(settings, bankroll, count, target, ruin_level):
    r = orvanta_lab.sessions(
        bankroll=bankroll, sessions=count, target=target, ruin_level=ruin_level, **settings
    )
    assert r.method == "exact" and r.error_bound < 1e-11
    level = settings["max_loss"] if ruin_level is None else ruin_level
    runs = 3000
    played = play_runs(runs, count, bankroll, level, target, settings)
    for name, exact, values in [
        ("ruin", r.ruin, [float(x[1]) for x in played]),
        ("target", r.target, [float(x[2]) for x in played]),
        ("sessions", r.expected_sessions, [float(x[3]) for x in played]),
        ("final bankroll", r.expected_final_bankroll, [x[0] for x in played]),
    ]:
        mean = sum(values) / runs
        sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (runs - 1))
        within(mean, exact, max(sd, 1e-3) / math.sqrt(runs), name)
    # The median after the last session: the played runs' share below it is about a half.
    median = r.after[-1].percentiles[r_percentile_index(0.5)]
    below = sum(x[0] < median for x in played) / runs
    at_most = sum(x[0] <= median for x in played) / runs
    assert below - 4 * 0.5 / math.sqrt(runs) <= 0.5 <= at_most + 4 * 0.5 / math.sqrt(runs)


def r_percentile_index(share):
    return orvanta_lab._sessions.PERCENTILES.index(share)


def test_the_figures_fit_together():
    r = orvanta_lab.sessions(
        1, 500, 50, 300, sessions=30, target=800, table_limit=100, multipliers=[2] * 9
    )
    assert r.after[0].mean == 500 and r.after[0].ruined == 0 and r.after[0].reached == 0
    assert len(r.after) == 31 and len(r.ruin_by_session) == 30
    for earlier, later in zip(r.after, r.after[1:], strict=False):
        assert later.ruined >= earlier.ruined - 1e-15 and later.reached >= earlier.reached - 1e-15
        assert list(later.percentiles) == sorted(later.percentiles)
    assert r.ruin == r.ruin_by_session[-1] and r.target == r.target_by_session[-1]
    assert sum(p for _, p in r.final_bankroll_distribution) == pytest.approx(1, abs=1e-12)
    assert 1 <= r.expected_sessions <= 30
    # Wald's identity: every unit staked loses 1/37 on average, so the run loses its stakes/37.
    assert r.expected_loss == pytest.approx(r.expected_total_staked / 37, rel=1e-9)
    assert r.wald_loss == pytest.approx(r.expected_loss, rel=1e-9)
    # One session from the bankroll is exact_odds' session.
    one = orvanta_lab.sessions(1, 500, 50, 300, sessions=1, table_limit=100, multipliers=[2] * 9)
    odds = orvanta_lab.exact_odds(1, 500, 50, 300, table_limit=100, multipliers=[2] * 9)
    ends, chances = zip(*one.final_bankroll_distribution, strict=True)
    assert list(ends) == [b for b, _ in odds.final_balance_distribution]
    assert list(chances) == pytest.approx([p for _, p in odds.final_balance_distribution])
    assert one.expected_sessions_won == pytest.approx(odds.probability, abs=1e-12)


def test_the_estimate_brackets_the_exact_chances():
    settings = dict(base_unit=1, bankroll=100, goal=10, max_loss=40, sessions=8, target=140)
    exact = orvanta_lab.sessions(**settings)
    guess = orvanta_lab.sessions(**settings, estimate=True, runs=4000, seed=3)
    assert guess.method == "monte carlo" and guess.note == "an estimate was asked for"
    for value, interval, truth in [
        (guess.ruin, guess.ruin_ci95, exact.ruin),
        (guess.target, guess.target_ci95, exact.target),
    ]:
        low, high = interval
        assert low <= value <= high
        assert abs(value - truth) <= 4 * math.sqrt(truth * (1 - truth) / 4000)
    again = orvanta_lab.sessions(**settings, estimate=True, runs=4000, seed=3)
    assert again == guess
    tight = orvanta_lab.sessions(**settings, max_work=1, runs=500)
    assert tight.method == "monte carlo" and "max_work" in tight.note


@pytest.mark.parametrize(
    ("changes", "error", "message"),
    [
        (dict(sessions=0), ValueError, "sessions=0: sessions must be at least 1"),
        (dict(target=100), ValueError, "target=100: target must be above the bankroll"),
        (dict(target=120.005), ValueError, "target=120.005: target must be a whole number"),
        (dict(ruin_level=39), ValueError, "ruin_level=39: ruin_level must be at least the loss"),
        (dict(ruin_level=101), ValueError, "ruin_level=101: ruin_level must be at most"),
        (dict(max_loss=140), ValueError, "max_loss=140: max_loss must be at most the bankroll"),
        (dict(goal=0), ValueError, "goal=0: goal"),
        (dict(sessions=2.0), TypeError, "sessions must be an int, not float"),
        (dict(target="200"), TypeError, "target must be an int or a float, not str"),
        (dict(runs=10**8, estimate=True), ValueError, "runs="),
    ],
)
def test_bad_settings_are_refused_by_name(changes, error, message):
    settings = dict(base_unit=1, bankroll=100, goal=10, max_loss=40, sessions=3) | changes
    with pytest.raises(error, match=message.replace("(", r"\(").replace(".", r"\.")):
        orvanta_lab.sessions(**settings)


def lowest_played(runs, settings, seed=5):
    """The deepest point below the start of sessions played by the plain transcription."""
    rng = random.Random(seed)
    depths = []
    for _ in range(runs):
        start = settings["initial_balance"]
        low = start
        # The same rules as play_one, keeping the lowest balance.
        balance = last = round(start, 2)
        base_stake = bet = round(8 * settings["base_unit"], 2)
        factors = settings.get("multipliers") or [2] * 9
        limit = settings.get("table_limit")
        level = 0
        while (
            balance < start + settings["goal"]
            and balance - bet >= start - settings["max_loss"]
            and (limit is None or round(bet / 4, 2) <= limit)
        ):
            balance = round(balance - bet, 2)
            if rng.randint(0, 36) in WINNING:
                balance = round(balance + 9 * (bet / 8), 2)
                if balance >= last:
                    last, bet, level = round(balance, 2), base_stake, 0
            else:
                low = min(low, balance)
                bet = round(factors[min(level, 8)] * bet, 2)
                level += 1
        depths.append(round(start - low, 2))
    return depths


@pytest.mark.parametrize(
    "settings",
    [
        dict(
            base_unit=1,
            initial_balance=500,
            goal=50,
            max_loss=300,
            multipliers=[2] * 9,
            table_limit=100,
        ),
        dict(base_unit=0.5, initial_balance=200, goal=20, max_loss=100),
    ],
)
def test_the_lowest_balance_agrees_with_played_sessions(settings):
    r = orvanta_lab.lowest_balance(**settings)
    assert r.method == "exact" and r.error_bound < 1e-11
    assert sum(p for _, p in r.depth_distribution) == pytest.approx(1, abs=1e-12)
    assert all(0 <= d <= settings["max_loss"] for d, _ in r.depth_distribution)
    runs = 4000
    played = lowest_played(runs, settings)
    mean = sum(played) / runs
    sd = math.sqrt(sum((d - mean) ** 2 for d in played) / (runs - 1))
    within(mean, r.expected_depth, sd / math.sqrt(runs), "depth")
    for depth in (settings["goal"] / 5, settings["max_loss"] / 2):
        exact = r.chance_of_at_least(depth)
        seen = sum(d >= depth for d in played) / runs
        within(seen, exact, math.sqrt(exact * (1 - exact) / runs), f"depth {depth}")
