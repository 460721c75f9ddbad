"""The odds of a session in plain Python: the interpreter's own arithmetic, exact fractions.

Every step is the session's own, written out on the Python objects (round, true division, an
int that stays an int), so nothing of the native cents arithmetic is shared. The chain is
solved as the native core solves it, by marks in increasing order: an excursion from the base
state at a mark is solved backwards by memoised recursion into a distribution over its ends
(back at the mark, a win above it, the end of the session), and the base state's visits are
its inflow over 1 - P(back). For small state spaces only.
"""

from __future__ import annotations

import heapq
from fractions import Fraction

WIN = Fraction(32, 37)
LOSS = Fraction(5, 37)


class Session:
    def __init__(
        self, base_unit, initial_balance, goal, max_loss, multipliers=None, table_limit=None
    ):
        self.initial_balance = round(initial_balance, 2)
        self.stake = round(8 * base_unit, 2)
        self.max_loss = round(max_loss, 2)
        self.goal = round(goal, 2)
        self.multipliers = multipliers
        self.table_limit = table_limit

    def plays(self, balance, bet_amount, level):
        if bet_amount == 0:
            return False  # a loss left no stake: the session ended there
        if not balance < self.initial_balance + self.goal:
            return False
        if not balance - bet_amount >= self.initial_balance - self.max_loss:
            return False
        return self.table_limit is None or round(bet_amount / 4, 2) <= self.table_limit

    def win(self, balance, last_balance, bet_amount, level):
        balance = round(balance - bet_amount, 2)
        balance = round(balance + 9 * (bet_amount / 8), 2)
        if balance >= last_balance:
            return balance, round(balance, 2), self.stake, 1
        return balance, last_balance, bet_amount, level

    def loss(self, balance, last_balance, bet_amount, level):
        balance = round(balance - bet_amount, 2)
        if self.multipliers is None:
            return balance, last_balance, round(2 * bet_amount, 2), level + 1
        prog = self.multipliers[min(level, 9) - 1]
        return balance, last_balance, round(prog * bet_amount, 2), level + 1


def solve(session: Session):
    """(P(goal), E[final balance], E[spins], {final balance: probability}) as fractions."""

    def outcome(state, base, memo):
        """(back, {mark above: p}, {end balance: p}, expected spins) from `state`, the
        mark's opening state being `base`; `memo` holds the mark's states solved so far."""
        if state in memo:
            return memo[state]
        balance, _, bet, level = state
        if not session.plays(balance, bet, level):
            result = (Fraction(0), {}, {balance: Fraction(1)}, Fraction(0))
            memo[state] = result
            return result
        parts = []
        won = session.win(*state)
        repeat = won == state
        if not repeat:
            if won[3] == 1 and won[:3] == base[:3]:
                parts.append((WIN, (Fraction(1), {}, {}, Fraction(0))))
            elif won[3] == 1:
                parts.append((WIN, (Fraction(0), {won[0]: Fraction(1)}, {}, Fraction(0))))
            else:
                parts.append((WIN, outcome(won, base, memo)))
        parts.append((LOSS, outcome(session.loss(*state), base, memo)))
        back, above, end, length = Fraction(0), {}, {}, Fraction(1)
        for p, (b, a, e, n) in parts:
            back += p * b
            length += p * n
            for k, v in a.items():
                above[k] = above.get(k, 0) + p * v
            for k, v in e.items():
                end[k] = end.get(k, 0) + p * v
        if repeat:  # a win that gains nothing repeats the state
            scale = 1 / (1 - WIN)
            back, length = back * scale, length * scale
            above = {k: v * scale for k, v in above.items()}
            end = {k: v * scale for k, v in end.items()}
        result = (back, above, end, length)
        memo[state] = result
        return result

    ends: dict = {}
    spins = Fraction(0)
    start = session.initial_balance
    inflow = {start: Fraction(1)}
    marks = [start]
    while marks:
        mark = heapq.heappop(marks)
        mass = inflow.pop(mark)
        base = (mark, mark, session.stake, 1)
        if not session.plays(mark, session.stake, 1):
            ends[mark] = ends.get(mark, 0) + mass
            continue
        back, above, end, length = outcome(base, base, {})
        visits = mass / (1 - back)
        spins += visits * length
        for k, v in above.items():
            if k not in inflow:
                inflow[k] = Fraction(0)
                heapq.heappush(marks, k)
            inflow[k] += visits * v
        for k, v in end.items():
            ends[k] = ends.get(k, 0) + visits * v
    target = session.initial_balance + session.goal
    probability = sum(p for b, p in ends.items() if b >= target)
    balance = sum(Fraction(b) * p for b, p in ends.items())
    return probability, balance, spins, ends
