"""A simulated roulette table that answers the host's table automation calls.

`SimTable` keeps real chip accounting and a real round cycle, so a live session played
against it can be checked against what actually happened on the table:

* Money is kept in whole cents. The player's balance pays for every chip placed and receives
  the payouts: 2 to 1 on a dozen (the chip comes back three times), 8 to 1 on a corner (nine
  times).
* Chips come from a chip set (`CHIP_VALUES` by default). `find_best_combination` turns an
  amount into chips greedily, largest value first, as a casino's chip set is used; an amount
  the set cannot make exactly leaves a remainder that is not placed (recorded in
  `shortfalls`).
* Rounds follow each other on the clock: the betting window is open for `window` seconds,
  then the wheel spins for `spin_time` seconds, the winning number (drawn from a generator
  seeded with `seed`) is shown for `show_time` seconds, and the next round opens. Chips go on
  the table only while the window is open; a click at any other time is refused and recorded
  in `refused`.
* `numbers`, when given, are the winning numbers of the rounds in order (recorded spins) in
  place of the seeded wheel; a round that needs one more than they hold raises
  `SpinsExhausted` from the call that would show it.
* `click_at_repeat` re-places the chips of the last round that had chips, as the table's
  repeat control does.

The calls that wait for the table do so on the clock, as the host's screen polling does:
`bet_time_closed` waits for the open window to close, `can_I_bet` waits for the next window
to open (up to `wait_timeout` seconds), and a window with less than `last_call` seconds left
is not offered for betting. A session that places at a truthy `can_I_bet` and settles at a
truthy `bet_time_closed` followed by a truthy `can_I_bet` therefore places once per round and
settles each round against the chips placed in it.

The clock is any object with `time()` and `sleep(seconds)`: the `time` module for a table in
real time, or a `VirtualClock` that the caller shares with the strategy (bind it as the
strategy module's `time`) so that a session of hundreds of rounds runs at once.
"""

from __future__ import annotations

import math
import random
from dataclasses import dataclass, field

# A casino chip set, in the table's currency.
CHIP_VALUES = (0.1, 0.5, 1, 2.5, 5, 25, 100, 500)

DOZEN_PAYOUT = 2  # to 1
CORNER_PAYOUT = 8  # to 1

# Moments on the clock are compared with this tolerance, so that a clock that reaches an event
# by adding up small pauses counts as having reached it.
_EPSILON = 1e-6


class VirtualClock:
    """A clock whose time moves only when someone sleeps on it."""

    def __init__(self, start: float = 1_767_225_600.0):
        self.now = float(start)
        self.slept = 0.0

    def time(self) -> float:
        return self.now

    def sleep(self, seconds) -> None:
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds
        self.slept += seconds


def cents(amount) -> int:
    """An amount of money as whole cents; ValueError when it is not a whole number of cents."""
    value = amount * 100
    whole = round(value)
    if not math.isclose(value, whole, rel_tol=0, abs_tol=1e-6):
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return int(whole)


class SpinsExhausted(RuntimeError):
    """The recorded winning numbers given to a table have all been shown."""


def area_numbers(area: tuple[str, int]) -> frozenset[int]:
    kind, n = area
    if kind == "dozen":
        return frozenset(range(12 * (n - 1) + 1, 12 * n + 1))
    return frozenset((n, n + 1, n + 3, n + 4))


def format_seconds(seconds: int) -> str:
    hours, rest = divmod(int(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}"


@dataclass
class Round:
    """One round of the table: the chips placed in its window and, once shown, its result."""

    index: int
    chips: list[tuple[tuple[str, int], int]] = field(default_factory=list)  # (area, cents)
    repeated: bool = False
    result: int | None = None
    payout_cents: int = 0

    def stakes(self) -> dict[tuple[str, int], int]:
        """Cents on each area, in the order the areas were first played."""
        out: dict[tuple[str, int], int] = {}
        for area, value in self.chips:
            out[area] = out.get(area, 0) + value
        return out


class SimTable:
    """A stand-in for the host's `Tablepilot` calls, played against a simulated table."""

    def __init__(
        self,
        clock=None,
        *,
        balance=1000,
        seed=0,
        chips=CHIP_VALUES,
        window=15.0,
        spin_time=10.0,
        show_time=5.0,
        last_call=3.0,
        wait_timeout=120.0,
        table_limit=100,
        light_polls=0,
        opened_at=None,
        numbers=None,
    ):
        if clock is None:
            import time as clock
        self.clock = clock
        self.balance_cents = cents(balance)
        self.chip_values = tuple(sorted(chips, key=cents, reverse=True))
        self.window = window
        self.spin_time = spin_time
        self.show_time = show_time
        self.last_call = last_call
        self.wait_timeout = wait_timeout
        self.table_limit = table_limit
        self.light_polls = light_polls
        self.opened_at = clock.time() if opened_at is None else opened_at
        self._wheel = random.Random(seed)
        self._numbers = None if numbers is None else iter(numbers)
        self.numbers_shown = 0  # the recorded numbers shown so far

        self.rounds: list[Round] = []  # rounds whose result has been shown, in order
        self._open: Round | None = None  # the round whose window is open or spinning
        self._last_played: Round | None = None
        self.selected_chip: int | None = None
        # (the refused call, the area its chip was for: None for the repeat control)
        self.refused: list[tuple[str, tuple[object, ...] | None]] = []
        self.shortfalls: list[tuple[object, int]] = []
        # (balance the caller passed to click_at_base_unit, the table's before the round's chips)
        self.balance_checks: list[tuple[object, int]] = []
        self.muted = False
        self.messages = 0
        self.saved_lists: list[list] = []
        self.saved_records: list[list] = []
        self.mails: list[tuple[tuple, dict]] = []

    # --- the round cycle -----------------------------------------------------------------

    @property
    def period(self) -> float:
        return self.window + self.spin_time + self.show_time

    @property
    def balance(self) -> float:
        return self.balance_cents / 100

    def _round_at(self, moment: float) -> tuple[int, float]:
        """The index of the round under way at `moment` and the time since it opened."""
        index = math.floor((moment + _EPSILON - self.opened_at) / self.period)
        return index, moment - self.opened_at - index * self.period

    def _opens(self, index: int) -> float:
        return self.opened_at + index * self.period

    def _catch_up(self) -> None:
        """Shows the results of every round whose spin has ended by now and pays them out."""
        now = self.clock.time()
        while True:
            index = len(self.rounds)
            if now + _EPSILON < self._opens(index) + self.window + self.spin_time:
                break
            played = Round(index)
            if self._open is not None and self._open.index == index:
                played, self._open = self._open, None
            played.result = self._next_number()
            for area, value in played.chips:
                if played.result in area_numbers(area):
                    payout = DOZEN_PAYOUT if area[0] == "dozen" else CORNER_PAYOUT
                    played.payout_cents += value * (1 + payout)
            self.balance_cents += played.payout_cents
            if played.chips:
                self._last_played = played
            self.rounds.append(played)

    def _next_number(self) -> int:
        if self._numbers is None:
            return self._wheel.randint(0, 36)
        number = next(self._numbers, None)
        if number is None:
            raise SpinsExhausted(
                f"the {self.numbers_shown} recorded winning numbers have all been shown"
            )
        self.numbers_shown += 1
        return number

    def _window_left(self) -> float:
        """Seconds left in the open betting window (0 or less when it is closed)."""
        _, since = self._round_at(self.clock.time())
        return self.window - since

    def _is_open(self) -> bool:
        return self._window_left() > _EPSILON

    def _current_round(self) -> Round:
        index, _ = self._round_at(self.clock.time())
        if self._open is None or self._open.index != index:
            self._open = Round(index)
        return self._open

    def _wait_until(self, moment: float) -> bool:
        """Waits on the clock until `moment`, unless that is beyond the wait timeout."""
        if moment - self.clock.time() > self.wait_timeout:
            self.clock.sleep(self.wait_timeout)
            self._catch_up()
            return False
        if moment > self.clock.time():
            self.clock.sleep(moment - self.clock.time())
        self._catch_up()
        return True

    # --- the host's calls ----------------------------------------------------------------

    def is_light(self, casino, table):
        if self.light_polls > 0:
            self.light_polls -= 1
            return True
        return False

    def mute(self, casino, table):
        self.muted = True

    def speak_message(self):
        self.messages += 1

    def max_bets(self, casino, table):
        """[smallest chip, largest chip, smallest outside bet, table limit]."""
        return [self.chip_values[-1], self.chip_values[0], 1, self.table_limit]

    def can_I_bet(self, casino, table):  # the host's name
        """True while a betting window with time for the clicks is open; waits for the next."""
        self._catch_up()
        if self._window_left() >= self.last_call:
            return True
        index, _ = self._round_at(self.clock.time())
        return self._wait_until(self._opens(index + 1))

    def bet_time_closed(self, casino, table):
        """True once betting has closed; waits for an open window to close."""
        self._catch_up()
        if self._is_open():
            index, _ = self._round_at(self.clock.time())
            return self._wait_until(self._opens(index) + self.window)
        return True

    def result_check(self, casino, table, n):
        """The n-th most recent winning number (1: the last one shown)."""
        self._catch_up()
        if len(self.rounds) < n:
            raise RuntimeError("the table has not shown that many results yet")
        return self.rounds[-n].result

    def find_best_combination(self, casino, table, currency, amount, version):
        """{chip value: count}, largest chips first, that make up `amount`."""
        left = cents(amount)
        combination = {}
        for value in self.chip_values:
            count, left = divmod(left, cents(value))
            if count:
                combination[value] = count
        if left:
            self.shortfalls.append((amount, left))
        return combination

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        if cents(chip) not in {cents(v) for v in self.chip_values}:
            raise ValueError(f"the table has no chip of {chip!r}")
        self._catch_up()
        self.selected_chip = cents(chip)
        # The caller's balance is its balance before this round's stake.
        index, _ = self._round_at(self.clock.time())
        current = self._open if self._open is not None and self._open.index == index else None
        staked = sum(v for _, v in current.chips) if current is not None else 0
        self.balance_checks.append((balance, self.balance_cents + staked))

    def _place(self, area, what):
        self._catch_up()
        value = self.selected_chip
        if value is None or not self._is_open() or value > self.balance_cents:
            self.refused.append((what, area))
            return
        self.balance_cents -= value
        self._current_round().chips.append((area, value))

    def click_on_twelve(self, casino, table, dozen):
        if dozen not in (1, 2, 3):
            raise ValueError(f"there is no dozen {dozen!r}")
        self._place(("dozen", dozen), "click_on_twelve")

    def click_on_square(self, casino, table, n):
        if n not in range(1, 33) or n % 3 == 0:
            raise ValueError(f"there is no corner named {n!r}")
        self._place(("corner", n), "click_on_square")

    def click_at_repeat(self, casino, table, initial_balance, version):
        self._catch_up()
        last = self._last_played
        total = sum(value for _, value in last.chips) if last is not None else 0
        if last is None or not self._is_open() or total > self.balance_cents:
            self.refused.append(("click_at_repeat", None))
            return
        current = self._current_round()
        self.balance_cents -= total
        current.chips.extend(last.chips)
        current.repeated = True

    def format_time(self, seconds):
        return format_seconds(seconds)

    def save_balance(self, values):
        self.saved_lists.append(list(values))

    def save_data(self, record):
        self.saved_records.append(list(record))

    def send_email(self, *args, **kwargs):
        self.mails.append((args, kwargs))
