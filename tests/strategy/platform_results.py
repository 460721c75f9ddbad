"""Seeded results of the strategy module, for comparing one build with another.

    python tests/platform_results.py OUT.json

writes them for the interpreter that runs it (scripts/windows.sh writes the Linux build's, and
the Windows run of tests/test_platform_results.py compares its own with them). Every number is
kept as its repr (bit for bit for a float) and the shared generator's state after each step as
a hash, so a build whose arithmetic or draws differ in the last bit shows where.
"""

from __future__ import annotations

import hashlib
import json
import random
import sys
import types
from pathlib import Path

HERE = Path(__file__).resolve().parent
STANDIN_HOST = HERE.parents[1] / "standin_host"

# (base unit, initial balance, goal, max loss): ints, floats with cents, a stake in tenths,
# and stakes of odd fractions of a cent, whose products and sums round differently when a
# compiler fuses a multiply and an add.
PERCENTAGE_SETTINGS = [
    (1, 100, 10, 100),
    (2.5, 300, 20.5, 80.25),
    (0.1, 50, 7.3, 45.55),
    (0.3, 100.55, 20.25, 60.75),
    (0.015, 0.5, 2.0, 30.0),
    (1.112, 40.0309, 11.0, 104.0),
]
BASE_UNITS = [0.1, 0.5, 1, 2.5, 5]
SESSION_SEEDS = [7, 2026]


def _state_hash() -> str:
    return hashlib.sha256(repr(random.getstate()).encode()).hexdigest()


def collect(orvanta) -> dict:
    """The results of seeded percentages, optimal base units and live sessions on the
    simulated table with its virtual clock; the module's bindings are restored afterwards."""
    if str(STANDIN_HOST) not in sys.path:
        sys.path.insert(0, str(STANDIN_HOST))
    import session

    results: dict = {"percentage": [], "optimal_base_unit": [], "session": []}
    saved_state = random.getstate()
    saved_tablepilot = orvanta.Tablepilot
    try:
        for seed, settings in enumerate(PERCENTAGE_SETTINGS):
            random.seed(seed)
            got = orvanta.Orvanta_Percentage(*settings, "user", True)
            results["percentage"].append([repr(settings), repr(got), _state_hash()])

        orvanta.Tablepilot = types.SimpleNamespace(get_base_units=lambda *_: list(BASE_UNITS))
        for seed, limits in enumerate([(200, 20, 100), (500, 50, 300)]):
            random.seed(100 + seed)
            got = orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", *limits, "user")
            results["optimal_base_unit"].append([repr(limits), repr(got), _state_hash()])
        orvanta.Tablepilot = saved_tablepilot

        for seed in SESSION_SEEDS:
            random.seed(seed)
            table = session.play_session(orvanta, seed=seed, live_stats=False)
            rounds = [
                [r.index, r.chips, r.repeated, r.result, r.payout_cents] for r in table.rounds
            ]
            # The first field of a saved record is the day's date: left out.
            records = [record[1:] for record in table.saved_records]
            mails = [[list(args), kwargs] for args, kwargs in table.mails]
            results["session"].append(
                [seed, table.balance_cents, repr([rounds, records, mails]), _state_hash()]
            )
    finally:
        orvanta.Tablepilot = saved_tablepilot
        random.setstate(saved_state)
    return results


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    sys.path.insert(0, str(HERE.parent))  # the shared host doubles
    import doubles

    sys.modules.setdefault("Tablepilot", doubles.ScriptedTablepilot())
    sys.modules.setdefault("Zavi_Viror", doubles.ScriptedZaviViror())
    import Orvanta

    out = Path(argv[0])
    tmp = out.with_name(out.name + ".tmp")
    tmp.write_text(json.dumps(collect(Orvanta), indent=1), encoding="utf-8")
    tmp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
