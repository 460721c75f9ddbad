"""`orvanta-lab play --spins FILE`: live sessions played on recorded winning numbers against
the simulated table, and how often the layouts would have hit on them."""

from __future__ import annotations

import argparse
import random
import sys
import textwrap
import time
import types
from collections.abc import Iterator, Mapping, Sequence
from typing import IO, Any

from ._settings import SettingError

HIGHEST = 36
#: The simulator's fixed layout (dozens 1 and 2, the corners 26 and 32): its 32 numbers.
SIMULATOR_NUMBERS = frozenset([*range(1, 25), 26, 27, 29, 30, 32, 33, 35, 36])
FAIR_SHARE = 32 / 37


def add_options(play: argparse.ArgumentParser) -> None:
    """The play command's options for recorded spins."""
    play.add_argument(
        "--spins",
        metavar="FILE",
        help="play on the winning numbers recorded in FILE (one number 0 to 36 a line, or "
        "comma-separated; blank lines and a header line are skipped) instead of the "
        "simulated wheel",
    )
    play.add_argument(
        "--sessions",
        action="store_true",
        help="with --spins: play the recorded spins through one session after another, each "
        "from the balance the last one left",
    )


def read_spins(path: str) -> list[int]:
    """The winning numbers of a file; SettingError naming the line of anything else."""
    try:
        with open(path, encoding="utf-8-sig", newline=None) as file:
            text = file.read()
    except UnicodeDecodeError:
        raise SettingError("--spins", f"{path!r} is not a text file in UTF-8") from None
    except OSError as exc:
        raise SettingError("--spins", f"{path!r}: {exc.strerror or exc}") from None
    return parse_spins(text, path)


def parse_spins(text: str, name: str = "FILE") -> list[int]:
    numbers: list[int] = []
    header_allowed = True
    for number, line in enumerate(text.splitlines(), start=1):
        tokens = [t.strip() for t in line.split(",")]
        if not any(tokens):
            continue  # a blank line (or only commas)
        values = [_number(t) for t in tokens if t]
        if header_allowed and all(v is None for v in values) and any(c.isalpha() for c in line):
            header_allowed = False  # a first line of words only: the column's name
            continue
        header_allowed = False
        for token, value in zip([t for t in tokens if t], values, strict=True):
            if value is None:
                shown = token if len(token) <= 20 else token[:20] + "..."
                raise SettingError(
                    "--spins",
                    f"{name!r} line {number}: {shown!r} is not a winning number (a whole "
                    f"number from 0 to {HIGHEST})",
                )
            numbers.append(value)
    if not numbers:
        raise SettingError("--spins", f"{name!r} holds no winning numbers")
    return numbers


def _number(token: str) -> int | None:
    if not token.isascii() or not token.isdigit() or len(token) > 2:
        return None
    value = int(token)
    return value if value <= HIGHEST else None


def check(args: argparse.Namespace) -> None:
    """Reads the recorded spins before any work (SettingError names the line)."""
    if args.sessions and args.spins is None:
        raise SettingError("--sessions", "needs --spins FILE")
    if args.sessions and args.chart:
        raise SettingError("--chart", "draws one session: leave out --sessions")
    args.recorded = read_spins(args.spins) if args.spins is not None else None


def summary(numbers: Sequence[int], rounds: Sequence[Mapping[str, Any]]) -> dict[str, Any]:
    """How often the layouts would have hit on the recorded numbers, against 32/37."""
    from . import _analysis

    hits = sum(n in SIMULATOR_NUMBERS for n in numbers)
    share = hits / len(numbers)
    low, high = _analysis.wilson95(share, len(numbers))
    played_hits = sum(r["hit"] for r in rounds)
    return {
        "numbers": len(numbers),
        "zeros": sum(n == 0 for n in numbers),
        "simulator_layout_hits": hits,
        "simulator_layout_share": share,
        "simulator_layout_ci95": [low, high],
        "fair_share": FAIR_SHARE,
        "rounds_played": len(rounds),
        "rounds_hit": played_hits,
        "rounds_share": played_hits / len(rounds) if rounds else None,
        "numbers_used": sum(r["number"] is not None for r in rounds),
    }


def play_one(
    s: Mapping[str, Any], numbers: Iterator[int], balance: float, stream: IO[str]
) -> dict[str, Any]:
    """One live session from `balance` on the next recorded numbers; what happened, with the
    rounds one by one. A session the numbers run out on is cut where it stands."""
    from . import _host, _play
    from ._progress import LiveLine
    from ._rule_terms import live_rule_terms

    orvanta = _host.strategy()
    simtable = _host.simtable()
    clock = time if s["real_time"] else simtable.VirtualClock()
    table = simtable.SimTable(
        clock, balance=balance, seed=s["seed"], table_limit=s["table_limit"], numbers=numbers
    )
    line = LiveLine(stream)
    watcher = _play._Watcher(line)
    zavi = types.SimpleNamespace(LiveGraph=watcher.graph_class())
    cut = False
    try:
        with _host.bound(orvanta, time=clock, Tablepilot=table, Zavi_Viror=zavi):
            orvanta.Orvanta_Strategy(
                s["casino"],
                s["table"],
                s["currency"],
                s["base_unit"],
                balance,
                s["goal"],
                s["max_loss"],
                list(s["multipliers"]),
                s["to"],
                "orvanta-lab",
                True,
            )
    except simtable.SpinsExhausted:
        cut = True
    finally:
        line.close()
    rounds = _rounds(table, balance)
    settings = {**s, "initial_balance": balance}
    if cut:
        final = rounds[-1]["balance"] if rounds else balance
        curve = [[i, b] for i, b in enumerate([balance] + [r["balance"] for r in rounds])]
        return {
            "outcome": "Cut",
            "reason": f"the recorded spins ran out after {len(rounds)} rounds with the session "
            f"under way",
            "next_stake": None,
            "final_balance": final,
            "start_balance": balance,
            "rounds": len(rounds),
            "repeated_rounds": sum(r["repeat"] for r in rounds),
            "table_balance": final,
            "level": watcher.level,
            "record": None,
            "mail": None,
            "balance_curve": curve,
            "stakes": [],
            "round_by_round": rounds,
            "numbers_used": table.numbers_shown,
        }
    record = table.saved_records[0]
    spins, balances = table.saved_lists
    args, kwargs = table.mails[0]
    outcome, final = record[7], record[6]
    rules = live_rule_terms(s["base_unit"], s)
    stakes = ([[1, rules["base_stake"], 1]] if len(balances) > 1 else []) + [
        entry for entry in watcher.stakes if entry[0] < len(balances)
    ]
    next_stake = _play._next_stake(stakes, balances, rules)
    return {
        "warnings": _play._table_warnings(final, table),
        "outcome": outcome,
        "reason": _play._reason(outcome, final, settings, next_stake),
        "next_stake": next_stake,
        "final_balance": final,
        "start_balance": balance,
        "rounds": len(rounds),
        "repeated_rounds": sum(r["repeat"] for r in rounds),
        "table_balance": table.balance,
        "level": watcher.level,
        "record": dict(zip(_play.RECORD_FIELDS, record, strict=True)),
        "mail": {
            **dict(zip(_play.MAIL_FIELDS, args, strict=True)),
            "from": kwargs.get("from_addr"),
        },
        "balance_curve": [list(point) for point in zip(spins, balances, strict=True)],
        "stakes": stakes,
        "round_by_round": rounds,
        "numbers_used": table.numbers_shown,
    }


def _rounds(table: Any, balance: float) -> list[dict[str, Any]]:
    """The rounds the session placed chips in, with the table's own accounting: the number,
    the chips by area, whether it hit, the balance after it."""
    cents = round(balance * 100)
    out = []
    for r in table.rounds:
        if not r.chips:
            continue
        staked = sum(v for _, v in r.chips)
        cents += r.payout_cents - staked
        out.append(
            {
                "number": r.result,
                "staked": staked / 100,
                "areas": [[kind, n, v / 100] for (kind, n), v in r.stakes().items()],
                "repeat": r.repeated,
                "hit": r.payout_cents > 0,
                "balance": cents / 100,
            }
        )
    return out


def replay(s: Mapping[str, Any], numbers: Sequence[int], stream: IO[str]) -> dict[str, Any]:
    """The recorded numbers through one session, or with `sessions` through one session after
    another from the balance the last one left, until the numbers run out or the balance is
    below the loss limit."""
    random.seed(s["seed"])  # the layout choices
    left = iter(numbers)
    played: list[dict[str, Any]] = []
    balance = s["initial_balance"]
    used = 0
    stopped = ""
    while True:
        one = play_one(s, left, balance, stream)
        played.append(one)
        used += one["numbers_used"]
        if not s["sessions"] or one["outcome"] == "Cut":
            break
        balance = one["final_balance"]
        if used >= len(numbers):
            stopped = "every recorded number was played"
            break
        if balance < s["max_loss"]:
            stopped = (
                f"the balance {balance:,.2f} is below the loss limit {s['max_loss']:,.2f}: "
                "the next session could lose more than the balance"
            )
            break
    rounds = [r for one in played for r in one["round_by_round"]]
    return {
        "sessions": played,
        "stopped": stopped or played[-1]["reason"],
        "final_balance": played[-1]["final_balance"],
        "numbers_left": len(numbers) - used,
        "recorded": summary(numbers, rounds),
    }


def run(args: argparse.Namespace) -> int:
    from . import _charts, cli

    s = {
        key: getattr(args, key)
        for key in (
            "casino",
            "table",
            "currency",
            "base_unit",
            "initial_balance",
            "goal",
            "max_loss",
            "multipliers",
            "table_limit",
            "seed",
            "real_time",
            "sessions",
            "spins",
        )
    }
    s["to"] = args.email
    s["multipliers"] = list(s["multipliers"])
    result = replay(s, args.recorded, sys.stderr)
    first = result["sessions"][0]
    chart_error = cli.draw_chart(args, lambda: _charts.play_chart(args.chart, first, s))
    data = {"settings": s, **result}
    return cli.finish(args, data, lines(s, result), chart_error)


def lines(s: Mapping[str, Any], result: Mapping[str, Any]) -> list[str]:
    from . import _format

    amount = _format.amount
    rec = result["recorded"]
    out = [
        f"Live {'sessions' if s['sessions'] else 'session'} on the {rec['numbers']:,} winning "
        f"numbers recorded in {s['spins']}, simulated table, seed {s['seed']} (the layouts)",
        f"Base unit {_format.unit_text(s['base_unit'])}, balance "
        f"{amount(s['initial_balance'])}, goal +{amount(s['goal'])}, loss limit "
        f"{amount(s['max_loss'])}, multipliers "
        f"{','.join(map(str, s['multipliers']))}, table limit {amount(s['table_limit'])}",
        "",
    ]
    if s["sessions"]:
        out.append(f"  {'session':>7}{'start':>12}{'rounds':>8}  {'outcome':<12}{'final':>12}")
        for i, one in enumerate(result["sessions"], start=1):
            out.append(
                f"  {i:>7}{amount(one['start_balance']):>12}{one['rounds']:>8}  "
                f"{one['outcome']:<12}{amount(one['final_balance']):>12}"
            )
        out += ["", f"Stopped: {result['stopped']}."]
    else:
        one = result["sessions"][0]
        out.append(f"Ended {one['outcome']!r}: {one['reason']}.")
    out.append(
        f"Final balance {amount(result['final_balance'])}; {result['numbers_left']:,} recorded "
        "numbers left unplayed."
    )
    low, high = rec["simulator_layout_ci95"]
    share = rec["rounds_share"]
    words = (
        f"The recorded spins: {rec['numbers']:,} numbers, {rec['zeros']:,} of them zero. The "
        f"simulator's layout (dozens 1 and 2, corners 26 and 32) would have hit "
        f"{rec['simulator_layout_hits']:,} of them, {100 * rec['simulator_layout_share']:.2f} % "
        f"(95 % interval {100 * low:.2f} to {100 * high:.2f} %), against "
        f"{100 * FAIR_SHARE:.2f} % (32 of 37) on a fair wheel; the session's own layouts hit "
        f"{rec['rounds_hit']:,} of its {rec['rounds_played']:,} rounds"
        + (f" ({100 * share:.2f} %)." if share is not None else ".")
    )
    return [*out, "", *textwrap.wrap(words, 96)]
