"""Analysis tools for the Orvanta strategy: the exact odds of a session (or of many), the best
chance any staking plan has, and the progression designer."""

from importlib.metadata import version as _version

from ._best import BestPossible, best_possible
from ._designer import DesignResult, design
from ._form_data import write_form_data
from ._odds import OddsResult, exact_odds, exact_odds_many

__version__ = _version("orvanta")

__all__ = [  # noqa: RUF022 - the names of the API in order, then the version
    "BestPossible",
    "DesignResult",
    "OddsResult",
    "best_possible",
    "design",
    "exact_odds",
    "exact_odds_many",
    "write_form_data",
    "__version__",
]
