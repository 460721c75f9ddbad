"""Analysis tools for the Orvanta strategy: the exact odds of a session, or of many."""

from importlib.metadata import version as _version

from ._odds import OddsResult, exact_odds, exact_odds_many

__version__ = _version("orvanta")

__all__ = ["OddsResult", "exact_odds", "exact_odds_many", "__version__"]
