"""Plain Python transcriptions of the strategy's simulation and tuning, used as the oracle.

They follow the documented algorithms line by line with ordinary Python objects; the native
module must return exactly what they return and leave the generator exactly where they leave
it. `rng` is the object whose `randint` is drawn from (the `random` module by default).
"""

import random as _random

SIMULATOR_WINNING_NUMBERS = list(range(1, 25)) + [26, 27, 29, 30, 32, 33, 35, 36]


def simulator(base_unit, initial_balance, goal, max_loss, rng=_random):
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    last_balance = round(initial_balance, 2)
    bet_amount = round(8 * base_unit, 2)
    if bet_amount == 0:
        raise ValueError(f"base unit {base_unit!r} gives a stake of zero")
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    winning_numbers = list(SIMULATOR_WINNING_NUMBERS)
    while balance < initial_balance + goal and balance - bet_amount >= initial_balance - max_loss:
        balance = round(balance - bet_amount, 2)
        result = rng.randint(0, 36)
        if result in winning_numbers:
            balance = round(balance + 9 * (bet_amount / 8), 2)
            if balance >= last_balance:
                last_balance = round(balance, 2)
                bet_amount = round(8 * base_unit, 2)
        else:
            bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def percentage(
    base_unit,
    initial_balance,
    goal,
    max_loss,
    username,
    already_checked,
    rng=_random,
    simulate=None,
):
    simulate = simulator if simulate is None else simulate
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        result += simulate(base_unit, initial_balance, goal, max_loss, rng=rng) == "yes"
    return round(result * 100 / repetition, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, username, rng=_random):
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    for candidate in base_units:
        if candidate <= goal and candidate <= initial_balance and candidate <= max_loss:
            if round(8 * candidate, 2) == 0:
                percentages.append(0.0)
            else:
                percentages.append(
                    percentage(candidate, initial_balance, goal, max_loss, username, True, rng=rng)
                )
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage
