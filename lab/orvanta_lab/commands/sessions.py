"""`orvanta-lab sessions`: sessions one after another from one bankroll, the chance of ruin and
of a target, the bankroll after every session, and the lowest point of a session."""

from __future__ import annotations

import argparse
import dataclasses
import sys
import textwrap
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any

from .. import _settings
from .._format import amount, unit_text
from .._settings import DEFAULTS, SettingError
from ..cli import command, common_options, money_options

if TYPE_CHECKING:
    from .._sessions import LowestBalance, SessionsDesign, SessionsResult
    from ..cli import Subparsers

BANKROLL = 1000
SESSIONS = 30
MAX_SESSIONS = 1_000_000
#: The percentiles the table shows, as shares (the result has more).
SHOWN = (0.05, 0.25, 0.5, 0.75, 0.95)

EXPLAIN = """
orvanta-lab sessions: sessions one after another from one bankroll.

Every session has the same settings (base unit, goal, loss limit, multipliers, table limit,
as `odds` takes them) and starts from the bankroll the last one left. The run stops when
--sessions are played, when the bankroll is below the ruin level (--ruin-level; by default
the loss limit, what one session can lose: no session is started below it) or when it is at
least --target.

The table: the bankroll after a number of sessions, its mean and its percentiles (5 %: one
run in twenty ends lower), and the share of runs ruined and at the target by then. A run that
stopped keeps its bankroll.
chance of ruin, of the target: within the --sessions sessions.
expected sessions played: on average; "won" those that reached their goal.
expected loss over the run: the bankroll less the expected final bankroll. Every unit staked
  loses 1/37 (2.70 %) on average, so the run loses its expected amount staked over 37
  (Wald's identity); the two are shown side by side.
how: "exact" (the bankroll's distribution worked out session by session from one session's
  exact final-balance distribution, its error bound given) or an estimate from simulated runs
  ("~", with 95 % intervals).
The lowest point of a session: how far below its start the balance goes before the session
  ends (the deepest point, the drawdown a player must be able to stand), for the first session;
  over the run, how many sessions are expected to go at least half the loss limit down.
--chart FILE: the bankroll's percentiles against the session number as a fan (ruin level and
  target marked), and the chance of ruin (and of the target) against the number of sessions.
""".strip()


def _sessions(text: str) -> int:
    text = text.strip()
    if not text.isdigit() or not 1 <= int(text) <= MAX_SESSIONS:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a whole number from 1 to {MAX_SESSIONS:,}"
        )
    return int(text)


def add_parser(commands: Subparsers) -> None:
    """Registers the subcommand."""
    parser = command(
        commands,
        "sessions",
        explain=EXPLAIN,
        help="many sessions from one bankroll: the chance of ruin, the bankroll after each",
        description="Sessions one after another from --bankroll, each with the same settings "
        "and starting from the bankroll the last one left, until --sessions are played, the "
        "bankroll is below the ruin level or at --target: the chance of ruin and of the target, "
        "the bankroll after every session, the expected loss, and the lowest point of a "
        "session. Exact where one session is exact. --explain says what each figure means.",
    )
    money_options(parser, initial_balance=False)
    # Each session of the run plays the same multipliers: the tool's default ones unless given.
    parser.set_defaults(multipliers=DEFAULTS["multipliers"])
    run_group = parser.add_argument_group("the run")
    run_group.add_argument(
        "--bankroll",
        type=_settings.money,
        default=BANKROLL,
        metavar="AMOUNT",
        help="the bankroll the first session starts from (default %(default)s)",
    )
    run_group.add_argument(
        "--sessions",
        type=_sessions,
        default=SESSIONS,
        metavar="N",
        help="the most sessions played (default %(default)s)",
    )
    run_group.add_argument(
        "--target",
        type=_settings.money,
        metavar="AMOUNT",
        help="stop once the bankroll is at least this (default: no target)",
    )
    run_group.add_argument(
        "--ruin-level",
        type=_settings.money,
        metavar="AMOUNT",
        help="no session is started from a bankroll below this; at least the loss limit "
        "(default: the loss limit)",
    )
    design = parser.add_argument_group("design for the run")
    design.add_argument(
        "--design",
        action="store_true",
        help="also score the one-session designer's frontier of multipliers for each base unit "
        "by the chance of reaching --target before ruin, beside the one-session best",
    )
    design.add_argument(
        "--base-units",
        type=_settings.base_units,
        metavar="B1,B2,...",
        help="with --design: the base units to design for (default: the stand-in table's)",
    )
    common_options(parser, "seed of the estimate, where one is needed")
    parser.set_defaults(run=run, check=check, command_parser=parser)


def check(args: argparse.Namespace, argv: list[str]) -> None:
    """The checks that need several settings, before any work; SettingError names the
    option."""
    from .. import cli
    from .._odds import check_settings

    _settings.check_session(
        base_unit=args.base_unit,
        initial_balance=args.bankroll,
        goal=args.goal,
        max_loss=args.max_loss,
        table_limit=args.table_limit,
    )
    try:
        check_settings(
            args.base_unit,
            args.bankroll,
            args.goal,
            args.max_loss,
            multipliers=list(args.multipliers),
            table_limit=args.table_limit,
        )
    except ValueError as exc:
        option, reason = cli.as_option(
            str(exc).replace("initial_balance", "bankroll"), argv, "sessions"
        )
        raise SettingError(option, reason) from None
    if args.ruin_level is not None:
        if args.ruin_level < args.max_loss:
            raise SettingError(
                "--ruin-level",
                f"{args.ruin_level} is below the loss limit {args.max_loss}: a session from "
                "a smaller bankroll could lose more than the bankroll",
            )
        if args.ruin_level > args.bankroll:
            raise SettingError(
                "--ruin-level", f"{args.ruin_level} is above the bankroll {args.bankroll}"
            )
    if args.base_units is not None and not args.design:
        raise SettingError("--base-units", "needs --design")
    if args.design:
        if args.target is None:
            raise SettingError("--design", "needs --target: the design aims at reaching it")
        if args.base_units is None:
            from .. import _host

            args.base_units = tuple(
                _host.standin_tablepilot().get_base_units("Stand-in Casino", "Table 1", "EUR")
            )
        for unit in args.base_units:
            _settings.check_session(
                base_unit=unit,
                initial_balance=args.bankroll,
                goal=args.goal,
                max_loss=args.max_loss,
                table_limit=args.table_limit,
                base_unit_option="--base-units",
            )
    if args.target is not None and args.target <= args.bankroll:
        raise SettingError("--target", f"{args.target} is not above the bankroll {args.bankroll}")


def _percent(p: float) -> str:
    return f"{100 * p:.2f} %"


def _rows(count: int) -> list[int]:
    """The sessions the table shows: the first, about six between, the last."""
    step = max(1, round(count / 6))
    shown = {1, count, *range(step, count, step)}
    return sorted(shown)


def report(
    settings: Mapping[str, Any], result: SessionsResult, lowest: LowestBalance
) -> dict[str, Any]:
    """The figures as the JSON gives them."""
    from .._sessions import PERCENTILES

    half = settings["max_loss"] / 2
    return {
        "method": result.method,
        "estimate": result.method != "exact",
        "ruin": result.ruin,
        "ruin_ci95": result.ruin_ci95,
        "target": result.target if settings["target"] is not None else None,
        "target_ci95": result.target_ci95 if settings["target"] is not None else None,
        "ruin_level": result.ruin_level,
        "expected_sessions": result.expected_sessions,
        "expected_sessions_won": result.expected_sessions_won,
        "expected_final_bankroll": result.expected_final_bankroll,
        "expected_loss": result.expected_loss,
        "expected_total_staked": result.expected_total_staked,
        "wald_loss": result.wald_loss,
        "expected_spins": result.expected_spins,
        "error_bound": result.error_bound if result.method == "exact" else None,
        "sessions_solved": result.solves,
        "note": result.note,
        "percentiles": list(PERCENTILES),
        "after": [
            {
                "session": k,
                "mean": a.mean,
                "percentiles": list(a.percentiles),
                "ruined": a.ruined,
                "reached": a.reached,
            }
            for k, a in enumerate(result.after)
        ],
        "lowest": {
            "method": lowest.method,
            "expected_depth": lowest.expected_depth,
            "percentiles": list(lowest.percentiles),
            "never_below_start": lowest.chance_of_at_least(0) - lowest.chance_of_at_least(1e-6),
            "half_loss_limit": half,
            "chance_of_half_loss_limit": lowest.chance_of_at_least(half),
            "sessions_down_half_loss_limit": result.expected_sessions
            * lowest.chance_of_at_least(half),
            "error_bound": lowest.error_bound if lowest.method == "exact" else None,
            "note": lowest.note,
            "depth_distribution": lowest.depth_distribution,
        },
    }


def run(args: argparse.Namespace) -> int:
    from .. import cli
    from .._progress import Bar
    from .._sessions import design_for_sessions, lowest_balance, sessions

    s = {
        "base_unit": args.base_unit,
        "bankroll": args.bankroll,
        "goal": args.goal,
        "max_loss": args.max_loss,
        "multipliers": list(args.multipliers),
        "table_limit": args.table_limit,
        "sessions": args.sessions,
        "target": args.target,
        "ruin_level": args.ruin_level,
        "seed": args.seed,
    }
    session = {
        key: s[key] for key in ("base_unit", "goal", "max_loss", "multipliers", "table_limit")
    }
    with Bar(sys.stderr, f"Working out {args.sessions:,} sessions"):
        result = sessions(
            bankroll=args.bankroll,
            sessions=args.sessions,
            target=args.target,
            ruin_level=args.ruin_level,
            seed=args.seed,
            **session,
        )
        lowest = lowest_balance(initial_balance=args.bankroll, seed=args.seed, **session)
        designed = None
        if args.design:
            designed = design_for_sessions(
                args.bankroll,
                args.goal,
                args.max_loss,
                base_units=args.base_units,
                target=args.target,
                sessions=args.sessions,
                ruin_level=args.ruin_level,
                table_limit=args.table_limit,
            )
    figures = report(s, result, lowest)
    chart_error = cli.draw_chart(args, lambda: chart(args.chart, s, result))
    data = {"settings": s, **figures, "design": None}
    text = lines(s, result, lowest, figures)
    if designed is not None:
        data["design"] = dataclasses.asdict(designed)
        text += ["", *design_lines(s, designed)]
    return cli.finish(args, data, text, chart_error)


def design_lines(s: Mapping[str, Any], designed: SessionsDesign) -> list[str]:
    """The design for the run beside the one-session best, per base unit and overall."""

    def cells(entry: Mapping[str, Any] | None) -> str:
        if entry is None:
            return f"{'none':<24}{'':>9}{'':>9}"
        mark = "" if entry["method"] == "exact" else "~"
        return (
            f"{','.join(map(str, entry['multipliers'])):<24}"
            f"{mark + _percent(entry['target']):>9}{mark + _percent(entry['ruin']):>9}"
        )

    out = [
        f"Designs for the run (each base unit's one-session frontier scored by the chance of "
        f"{amount(s['target'])} before ruin in {s['sessions']:,} sessions):",
        f"  {'base unit':>9}  {'best for the run':<24}{'target':>9}{'ruin':>9}  "
        f"{'best for one session':<24}{'target':>9}{'ruin':>9}",
    ]
    for entry in designed.per_base_unit:
        out.append(
            f"  {unit_text(entry['base_unit']):>9}  {cells(entry['best'])}  "
            f"{cells(entry['one_session'])}"
        )
    best, one = designed.best, designed.one_session
    if best is not None and one is not None:
        words = (
            f"The best for the run: base unit {unit_text(best['base_unit'])} with "
            f"{','.join(map(str, best['multipliers']))} reaches {amount(s['target'])} in "
            f"{_percent(best['target'])} of runs ({_percent(best['probability'])} a session); "
            f"the best for one session, base unit {unit_text(one['base_unit'])} with "
            f"{','.join(map(str, one['multipliers']))} ({_percent(one['probability'])} a "
            f"session), in {_percent(one['target'])}."
        )
        out += ["", *textwrap.wrap(words, 96)]
    return out


def lines(
    s: Mapping[str, Any],
    result: SessionsResult,
    lowest: LowestBalance,
    figures: Mapping[str, Any],
) -> list[str]:
    from .._sessions import PERCENTILES

    exact = result.method == "exact"
    mark = "" if exact else "~"
    level = result.ruin_level
    target = s["target"]
    head = (
        f"Bankroll {amount(s['bankroll'])}, at most {s['sessions']:,} sessions; each: base unit "
        f"{unit_text(s['base_unit'])}, goal +{amount(s['goal'])}, loss limit "
        f"{amount(s['max_loss'])}; multipliers {','.join(map(str, s['multipliers']))}, "
        f"table limit {amount(s['table_limit'])}"
    )
    stops = f"No session starts from a bankroll below {amount(level)} (the ruin level)" + (
        f"; the run stops at {amount(target)} (the target)." if target is not None else "."
    )
    columns = [PERCENTILES.index(p) for p in SHOWN]
    header = (
        f"  {'after session':>13}{'mean':>12}"
        + "".join(f"{('median' if p == 0.5 else f'{round(100 * p)} %'):>11}" for p in SHOWN)
        + f"{'ruined':>10}"
        + (f"{'target':>10}" if target is not None else "")
    )
    table = [header]
    for k in _rows(s["sessions"]):
        a = result.after[k]
        row = f"  {k:>13}{mark + amount(a.mean):>12}" + "".join(
            f"{mark + amount(a.percentiles[i]):>11}" for i in columns
        )
        row += f"{mark + _percent(a.ruined):>10}"
        if target is not None:
            row += f"{mark + _percent(a.reached):>10}"
        table.append(row)

    def chance(p: float, interval: Sequence[float] | None) -> str:
        if exact or interval is None:
            return _percent(p)
        return f"~{_percent(p)} (95 % interval {_percent(interval[0])} to {_percent(interval[1])})"

    how = (
        f"exact ({result.solves:,} distinct session{'s' if result.solves != 1 else ''} solved, "
        f"{result.points:,} bankrolls; error below {result.error_bound:.0e})"
        if exact
        else f"estimate from {result.points:,} simulated runs: {result.note}"
    )
    n = s["sessions"]
    ruin_label = f"chance of ruin within {n} sessions"
    summary = [f"  {ruin_label:<44}{chance(result.ruin, result.ruin_ci95)}"]
    if target is not None:
        summary.append(
            f"  {'chance of the target within ' + str(n) + ' sessions':<44}"
            f"{chance(result.target, result.target_ci95)}"
        )
    summary += [
        f"  {'expected sessions played':<44}{mark}{result.expected_sessions:,.2f} "
        f"({mark}{result.expected_sessions_won:,.2f} of them reach their goal)",
        f"  {'expected loss over the run':<44}{mark}{amount(result.expected_loss)}",
        f"  {'expected amount staked, over 37 (Wald)':<44}{mark}{amount(result.wald_loss)} "
        f"(staked {mark}{amount(result.expected_total_staked)})",
        f"  {'how':<44}{how}",
    ]
    low = figures["lowest"]
    low_mark = "" if lowest.method == "exact" else "~"
    median_depth = lowest.percentiles[PERCENTILES.index(0.5)]
    deep = lowest.percentiles[PERCENTILES.index(0.95)]
    half = low["half_loss_limit"]
    lowest_lines = [
        f"  The lowest point of a session from {amount(s['bankroll'])} "
        f"({'exact' if lowest.method == 'exact' else 'estimate: ' + lowest.note}): "
        f"never below the start in {low_mark}{_percent(low['never_below_start'])} of "
        f"sessions; half go {low_mark}{amount(median_depth)} or more down, one in twenty "
        f"{low_mark}{amount(deep)} or more; {low_mark}{amount(lowest.expected_depth)} on average. "
        f"Over the run, {'about ' if result.solves != 1 or not exact else ''}"
        f"{low['sessions_down_half_loss_limit']:,.2f} sessions are expected to go "
        f"{amount(half)} (half the loss limit) or more below their start.",
    ]
    return [
        head,
        stops,
        "",
        *table,
        "",
        *summary,
        "",
        *textwrap.wrap(lowest_lines[0], 96, initial_indent="", subsequent_indent="  "),
        "",
        *textwrap.wrap(plain_words(s, result, lowest), 96),
    ]


def plain_words(s: Mapping[str, Any], result: SessionsResult, lowest: LowestBalance) -> str:
    from .._sessions import PERCENTILES

    about = "" if result.method == "exact" else "about "
    target = s["target"]
    ends = f"falls below {amount(result.ruin_level)}" + (
        f", reaches {amount(target)}" if target is not None else ""
    )
    median = result.after[-1].percentiles[PERCENTILES.index(0.5)]
    text = (
        f"In plain words: you start with {amount(s['bankroll'])} and play sessions one after "
        f"another, each trying to win {amount(s['goal'])} and stopping at a loss of "
        f"{amount(s['max_loss'])}. You stop when the bankroll {ends}, or after {s['sessions']:,} "
        f"sessions. In {about}{_percent(result.ruin)} of runs the bankroll falls below "
        f"{amount(result.ruin_level)} within those sessions"
    )
    if target is not None:
        text += f"; in {about}{_percent(result.target)} it reaches {amount(target)}"
    staked = amount(result.expected_total_staked)
    wald = abs(result.expected_loss - result.wald_loss) <= 1e-6 * max(
        1.0, result.expected_total_staked
    )
    cost = (
        f"1/37 of the {staked} you stake on average"
        if wald or result.method != "exact"
        else f"beside 1/37 of the {staked} you stake on average ({amount(result.wald_loss)}): "
        "the hits' rounding to the cent moves it"
    )
    text += (
        f". On average you play {result.expected_sessions:,.1f} sessions and win "
        f"{result.expected_sessions_won:,.1f} of them, and end with "
        f"{amount(result.expected_final_bankroll)}: a loss of {amount(result.expected_loss)}, "
        f"{cost}. Half of the runs end with {amount(median)} or less. A single session goes "
        f"on average {amount(lowest.expected_depth)} below its start before it ends: the "
        "bankroll must stand that on the way, whatever the session's result."
    )
    return text


def chart(path: str, s: Mapping[str, Any], result: SessionsResult) -> None:
    """The fan of the bankroll's percentiles against the session number (the ruin level and
    the target marked) above the chance of ruin (and of the target) against the sessions."""
    import matplotlib

    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"
    from matplotlib.figure import Figure

    from .. import _charts
    from .._sessions import PERCENTILES

    figure = Figure(figsize=(10, 7.5), dpi=_charts.DPI, layout="constrained")
    fan, chances = figure.subplots(2, 1, sharex=True, height_ratios=[2.2, 1])
    k = list(range(len(result.after)))
    at = {p: [a.percentiles[PERCENTILES.index(p)] for a in result.after] for p in PERCENTILES}
    est = "" if result.method == "exact" else " (est.)"
    fan.fill_between(k, at[0.05], at[0.95], step="post", color="#9ecae1", label="5 to 95 %")
    fan.fill_between(k, at[0.25], at[0.75], step="post", color="#4292c6", label="25 to 75 %")
    fan.step(k, at[0.5], where="post", color="#08306b", label="median" + est)
    fan.step(
        k, [a.mean for a in result.after], where="post", color="black", ls="--", lw=1, label="mean"
    )
    fan.axhline(
        result.ruin_level,
        color="#cb181d",
        lw=1.2,
        label=f"ruin level {amount(result.ruin_level)}",
    )
    if s["target"] is not None:
        fan.axhline(s["target"], color="#238b45", lw=1.2, label=f"target {amount(s['target'])}")
    fan.set_ylabel("bankroll after the session")
    fan.legend(loc="upper left", fontsize=8)
    fan.grid(alpha=0.3)
    chances.step(
        k,
        [a.ruined for a in result.after],
        where="post",
        color="#cb181d",
        label="ruined by then" + est,
    )
    if s["target"] is not None:
        chances.step(
            k,
            [a.reached for a in result.after],
            where="post",
            color="#238b45",
            label="at the target by then" + est,
        )
    chances.set_ylim(0, 1)
    chances.yaxis.set_major_formatter(matplotlib.ticker.PercentFormatter(1.0))
    chances.set_xlabel("sessions played")
    chances.set_ylabel("chance")
    chances.legend(loc="lower right", fontsize=8)
    chances.grid(alpha=0.3)
    chances.set_xlim(0, max(1, len(k) - 1))
    figure.suptitle(
        f"{s['sessions']:,} sessions from a bankroll of {amount(s['bankroll'])}: "
        f"base unit {unit_text(s['base_unit'])}, goal +{amount(s['goal'])}, "
        f"loss limit {amount(s['max_loss'])}, "
        f"multipliers {','.join(map(str, s['multipliers']))}, "
        f"table limit {amount(s['table_limit'])}",
        fontsize=10,
    )
    _charts._save(figure, path)
