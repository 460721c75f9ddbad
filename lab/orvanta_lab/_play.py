"""One live session of `Orvanta_Strategy` against the simulated table."""

from __future__ import annotations

import contextlib
import os
import random
import shutil
import tempfile
import time
import types
from collections.abc import Iterator, Mapping, Sequence
from typing import IO, Any

from . import _analysis, _host
from ._format import amount
from ._progress import LiveLine
from ._rule_terms import RuleTerms, live_rule_terms

MAIL_FIELDS = (
    "casino",
    "table",
    "to",
    "result",
    "currency",
    "base unit",
    "initial balance",
    "final balance",
    "goal",
    "duration",
    "strategy",
)
RECORD_FIELDS = (
    "date",
    "casino",
    "strategy",
    "base unit",
    "initial balance",
    "goal",
    "final balance",
    "result",
    "duration",
)


class _Watcher:
    """Follows the session through the live statistics window it opens: the balance at each
    betting pass and the stake about to be placed. The level and the high-water mark follow
    the balances by the session's own mark rule, asked of the analysis: a lost round raises
    the level, a round that brings the balance back to the mark resets it to 1."""

    def __init__(self, line: LiveLine) -> None:
        self.line = line
        self.level = 1
        self.high: float | None = None  # set when the session opens its window
        self.seen = 0
        self.graphs = 0
        self.stakes: list[list[float]] = []  # (the spin about to be played, its stake, its level)

    def graph_class(self) -> type:
        watcher = self

        class LiveGraph:
            def __init__(
                self, title: str, graph_name: str, icon_path: str, initial_balance: float
            ) -> None:
                watcher.graphs += 1
                watcher.high = _analysis.opening_mark(initial_balance)

            def update_graph(
                self, graph_name: str, spins: list[int], balances: list[float], stake: float
            ) -> None:
                watcher.update(balances, stake)

            def keep_alive(self) -> None:
                pass

            def run(self) -> None:
                pass

        return LiveGraph

    def update(self, balances: Sequence[float], stake: float) -> None:
        assert self.high is not None, "the window is opened before it is updated"
        fresh = balances[max(self.seen, 1) - 1 :]  # the last balance seen, then the new ones
        self.high, self.level = _analysis.follow_mark(self.high, self.level, fresh)
        self.seen = max(self.seen, len(balances))
        if stake:
            self.stakes.append([len(balances), stake, self.level])
            self.line.show(
                f"round {len(balances):>5}  balance {balances[-1]:>10.2f}  "
                f"stake {stake:>9.2f}  level {self.level}"
            )


@contextlib.contextmanager
def _form_data(path: str | None) -> Iterator[None]:
    """The host's per-user folder in a scratch place, holding a copy of the form data file:
    the session reads and empties the copy, never the user's file."""
    if path is None:
        yield
        return
    saved = os.environ.get("APPDATA")
    with tempfile.TemporaryDirectory(prefix="orvanta-lab-") as scratch:
        folder = os.path.join(scratch, "Halvane_Roulette")
        os.makedirs(folder)
        with open(path, "rb") as source, open(os.path.join(folder, "form_data.txt"), "wb") as out:
            shutil.copyfileobj(source, out)
        os.environ["APPDATA"] = scratch
        try:
            yield
        finally:
            if saved is None:
                del os.environ["APPDATA"]
            else:
                os.environ["APPDATA"] = saved


def _next_stake(stakes: list[list[float]], balances: Sequence[float], rules: RuleTerms) -> float:
    """The stake the session would have placed next, as the session's rules move it: back to
    the first stake at the mark, after a loss the stake of the losses since the mark, else
    the same. The mark and the level follow the recorded balances by the mark rule."""
    if not stakes or len(balances) < 2:
        return rules["base_stake"]
    _, level = _analysis.follow_mark(balances[0], 1, balances)
    if level == 1:
        return rules["base_stake"]
    if balances[-1] < balances[-2]:  # a loss: level - 1 losses since the mark now
        by_level = rules["stakes"]
        return by_level[min(level - 1, len(by_level) - 1)]
    return stakes[-1][1]


def _reason(outcome: str, final: float, s: Mapping[str, Any], next_stake: float) -> str:
    target = s["initial_balance"] + s["goal"]
    floor = s["initial_balance"] - s["max_loss"]
    if outcome == "Won":
        return (
            f"goal reached: the balance {amount(final)} is at least {amount(target)} "
            "(balance + goal)"
        )
    if outcome == "Lost":
        return (
            f"loss limit: at a balance of {amount(final)} the next stake "
            f"{amount(next_stake)} would take it below {amount(floor)} (balance - loss "
            "limit)"
        )
    if outcome == "Table Limit":
        return (
            f"table limit: a quarter of the next stake {amount(next_stake)} is "
            f"{amount(_analysis.table_share(next_stake))}, above the table's limit of "
            f"{amount(s['table_limit'])}"
        )
    return "stopped with neither the goal nor the loss limit reached"


def _table_warnings(booked: float, table: Any) -> list[str]:
    """The warning when the simulated table's own count is not the strategy's booked balance,
    with what the table did not place."""
    counted = table.balance
    if round(booked - counted, 2) == 0:
        return []
    why = []
    if table.shortfalls:
        short = sorted({round(value, 2) for value, _ in table.shortfalls})
        shown = ", ".join(f"{value:.2f}" for value in short[:4]) + (
            ", ..." if len(short) > 4 else ""
        )
        why.append(
            f"{len(table.shortfalls):,} amounts could not be made of the table's chips "
            f"(smallest {min(table.chip_values):.2f}) and were placed short: {shown}"
        )
    repeats = sum(what == "click_at_repeat" for what, _ in table.refused)
    refused = [
        f"{count:,} {what}"
        for count, what in ((repeats, "repeats"), (len(table.refused) - repeats, "chip clicks"))
        if count
    ]
    if refused:
        why.append(
            f"{' and '.join(refused)} were refused by the table (its balance could not cover "
            "them, no chip was selected or its window was closed)"
        )
    if not why:
        why.append("the table placed other amounts than the strategy booked")
    return [
        f"the simulated table's own count is {counted:,.2f}, the strategy's books say "
        f"{booked:,.2f}: {'; '.join(why)}. The strategy books every stake as placed and "
        "never reads the table's balance, so its result is not what this table paid out"
    ]


def play(s: Mapping[str, Any], stream: IO[str]) -> dict[str, Any]:
    """Plays one session with the settings `s`; returns what happened, as plain data."""
    orvanta = _host.strategy()
    simtable = _host.simtable()
    random.seed(s["seed"])
    clock = time if s["real_time"] else simtable.VirtualClock()
    table = simtable.SimTable(
        clock, balance=s["initial_balance"], seed=s["seed"], table_limit=s["table_limit"]
    )
    line = LiveLine(stream)
    watcher = _Watcher(line)
    number = 0 if s["form_data"] is not None else list(s["multipliers"])
    zavi = types.SimpleNamespace(LiveGraph=watcher.graph_class())
    try:
        with (
            _form_data(s["form_data"]),
            _host.bound(orvanta, time=clock, Tablepilot=table, Zavi_Viror=zavi),
        ):
            orvanta.Orvanta_Strategy(
                s["casino"],
                s["table"],
                s["currency"],
                s["base_unit"],
                s["initial_balance"],
                s["goal"],
                s["max_loss"],
                number,
                s["to"],
                "orvanta-lab",
                True,
            )
    finally:
        line.close()
    record = table.saved_records[0]
    spins, balances = table.saved_lists
    args, kwargs = table.mails[0]
    played = [r for r in table.rounds if r.chips]
    outcome, final = record[7], record[6]
    rules = live_rule_terms(s["base_unit"], s)
    stakes = ([[1, rules["base_stake"], 1]] if len(balances) > 1 else []) + [
        entry for entry in watcher.stakes if entry[0] < len(balances)
    ]
    next_stake = _next_stake(stakes, balances, rules)
    return {
        "warnings": _table_warnings(final, table),
        "shortfalls": len(table.shortfalls),
        "refused": len(table.refused),
        "outcome": outcome,
        "reason": _reason(outcome, final, s, next_stake),
        "next_stake": next_stake,
        "final_balance": final,
        "rounds": len(played),
        "repeated_rounds": sum(r.repeated for r in played),
        "table_balance": table.balance,
        "level": watcher.level,
        "record": dict(zip(RECORD_FIELDS, record, strict=True)),
        "mail": {**dict(zip(MAIL_FIELDS, args, strict=True)), "from": kwargs.get("from_addr")},
        "balance_curve": [list(point) for point in zip(spins, balances, strict=True)],
        # (spin, stake, level): the first spin's stake is eight units at level 1, the later
        # ones as the session showed them in its live statistics window.
        "stakes": stakes,
    }
