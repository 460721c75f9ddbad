"""Money as the tool shows it, in its text and on its charts."""

from __future__ import annotations


def amount(value: float) -> str:
    """A money amount: two decimals, thousands grouped."""
    return f"{value:,.2f}"


def unit_text(value: float) -> str:
    """A base unit: two decimals, or as many as it has when it is finer than a cent."""
    text = f"{value:.2f}"
    return text if float(text) == value else repr(value)
