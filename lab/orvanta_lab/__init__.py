"""Analysis tools for the Orvanta strategy: the exact odds of a session, the best chance any
staking plan has, and the progression designer."""

from importlib.metadata import version as _version

from ._best import BestPossible, best_possible
from ._odds import OddsResult, exact_odds

__version__ = _version("orvanta")

__all__ = ["BestPossible", "OddsResult", "best_possible", "exact_odds", "__version__"]
