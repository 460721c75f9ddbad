"""`orvanta-lab design`: the best nine multipliers per base unit, the best chance any staking
plan has, the frontier of chance against session length, and the form data to play them."""

from __future__ import annotations

import argparse
import os
import sys
import textwrap
from collections.abc import Callable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

from .._settings import DEFAULTS, SettingError, stake_of

if TYPE_CHECKING:
    from .._designer import DesignResult
    from .._progress import Bar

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

    try:
        value = percent(text)
    except argparse.ArgumentTypeError:
        value = -1
    if not 0 < value < 100:
        raise argparse.ArgumentTypeError(f"{text} is not a percentage above 0 and below 100")
    return value


def add_parser(
    commands: argparse._SubParsersAction[argparse.ArgumentParser],
    *,
    new_command: Callable[..., argparse.ArgumentParser],
    money_options: Callable[[argparse.ArgumentParser], argparse._ArgumentGroup],
    chart_file: Callable[[str], str],
) -> argparse.ArgumentParser:
    """Registers the subcommand; `new_command`, `money_options` and `chart_file` are the
    tool's own."""
    from .._explain import DESIGN

    design = new_command(
        commands,
        "design",
        explain=DESIGN,
        help="the best nine multipliers for each base unit, beside the best chance "
        "any staking plan has",
        description="For each base unit: the nine whole-number multipliers that reach the goal "
        "most often under the live rules (an exhaustive search over every sequence that can "
        "change the session), their expected loss and session length, the best chance that any "
        "staking plan of stakes in whole base units has at the same settings and the design's "
        "share of it, and the frontier of chance against expected session length. The design "
        "written and described is the one for the base unit you play: --base-unit, or the best "
        "of the base units designed. --multipliers are your current multipliers, scored beside "
        "it. --explain says what each figure means.",
    )
    group = money_options(design)
    group.add_argument(
        "--base-unit",
        type=_base_unit,
        metavar="AMOUNT",
        help="the base unit you play: designed too, its design written with "
        "--write-form-data, your --multipliers scored at it (default: the base unit whose "
        "best design is the best of the base units designed)",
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
        "or more, so a design with a 1 cannot be saved from the host's page (default "
        "%(default)s)",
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
        help="also find the smallest loss limit, in whole base units of the "
        "base unit you play, at which its best design within the constraints (and the best "
        "possible plan) reaches this chance",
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
        help="write the design for the base unit you play to FILE as the host's "
        "front end saves them (form_data.txt); a session empties the file, so it serves one "
        "session",
    )
    design.add_argument(
        "--force", action="store_true", help="with --write-form-data: replace an existing FILE"
    )
    design.add_argument(
        "--chart",
        type=chart_file,
        metavar="FILE",
        help="also write a chart of the frontier to FILE, PNG or SVG as its name ends "
        "(needs matplotlib)",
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


LONG_WORK = 100_000
"""Candidate sequences past which the work is said to take a while before it starts (one
base unit with 675,727 took minutes on two cores)."""

ON_ITS_OWN = 50
"""How many candidates of a base unit that the designer solves together cost as much as one
that it solves on its own (a first stake off the eighths of a cent: about 1.7 ms each against
0.01 to 0.3 ms)."""


def check(args: argparse.Namespace) -> None:
    """The checks that need several settings; SettingError names the option. Leaves the
    plan of the work in ``args.plan`` (the base units to design, with their options and
    counts of candidate sequences) and ``args.skipped`` (those that cannot be designed, with
    the reason)."""
    from .. import _host, _settings

    if args.multipliers is None:
        args.multipliers = DEFAULTS["multipliers"]
    units_option = "--base-units"
    if args.base_units is None:
        args.base_units = tuple(
            _host.standin_tablepilot().get_base_units("Stand-in Casino", "Table 1", "EUR")
        )
    if args.base_unit is not None:
        _settings.check_session(
            base_unit=args.base_unit,
            initial_balance=args.initial_balance,
            goal=args.goal,
            max_loss=args.max_loss,
            table_limit=args.table_limit,
        )
    else:
        _settings.check_session(
            base_unit=None,
            initial_balance=args.initial_balance,
            goal=args.goal,
            max_loss=args.max_loss,
        )
    _check_form_data_file(args)
    units: list[tuple[int | float, str]] = [
        (unit, "--base-unit" if unit == args.base_unit else units_option)
        for unit in dict.fromkeys(args.base_units)
    ]
    if args.base_unit is not None and all(args.base_unit != unit for unit, _ in units):
        units.insert(0, (args.base_unit, "--base-unit"))
    args.plan, args.skipped = [], []
    for unit, option in units:
        reason = _why_not_designed(args, unit, option)
        if isinstance(reason, str):
            if option == "--base-unit" and args.write_form_data:
                raise SettingError(
                    "--base-unit",
                    f"{unit} cannot be designed ({reason}), so nothing "
                    "could be written to --write-form-data",
                )
            args.skipped.append({"base_unit": unit, "option": option, "reason": reason})
        else:
            args.plan.append({"base_unit": unit, "option": option, "candidates": reason})
    if not args.plan:
        raise SettingError(units[0][1], _none_designed(args.skipped))


def _check_form_data_file(args: argparse.Namespace) -> None:
    if args.force and not args.write_form_data:
        raise SettingError("--force", "needs --write-form-data FILE")
    path = args.write_form_data
    if path is None:
        return
    if not path or os.path.isdir(path):
        raise SettingError("--write-form-data", f"{path!r} is not a file name")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise SettingError("--write-form-data", f"{path!r}: the folder {folder!r} does not exist")
    if os.path.exists(path) and not args.force:
        raise SettingError(
            "--write-form-data", f"{path!r} exists already: add --force to replace it"
        )


def _why_not_designed(args: argparse.Namespace, unit: float, option: str) -> str | int:
    """Why the designer cannot take `unit` before any work (a reason naming the options), or
    how many candidate sequences it has."""
    from .. import _designer, _settings

    try:
        _settings.check_session(
            base_unit=unit,
            initial_balance=args.initial_balance,
            goal=args.goal,
            max_loss=args.max_loss,
            table_limit=args.table_limit,
            base_unit_option=option,
        )
        count = _designer.count_candidates(
            args.initial_balance,
            args.goal,
            args.max_loss,
            base_unit=unit,
            table_limit=args.table_limit,
            min_multiplier=args.min_multiplier,
        )
    except SettingError as exc:
        return str(exc)
    except ValueError as exc:
        return _base_unit_reason(exc)
    if count is not None and _solved_on_its_own(unit):
        bound = _designer.MAX_CANDIDATES // ON_ITS_OWN
        if count > bound:
            return (
                f"its first stake {_money(stake_of(unit))} (8 x {option} {unit}) is no "
                f"whole number of 8 cents, so each of its {count:,} candidate sequences is "
                f"solved on its own, and the designer takes at most {bound:,} such (a base "
                "unit of whole cents is solved together)"
            )
    if count is None:
        lower = (
            f"--min-multiplier {args.min_multiplier} lets in many more; "
            if args.min_multiplier < 2
            else ""
        )
        return (
            f"more than {_designer.MAX_CANDIDATES:,} candidate sequences at {option} "
            f"{unit}, more than the designer takes for one base unit ({lower}a "
            "larger base unit, a smaller goal or loss limit has fewer)"
        )
    return count


def _solved_on_its_own(unit: float) -> bool:
    """Whether the designer solves each candidate of `unit` on its own: its first stake is no
    whole number of 8 cents, so the stakes are off the eighths its shared engine works in."""
    from .. import _analysis

    return not _analysis.hit_wins_an_eighth(round(100 * stake_of(unit)))


def _work(planned: Mapping[str, Any]) -> int:
    """The work of a planned base unit, in candidates solved together."""
    count: int = planned["candidates"]
    return count * (ON_ITS_OWN if _solved_on_its_own(planned["base_unit"]) else 1)


def _base_unit_reason(exc: ValueError) -> str:
    """The analysis's refusal of a base unit as a reason to skip it; a refusal of another
    setting ("initial_balance=2e9: initial_balance is ...") is a SettingError naming its
    option, since no base unit could be designed."""
    import re

    match = re.match(r"(\w+)=(.*?): \1 (.*)", str(exc), re.S)
    if match is None or match.group(1) == "base_unit":
        return str(exc)
    name, value, reason = match.groups()
    raise SettingError("--" + name.replace("_", "-"), f"{value} {reason}") from None


def _none_designed(skipped: Sequence[Mapping[str, Any]]) -> str:
    return "leaves no base unit the designer can take: " + "; ".join(
        f"base unit {s['base_unit']}: {s['reason']}" for s in skipped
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
    within the constraints of `s` (``min_expected_spins``, ``max_expected_loss``), or with
    `best_plan` the best staking plan, reaches `chance` (0 to 1); None when even a loss limit
    of the whole balance does not. The chance grows with the loss limit, so a search by halves
    finds it."""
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
            return p >= chance
        best = design(
            s["initial_balance"],
            s["goal"],
            loss,
            base_units=[base_unit],
            table_limit=s["table_limit"],
            min_multiplier=s["min_multiplier"],
            min_expected_spins=s.get("min_expected_spins"),
            max_expected_loss=s.get("max_expected_loss"),
            threads=threads,
        ).best
        return best is not None and best["probability"] >= chance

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


def stakes_in_money(
    base_unit: float, multipliers: Sequence[int], count: int = 9
) -> list[int | float]:
    """The first `count` stakes of a run of losses, as the live session works them out:
    eight base units, then each stake times the multiplier of the level it lost at (the
    ninth again past level 9), rounded to cents."""
    from .. import _analysis

    stakes: list[int | float] = _analysis.stakes_by_level(base_unit, list(multipliers), count)
    return stakes


def _chips_problem(base_unit: float) -> str | None:
    """Why the stand-in table's chips cannot make the bets of `base_unit` (three units on a
    dozen, one on a corner), or None when they can."""
    import types

    from .. import _host

    simtable = _host.simtable()
    table = simtable.SimTable(clock=types.SimpleNamespace(time=lambda: 0.0))
    smallest = min(table.chip_values, key=simtable.cents)
    for what, amount in (("dozen", round(3 * base_unit, 2)), ("corner", round(base_unit, 2))):
        try:
            table.find_best_combination("", "", "", amount, 0)
        except ValueError:
            return f"its {what} bet of {amount} is not whole cents"
        if table.shortfalls:
            return (
                f"the table's chips (the smallest {_money(smallest)}) cannot make its {what} "
                f"bet of {_money(amount)}"
            )
    return None


def _unit(value: float) -> str:
    from .._format import unit_text

    return unit_text(value)


def _pct(p: float | None) -> str:
    return "-" if p is None else f"{100 * p:.2f} %"


def _money(v: float | None) -> str:
    from .._format import amount

    return "-" if v is None else amount(v)


def _multipliers(m: Sequence[int] | None) -> str:
    return "-" if m is None else ",".join(map(str, m))


def run(args: argparse.Namespace) -> int:
    from .. import _charts
    from .._designer import combine
    from .._progress import Bar
    from ..cli import draw_chart, finish  # the tool's own: results first, the chart's error after

    s: dict[str, Any] = {
        name: getattr(args, name)
        for name in ("initial_balance", "goal", "max_loss", "table_limit", "min_multiplier")
    }
    s["min_expected_spins"] = args.min_spins
    s["max_expected_loss"] = args.max_expected_loss
    # What is known before the work is said before it; the rest after the results.
    warnings = _before_the_work(args)
    said = len(warnings)
    with Bar(sys.stderr, "Designing", total=sum(p["candidates"] for p in args.plan)) as bar:
        entries, skipped, found = _design_each(args, s, bar)
        warnings += found
        result = combine(
            entries,
            settings={**s, "base_units": [p["base_unit"] for p in args.plan]},
            skipped=[{"base_unit": k["base_unit"], "reason": k["reason"]} for k in skipped],
        )
        played = _played_unit(args, result)
        yours = next((u for u in entries if u["base_unit"] == played), None)
        bar.describe("Scoring your settings")
        current = _score_yours(args, s, played, warnings)
        target = None
        if args.target is not None:
            bar.describe("Searching the loss limit for --target")
            target = _target_loss_limits(args, s, played)
    s["base_unit"] = played
    s["base_unit_given"] = args.base_unit is not None
    s["multipliers"] = list(args.multipliers)
    s["base_units"] = [p["base_unit"] for p in args.plan] + [k["base_unit"] for k in skipped]
    warnings += _choice_warnings(result, yours, played, entries)
    fair = s["max_loss"] / (s["max_loss"] + s["goal"])
    form_data = _write_form(args, yours, played, warnings)
    chart_error = draw_chart(
        args, lambda: _charts.design_chart(args.chart, result, current, fair, s)
    )
    data = {
        "settings": s,
        "current": current,
        "best": result.best,
        "yours": None if yours is None else {k: v for k, v in yours.items() if k != "frontier"},
        "per_base_unit": result.per_base_unit,
        "skipped": result.skipped,
        "frontier": result.frontier,
        "fair_game_ceiling": fair,
        "loss_per_staked": LOSS_PER_STAKED,
        "target": target,
        "form_data": form_data,
        "warnings": warnings,
    }
    lines = [] if args.json else _text(s, args, result, yours, current, fair, target, form_data)
    code = finish(args, data, lines, chart_error)
    for warning in warnings[said:]:
        _warn(warning)
    if args.write_form_data and form_data is None:
        print(
            f"orvanta-lab design: error: no design at base unit {_unit(played)} meets the "
            f"constraints, so nothing was written to {args.write_form_data!r}",
            file=sys.stderr,
        )
        return 1
    return code


def _before_the_work(args: argparse.Namespace) -> list[str]:
    """Says (and gives) the warnings known before any work: the base units skipped and a
    search that can take minutes."""
    warnings = [
        f"base unit {k['base_unit']} ({k['option']}) is not designed: {k['reason']}"
        for k in args.skipped
    ]
    largest = max(args.plan, key=_work)
    if _work(largest) > LONG_WORK:
        total = sum(p["candidates"] for p in args.plan)
        warnings.append(
            f"{total:,} candidate sequences to solve, {largest['candidates']:,} of them for "
            f"base unit {_unit(largest['base_unit'])}"
            + (", each solved on its own" if _solved_on_its_own(largest["base_unit"]) else "")
            + (
                f" (--min-multiplier {args.min_multiplier} lets in many more of them)"
                if args.min_multiplier < 2
                else ""
            )
            + ": this can take minutes (Ctrl-C stops it)"
        )
    for warning in warnings:
        _warn(warning)
    return warnings


def _design_each(
    args: argparse.Namespace, s: Mapping[str, Any], bar: Bar
) -> tuple[list[dict[str, Any]], list[dict[str, Any]], list[str]]:
    """The planned base units designed one by one: their entries, the base units skipped
    (before the work and now) and the warnings for those skipped now. A usage error (exit 2)
    when none is left, or when the base unit played cannot be designed and its form data was
    asked for."""
    from .._designer import design_base_unit

    entries: list[dict[str, Any]] = []
    skipped = list(args.skipped)
    warnings = []
    for planned in args.plan:
        unit = planned["base_unit"]
        bar.describe(f"Designing base unit {_unit(unit)}")
        try:
            entries.append(
                design_base_unit(
                    s["initial_balance"],
                    s["goal"],
                    s["max_loss"],
                    base_unit=unit,
                    table_limit=s["table_limit"],
                    min_multiplier=s["min_multiplier"],
                    min_expected_spins=s["min_expected_spins"],
                    max_expected_loss=s["max_expected_loss"],
                    threads=args.threads,
                )
            )
        except ValueError as exc:  # what the designer refuses for this base unit alone
            reason = str(exc)
            if planned["option"] == "--base-unit" and args.write_form_data:
                args.command_parser.error(
                    f"--base-unit {unit} cannot be designed ({reason}), so nothing "
                    "was written to --write-form-data"
                )
            skipped.append({**planned, "reason": reason})
            warnings.append(f"base unit {unit} ({planned['option']}) is not designed: {reason}")
        bar.advance(planned["candidates"])
    if not entries:
        args.command_parser.error(f"{args.plan[0]['option']} {_none_designed(skipped)}")
    return entries, skipped, warnings


def _score_yours(
    args: argparse.Namespace, s: Mapping[str, Any], played: float, warnings: list[str]
) -> dict[str, Any]:
    """The player's own multipliers at the base unit played, beside the best possible plan
    there."""
    from .._best import best_possible
    from .._odds import exact_odds

    current = exact_odds(
        played,
        s["initial_balance"],
        s["goal"],
        s["max_loss"],
        multipliers=list(args.multipliers),
        table_limit=s["table_limit"],
    )
    try:
        ceiling: float | None = best_possible(
            played, s["initial_balance"], s["goal"], s["max_loss"], table_limit=s["table_limit"]
        ).probability
    except ValueError as exc:  # a base unit the designer skipped may be past it too
        ceiling = None
        warnings.append(f"no best possible plan at base unit {_unit(played)}: {exc}")
    return {
        "base_unit": played,
        "multipliers": list(args.multipliers),
        "probability": current.probability,
        "expected_loss": current.expected_loss,
        "expected_spins": current.expected_spins,
        "method": current.method,
        "best_possible": ceiling,
        "efficiency": current.probability / ceiling if ceiling else None,
    }


def _target_loss_limits(
    args: argparse.Namespace, s: Mapping[str, Any], played: float
) -> dict[str, Any]:
    chance = args.target / 100
    return {
        "percent": args.target,
        "base_unit": played,
        "best_design": smallest_loss_limit(
            chance, played, s, best_plan=False, threads=args.threads
        ),
        "best_possible": smallest_loss_limit(chance, played, s, best_plan=True),
    }


def _write_form(
    args: argparse.Namespace,
    yours: Mapping[str, Any] | None,
    played: float,
    warnings: list[str],
) -> dict[str, Any] | None:
    """Writes the design for the base unit played to --write-form-data; None when not asked
    or when there is no design to write."""
    from .._form_data import write_form_data

    if not args.write_form_data or yours is None or yours["multipliers"] is None:
        return None
    multipliers = yours["multipliers"]
    written = {
        "file": write_form_data(args.write_form_data, multipliers, force=args.force),
        "base_unit": played,
        "multipliers": multipliers,
        "stakes": stakes_in_money(played, multipliers),
    }
    refused = [k for k, m in enumerate(multipliers, 1) if m < 2]
    if refused:
        warnings.append(
            f"the form data written holds a multiplier below 2 (ORV_prog_"
            f"{', ORV_prog_'.join(map(str, refused))}): a session reads it as written, "
            "but the front end's inputs take 2 or more, so the host's page refuses this "
            "form if it is saved again from there"
        )
    return written


def _warn(text: str) -> None:
    print(textwrap.fill(f"orvanta-lab design: warning: {text}", 92), file=sys.stderr)
    sys.stderr.flush()


def _played_unit(args: argparse.Namespace, result: DesignResult) -> int | float:
    """The base unit the player plays: --base-unit, else the one of the best design (the
    first designed when no design meets the constraints)."""
    if args.base_unit is not None:
        return args.base_unit  # type: ignore[no-any-return]
    if result.best is not None:
        return result.best["base_unit"]  # type: ignore[no-any-return]
    return result.per_base_unit[0]["base_unit"]  # type: ignore[no-any-return]


def _choice_warnings(
    result: DesignResult,
    yours: Mapping[str, Any] | None,
    yours_unit: float,
    entries: Sequence[Mapping[str, Any]],
) -> list[str]:
    """What stops the design chosen for the player, or the best one, from being played as
    shown at the stand-in table, with what can be played instead."""
    out = []
    playable = [
        u
        for u in entries
        if u["probability"] is not None and _chips_problem(u["base_unit"]) is None
    ]
    alternative = max(playable, key=lambda u: u["probability"], default=None)
    instead = (
        f"; the best design the chips can make is at base unit "
        f"{_unit(alternative['base_unit'])}: {_multipliers(alternative['multipliers'])} "
        f"({_pct(alternative['probability'])})"
        if alternative is not None
        else "; none of the base units designed can be made of them"
    )
    shown = {yours_unit}
    if result.best is not None:
        shown.add(result.best["base_unit"])
    for unit in sorted(shown):
        problem = _chips_problem(unit)
        if problem is not None:
            which = "the base unit you play" if unit == yours_unit else "the best design's"
            out.append(f"base unit {_unit(unit)} ({which}): {problem}" + instead)
    if yours is not None and yours["probability"] is None:
        out.append(
            f"no design at base unit {_unit(yours_unit)} meets the constraints"
            + (
                f"; the best that does is at base unit {_unit(result.best['base_unit'])}"
                if result.best is not None
                else ""
            )
        )
    return out


def _text(
    s: Mapping[str, Any],
    args: argparse.Namespace,
    result: DesignResult,
    yours: Mapping[str, Any] | None,
    current: Mapping[str, Any],
    fair: float,
    target: Mapping[str, Any] | None,
    form_data: Mapping[str, Any] | None,
) -> list[str]:
    limits = []
    if args.min_spins is not None:
        limits.append(f"at least {args.min_spins} spins")
    if args.max_expected_loss is not None:
        limits.append(f"an expected loss of at most {_money(args.max_expected_loss)}")
    unit = current["base_unit"]
    lines = [
        f"Balance {_money(s['initial_balance'])}, goal +{_money(s['goal'])}, loss limit "
        f"{_money(s['max_loss'])}, table limit {_money(s['table_limit'])}; multipliers of at "
        f"least {s['min_multiplier']}"
        + (f"; only designs with {' and '.join(limits)}" if limits else ""),
        "",
        f"  {'base unit':>9}  {'best multipliers':<26}{'chance':>9}{'exp. loss':>11}"
        f"{'spins':>8}{'best possible':>15}{'share':>9}  proven",
    ]
    for u in result.per_base_unit:
        lines.append(
            f"{'>' if u['base_unit'] == unit else ' '} {_unit(u['base_unit']):>9}  "
            f"{_multipliers(u['multipliers']):<26}"
            f"{_pct(u['probability']):>9}{_money(u['expected_loss']):>11}"
            f"{'-' if u['expected_spins'] is None else format(u['expected_spins'], '.1f'):>8}"
            f"{_pct(u['best_possible']):>15}{_pct(u['efficiency']):>9}  "
            f"{'yes' if u['proven'] else 'no'} ({u['candidates']:,} "
            f"sequence{'' if u['candidates'] == 1 else 's'})"
        )
    for k in result.skipped:
        lines.append(
            f"{'>' if k['base_unit'] == unit else ' '} {_unit(k['base_unit']):>9}  "
            f"not designed: {k['reason']}"
        )
    chosen = (
        "--base-unit"
        if args.base_unit is not None
        else "the best of these; --base-unit picks the one you play"
    )
    lines += ["", f"> the base unit you play ({chosen}): {_unit(unit)}"]
    if yours is not None and yours["multipliers"] is not None:
        lines.append(
            textwrap.fill(
                _losing_run(unit, yours["multipliers"], s),
                92,
                initial_indent="  ",
                subsequent_indent="  ",
            )
        )
    lines += [
        "",
        f"  Your multipliers {_multipliers(current['multipliers'])} at base unit {_unit(unit)}: "
        f"{_pct(current['probability'])}, expected loss {_money(current['expected_loss'])},",
        f"  {current['expected_spins']:.1f} spins; best possible {_pct(current['best_possible'])}"
        f", share {_pct(current['efficiency'])}"
        + ("" if current["method"] == "exact" else " (estimates from simulated sessions)"),
    ]
    front_unit = yours if yours is not None and yours["probability"] is not None else None
    if result.best is None:
        lines += ["", "No sequence meets the constraints."]
    elif front_unit is not None:
        lines += [
            "",
            f"Chance against session length, base unit {_unit(front_unit['base_unit'])} "
            "(each longer session costs chance):",
            f"  {'spins':>8}{'chance':>10}{'exp. loss':>11}  multipliers",
        ]
        for p in _few(front_unit["frontier"], 8):
            lines.append(
                f"  {p['expected_spins']:>8.1f}{_pct(p['probability']):>10}"
                f"{_money(p['expected_loss']):>11}  {_multipliers(p['multipliers'])}"
            )
    if target is not None:
        lines.append("")
        for key, label in (
            ("best_design", "the best design" + (" within the constraints" if limits else "")),
            ("best_possible", "the best possible plan"),
        ):
            found = target[key]
            lines.append(
                f"For a {target['percent']} % chance at base unit {_unit(target['base_unit'])}, "
                f"{label} needs a loss limit of "
                + (
                    f"{_money(found['max_loss'])} ({found['units']} base units)."
                    if found
                    else f"more than the balance {_money(s['initial_balance'])}: it never "
                    "gets there."
                )
            )
    lines += ["", _plain_words(s, result, yours, current, fair)]
    if form_data:
        lines += [
            "",
            textwrap.fill(
                f"The design for base unit {_unit(form_data['base_unit'])}, "
                f"{_multipliers(form_data['multipliers'])}, written to {form_data['file']}: "
                f"play it at base unit {_unit(form_data['base_unit'])}. A session empties the "
                "file, so it serves one session; a session started from the host's page "
                "saves the page's form over it.",
                92,
            ),
        ]
    return lines


def _losing_run(unit: float, multipliers: Sequence[int], s: Mapping[str, Any]) -> str:
    """The stakes of a run of losses from the start, in money, and what ends it."""
    from .._report import losing_run

    what, losses = losing_run(unit, {**s, "multipliers": list(multipliers)})
    stakes = stakes_in_money(unit, multipliers, losses + 1)
    played = ", ".join(_money(v) for v in stakes[:losses])
    return (
        f"Its design {_multipliers(multipliers)} stakes {played} in a run of losses from the "
        f"start; the next stake, {_money(stakes[losses])}, is stopped by {what}, with "
        f"{_money(round(sum(stakes[:losses]), 2))} lost."
    )


def _few(points: list[dict[str, Any]], count: int) -> list[dict[str, Any]]:
    """At most `count` points, the first and the last among them, evenly spread."""
    if len(points) <= count:
        return points
    step = (len(points) - 1) / (count - 1)
    return [points[round(k * step)] for k in range(count)]


def _plain_words(
    s: Mapping[str, Any],
    result: DesignResult,
    yours: Mapping[str, Any] | None,
    current: Mapping[str, Any],
    fair: float,
) -> str:
    goal = _money(s["goal"])
    unit = _unit(current["base_unit"])
    text = (
        f"In plain words: with your multipliers {_multipliers(current['multipliers'])} at "
        f"base unit {unit}, a session wins its {goal} in {_pct(current['probability'])} of "
        "sessions."
    )
    if yours is not None and yours["probability"] is not None:
        text += (
            f" The best nine multipliers at base unit {unit}, "
            f"{_multipliers(yours['multipliers'])}, win it in {_pct(yours['probability'])}."
        )
    best = result.best
    if best is not None and best["base_unit"] != current["base_unit"]:
        text += (
            f" Over all the base units designed the best is "
            f"{_multipliers(best['multipliers'])} at base unit {_unit(best['base_unit'])}: "
            f"{_pct(best['probability'])}."
        )
    if current["best_possible"] is not None:
        text += (
            f" No staking plan at all does better than {_pct(current['best_possible'])} at "
            f"base unit {unit}."
        )
    text += (
        f" No plan reaches {_pct(fair)}, the chance a fair "
        f"game would give (loss limit / (loss limit + goal)). Whatever the design, every "
        f"spin loses {100 * LOSS_PER_STAKED:.2f} % of what it stakes on average: a better "
        "design does not beat the house, it makes the loss limit the rarer end and the "
        "loss, when it comes, the larger."
    )
    if yours is not None and yours["probability"] is not None:
        front = yours["frontier"]
        if len(front) > 1:
            longest = (
                front[0] if front[0]["expected_spins"] > front[-1]["expected_spins"] else front[-1]
            )
            text += (
                f" A longer session costs chance: the best design plays "
                f"{yours['expected_spins']:.1f} spins on average; one that plays "
                f"{longest['expected_spins']:.1f} wins only "
                f"{_pct(longest['probability'])}."
            )
    return textwrap.fill(text, 92)
