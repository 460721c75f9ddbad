"""Analysis tools for the Orvanta strategy: the exact odds of a session."""

from importlib.metadata import version as _version

from ._odds import OddsResult, exact_odds

__version__ = _version("orvanta")

__all__ = ["OddsResult", "exact_odds", "__version__"]
