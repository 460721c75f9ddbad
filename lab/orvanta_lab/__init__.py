"""Analysis tools for the Orvanta strategy: the exact odds of a session (or of many), a run of
sessions from one bankroll, the best chance any staking plan has, and the progression designer."""

from importlib.metadata import version as _version

from ._best import BestPossible, best_possible
from ._designer import DesignResult, design
from ._form_data import write_form_data
from ._odds import OddsResult, exact_odds, exact_odds_many
from ._sessions import BankrollAfter, LowestBalance, SessionsResult, lowest_balance, sessions

__version__ = _version("orvanta")

__all__ = [  # noqa: RUF022 - the names of the API in order, then the version
    "BankrollAfter",
    "BestPossible",
    "DesignResult",
    "LowestBalance",
    "OddsResult",
    "SessionsResult",
    "best_possible",
    "design",
    "exact_odds",
    "exact_odds_many",
    "lowest_balance",
    "sessions",
    "write_form_data",
    "__version__",
]
