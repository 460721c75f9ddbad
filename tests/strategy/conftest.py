import types

import pytest

import doubles
import Orvanta


@pytest.fixture
def host(monkeypatch):
    """Fresh host doubles bound in the module namespace, sharing one call log."""
    log = doubles.CallLog()
    tablepilot = doubles.ScriptedTablepilot(log)
    zavi = doubles.ScriptedZaviViror(log)
    monkeypatch.setattr(Orvanta, "Tablepilot", tablepilot)
    monkeypatch.setattr(Orvanta, "Zavi_Viror", zavi)
    return types.SimpleNamespace(tablepilot=tablepilot, zavi=zavi, log=log)
