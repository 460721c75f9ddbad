"""`orvanta-lab design`: the best nine multipliers per base unit, the best chance any staking
plan has, the frontier of chance against session length, and the form data to play them."""

from __future__ import annotations

import argparse
import os
import sys
import textwrap
from collections.abc import Callable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

from .._settings import DEFAULTS, SettingError

if TYPE_CHECKING:
    from .._designer import DesignResult

LOSS_PER_STAKED = 1 / 37


def _min_multiplier(text: str) -> int:
    text = text.strip()
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of at least 1")
    return int(text)


def _threads(text: str) -> int:
    text = text.strip()
    if not text.isdigit() or not 1 <= int(text) <= 1024:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number from 1 to 1024")
    return int(text)


def _non_negative(text: str) -> int | float:
    from .._settings import _number

    value = _number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text} is below zero")
    return value


def _target(text: str) -> int | float:
    from .._settings import percent

    value = percent(text)
    if not 0 < value < 100:
        raise argparse.ArgumentTypeError(f"{text} is not a percentage above 0 and below 100")
    return value


def add_parser(
    commands: argparse._SubParsersAction[argparse.ArgumentParser],
    *,
    money_options: Callable[[argparse.ArgumentParser], argparse._ArgumentGroup],
    chart_file: Callable[[str], str],
) -> argparse.ArgumentParser:
    """Registers the subcommand; `money_options` and `chart_file` are the tool's own."""
    design = commands.add_parser(
        "design",
        allow_abbrev=False,
        help="the best nine multipliers for each base unit, beside the best chance "
        "any staking plan has",
        description="For each base unit: the nine whole-number multipliers that reach the goal "
        "most often under the live rules (an exhaustive search over every sequence that can "
        "change the session), their expected loss and session length, the best chance that any "
        "staking plan of whole-unit stakes has at the same settings and the design's share of "
        "it, and the frontier of chance against expected session length. --multipliers and "
        "--base-unit are the player's current settings, scored beside the design.",
    )
    group = money_options(design)
    group.add_argument(
        "--base-unit",
        type=_base_unit,
        default=DEFAULTS["base_unit"],
        metavar="AMOUNT",
        help="the player's current base unit, scored with "
        "--multipliers beside the design (default %(default)s)",
    )
    search = design.add_argument_group("search")
    search.add_argument(
        "--base-units",
        type=_base_units,
        metavar="B1,B2,...",
        help="the base units to design for (default: the base units of the stand-in table)",
    )
    search.add_argument(
        "--min-multiplier",
        type=_min_multiplier,
        default=2,
        metavar="N",
        help="the smallest multiplier allowed; the front end's inputs take 2 "
        "or more (default %(default)s)",
    )
    search.add_argument(
        "--min-spins",
        type=_non_negative,
        metavar="SPINS",
        help="only designs whose sessions last at least this many spins on average",
    )
    search.add_argument(
        "--max-expected-loss",
        type=_non_negative,
        metavar="AMOUNT",
        help="only designs whose sessions lose at most this much on average",
    )
    search.add_argument(
        "--target",
        type=_target,
        metavar="PERCENT",
        help="also find the smallest loss limit, in whole base units of "
        "--base-unit, at which the best design (and the best possible plan) "
        "reaches this chance",
    )
    search.add_argument(
        "--threads",
        type=_threads,
        metavar="N",
        help="native threads of the search (default: one per core)",
    )
    design.add_argument(
        "--write-form-data",
        metavar="FILE",
        help="write the best design's multipliers to FILE as the host's front "
        "end saves them (form_data.txt)",
    )
    design.add_argument(
        "--force", action="store_true", help="with --write-form-data: replace an existing FILE"
    )
    design.add_argument(
        "--chart",
        type=chart_file,
        metavar="FILE",
        help="also write a PNG chart of the frontier to FILE (needs matplotlib)",
    )
    design.add_argument(
        "--json", action="store_true", help="print the results as one JSON document"
    )
    design.set_defaults(run=run, command_parser=design)
    return design


def _base_unit(text: str) -> int | float:
    from .._settings import base_unit

    return base_unit(text)


def _base_units(text: str) -> tuple[int | float, ...]:
    from .._settings import base_units

    return base_units(text)


def check(args: argparse.Namespace) -> None:
    """The checks that need several settings; SettingError names the option."""
    from .. import _host, _settings

    if args.multipliers is None:
        args.multipliers = DEFAULTS["multipliers"]
    if args.base_units is None:
        args.base_units = tuple(
            _host.standin_tablepilot().get_base_units("Stand-in Casino", "Table 1", "EUR")
        )
    _settings.check_session(
        base_unit=args.base_unit,
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        table_limit=args.table_limit,
    )
    for unit in args.base_units:
        _settings.check_session(
            base_unit=unit,
            initial_balance=args.initial_balance,
            goal=args.goal,
            max_loss=args.max_loss,
            table_limit=args.table_limit,
            base_unit_option="--base-units",
        )
    if args.force and not args.write_form_data:
        raise SettingError("--force", "needs --write-form-data FILE")
    path = args.write_form_data
    if path is not None:
        if not path or os.path.isdir(path):
            raise SettingError("--write-form-data", f"{path!r} is not a file name")
        folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise SettingError(
                "--write-form-data", f"{path!r}: the folder {folder!r} does not exist"
            )
        if os.path.exists(path) and not args.force:
            raise SettingError(
                "--write-form-data", f"{path!r} exists already: add --force to replace it"
            )


def smallest_loss_limit(
    chance: float,
    base_unit: float,
    s: Mapping[str, Any],
    *,
    best_plan: bool,
    threads: int | None = None,
) -> dict[str, Any] | None:
    """The smallest loss limit, in whole base units, at which the best design at `base_unit`
    (or, with `best_plan`, the best staking plan) reaches `chance` (0 to 1); None when even a
    loss limit of the whole balance does not. The chance grows with the loss limit, so a
    search by halves finds it."""
    from decimal import Decimal

    from .._best import best_possible
    from .._designer import design

    unit = Decimal(repr(base_unit))

    def amount(units: int) -> int | float:
        value = units * unit
        return int(value) if value == value.to_integral_value() else float(value)

    def reaches(units: int) -> bool:
        loss = amount(units)
        if best_plan:
            p = best_possible(
                base_unit, s["initial_balance"], s["goal"], loss, table_limit=s["table_limit"]
            ).probability
        else:
            best = design(
                s["initial_balance"],
                s["goal"],
                loss,
                base_units=[base_unit],
                table_limit=s["table_limit"],
                min_multiplier=s["min_multiplier"],
                threads=threads,
            ).best
            assert best is not None, "without constraints every base unit has a best design"
            p = best["probability"]
        return p >= chance

    low = 8  # one stake
    high = int(Decimal(repr(s["initial_balance"])) // unit)
    if high < low or not reaches(high):
        return None
    while low < high:
        middle = (low + high) // 2
        if reaches(middle):
            high = middle
        else:
            low = middle + 1
    return {"units": low, "max_loss": amount(low)}


def _pct(p: float | None) -> str:
    return "-" if p is None else f"{100 * p:.2f} %"


def _money(v: float | None) -> str:
    return "-" if v is None else f"{v:,.2f}"


def _multipliers(m: Sequence[int] | None) -> str:
    return "-" if m is None else ",".join(map(str, m))


def run(args: argparse.Namespace) -> int:
    import json

    from .. import _charts
    from .._best import best_possible
    from .._designer import design
    from .._form_data import write_form_data
    from .._odds import exact_odds
    from .._progress import Bar

    s = {
        name: getattr(args, name)
        for name in (
            "initial_balance",
            "goal",
            "max_loss",
            "table_limit",
            "base_unit",
            "min_multiplier",
        )
    }
    s["multipliers"] = list(args.multipliers)
    s["base_units"] = list(args.base_units)
    with Bar(sys.stderr, "Designing the progression") as bar:
        result = design(
            s["initial_balance"],
            s["goal"],
            s["max_loss"],
            base_units=s["base_units"],
            table_limit=s["table_limit"],
            min_multiplier=s["min_multiplier"],
            min_expected_spins=args.min_spins,
            max_expected_loss=args.max_expected_loss,
            threads=args.threads,
        )
        bar.advance()
        current = exact_odds(
            s["base_unit"],
            s["initial_balance"],
            s["goal"],
            s["max_loss"],
            multipliers=s["multipliers"],
            table_limit=s["table_limit"],
        )
        ceiling = best_possible(
            s["base_unit"],
            s["initial_balance"],
            s["goal"],
            s["max_loss"],
            table_limit=s["table_limit"],
        )
        target = None
        if args.target is not None:
            chance = args.target / 100
            target = {
                "percent": args.target,
                "base_unit": s["base_unit"],
                "best_design": smallest_loss_limit(
                    chance, s["base_unit"], s, best_plan=False, threads=args.threads
                ),
                "best_possible": smallest_loss_limit(chance, s["base_unit"], s, best_plan=True),
            }
    current_point = {
        "base_unit": s["base_unit"],
        "multipliers": s["multipliers"],
        "probability": current.probability,
        "expected_loss": current.expected_loss,
        "expected_spins": current.expected_spins,
        "method": current.method,
        "best_possible": ceiling.probability,
        "efficiency": current.probability / ceiling.probability if ceiling.probability else None,
    }
    fair = s["max_loss"] / (s["max_loss"] + s["goal"])
    written = None
    if args.write_form_data and result.best is not None:
        written = write_form_data(
            args.write_form_data, result.best["multipliers"], force=args.force
        )
    if args.chart:
        _charts.design_chart(args.chart, result, current_point, fair, s)
    data = {
        "settings": {
            **s,
            "min_expected_spins": args.min_spins,
            "max_expected_loss": args.max_expected_loss,
        },
        "current": current_point,
        "best": result.best,
        "per_base_unit": result.per_base_unit,
        "frontier": result.frontier,
        "fair_game_ceiling": fair,
        "loss_per_staked": LOSS_PER_STAKED,
        "target": target,
        "form_data": written,
        "chart": args.chart,
    }
    if args.json:
        print(json.dumps(data, indent=2))
    else:
        print("\n".join(_text(s, args, result, current_point, fair, target, written)))
    if args.write_form_data and written is None:
        print(
            f"orvanta-lab design: error: no design meets the constraints, so nothing was "
            f"written to {args.write_form_data!r}",
            file=sys.stderr,
        )
        return 1
    return 0


def _text(
    s: Mapping[str, Any],
    args: argparse.Namespace,
    result: DesignResult,
    current: Mapping[str, Any],
    fair: float,
    target: Mapping[str, Any] | None,
    written: str | None,
) -> list[str]:
    limits = []
    if args.min_spins is not None:
        limits.append(f"at least {args.min_spins} spins")
    if args.max_expected_loss is not None:
        limits.append(f"an expected loss of at most {args.max_expected_loss}")
    lines = [
        f"Balance {s['initial_balance']}, goal +{s['goal']}, loss limit {s['max_loss']}, table "
        f"limit {s['table_limit']}; multipliers of at least {s['min_multiplier']}"
        + (f"; only designs with {' and '.join(limits)}" if limits else ""),
        "",
        f"  {'base unit':>9}  {'best multipliers':<26}{'chance':>9}{'exp. loss':>11}"
        f"{'spins':>8}{'best possible':>15}{'share':>9}  proven",
    ]
    for u in result.per_base_unit:
        lines.append(
            f"  {u['base_unit']!s:>9}  {_multipliers(u['multipliers']):<26}"
            f"{_pct(u['probability']):>9}{_money(u['expected_loss']):>11}"
            f"{'-' if u['expected_spins'] is None else format(u['expected_spins'], '.1f'):>8}"
            f"{_pct(u['best_possible']):>15}{_pct(u['efficiency']):>9}  "
            f"{'yes' if u['proven'] else 'no'} ({u['candidates']} sequences)"
        )
    lines += [
        "",
        f"  Your settings: base unit {current['base_unit']}, multipliers "
        f"{_multipliers(current['multipliers'])}: {_pct(current['probability'])}, expected "
        f"loss {_money(current['expected_loss'])},",
        f"  {current['expected_spins']:.1f} spins; best possible {_pct(current['best_possible'])}"
        f", share {_pct(current['efficiency'])}"
        + (
            ""
            if current["method"] == "exact"
            else " (an estimate: the stake stops changing past level 9, so the chain has cycles)"
        ),
    ]
    best = result.best
    if best is None:
        lines += ["", "No sequence meets the constraints."]
    else:
        unit = next(
            u
            for u in result.per_base_unit
            if u["base_unit"] == best["base_unit"] and u["multipliers"] == best["multipliers"]
        )
        lines += [
            "",
            f"Chance against session length, base unit {unit['base_unit']} (each "
            "longer session costs chance):",
            f"  {'spins':>8}{'chance':>10}{'exp. loss':>11}  multipliers",
        ]
        for p in _few(unit["frontier"], 8):
            lines.append(
                f"  {p['expected_spins']:>8.1f}{_pct(p['probability']):>10}"
                f"{_money(p['expected_loss']):>11}  {_multipliers(p['multipliers'])}"
            )
    if target is not None:
        lines.append("")
        for key, label in (
            ("best_design", "the best design"),
            ("best_possible", "the best possible plan"),
        ):
            found = target[key]
            lines.append(
                f"For a {target['percent']} % chance at base unit {target['base_unit']}, "
                f"{label} needs a loss limit of "
                + (
                    f"{found['max_loss']} ({found['units']} base units)."
                    if found
                    else f"more than the balance {s['initial_balance']}: it never gets there."
                )
            )
    lines += ["", _plain_words(s, result, current, fair)]
    if written:
        lines.append(f"\nThe best design's multipliers written to {written}")
    if args.chart:
        lines.append(f"Chart written to {args.chart}")
    return lines


def _few(points: list[dict[str, Any]], count: int) -> list[dict[str, Any]]:
    """At most `count` points, the first and the last among them, evenly spread."""
    if len(points) <= count:
        return points
    step = (len(points) - 1) / (count - 1)
    return [points[round(k * step)] for k in range(count)]


def _plain_words(
    s: Mapping[str, Any], result: DesignResult, current: Mapping[str, Any], fair: float
) -> str:
    goal = s["goal"]
    text = (
        f"In plain words: with your multipliers {_multipliers(current['multipliers'])} at "
        f"base unit {current['base_unit']}, a session wins its {goal} in "
        f"{_pct(current['probability'])} of sessions."
    )
    best = result.best
    if best is not None:
        text += (
            f" The best nine multipliers, {_multipliers(best['multipliers'])} at base unit "
            f"{best['base_unit']}, win it in {_pct(best['probability'])}."
        )
    if best is not None and best["base_unit"] != current["base_unit"]:
        text += (
            f" No staking plan at all does better than {_pct(best['best_possible'])} at "
            f"base unit {best['base_unit']} ({_pct(current['best_possible'])} at base unit "
            f"{current['base_unit']})"
        )
    else:
        text += (
            f" No staking plan at all does better than {_pct(current['best_possible'])} at "
            f"base unit {current['base_unit']}"
        )
    text += (
        f", and none reaches {_pct(fair)}, the chance a fair "
        f"game would give (loss limit / (loss limit + goal)). Whatever the design, every "
        f"spin loses {100 * LOSS_PER_STAKED:.2f} % of what it stakes on average: a better "
        "design does not beat the house, it makes the loss limit the rarer end and the "
        "loss, when it comes, the larger."
    )
    if best is not None:
        unit = next(u for u in result.per_base_unit if u["base_unit"] == best["base_unit"])
        front = unit["frontier"]
        if len(front) > 1:
            longest = (
                front[0] if front[0]["expected_spins"] > front[-1]["expected_spins"] else front[-1]
            )
            text += (
                f" A longer session costs chance: the best design plays "
                f"{best['expected_spins']:.1f} spins on average; one that plays "
                f"{longest['expected_spins']:.1f} wins only "
                f"{_pct(longest['probability'])}."
            )
    return textwrap.fill(text, 92)
