"""The stand-in host: the simulated table and the host module forms the strategy imports.

The stand-in's files travel inside this package (folder `standin_host`); in a source tree
they are the repository's `standin_host/`. Its folder goes on `sys.path` before the strategy
module is imported, since `Orvanta` imports `Tablepilot` and `Zavi_Viror` when it loads.
"""

from __future__ import annotations

import contextlib
import importlib.util
import pathlib
import sys
import types
from collections.abc import Iterator

_HERE = pathlib.Path(__file__).resolve().parent


def standin_folder() -> pathlib.Path:
    for folder in (_HERE / "standin_host", _HERE.parent.parent / "standin_host"):
        if (folder / "simtable.py").is_file():
            return folder
    raise RuntimeError("the stand-in host (standin_host/simtable.py) is not installed")


@contextlib.contextmanager
def on_path() -> Iterator[pathlib.Path]:
    """The stand-in's folder first on `sys.path` for the block (imports made in it stay
    loaded; the path is put back as it was)."""
    folder = standin_folder()
    sys.path.insert(0, str(folder))
    try:
        yield folder
    finally:
        sys.path.remove(str(folder))


def strategy() -> types.ModuleType:
    """The `Orvanta` module (imported with the stand-in host modules when not loaded yet)."""
    with on_path():
        import Orvanta

    return Orvanta


def simtable() -> types.ModuleType:
    with on_path():
        import simtable as module

    return module


def standin_tablepilot() -> types.ModuleType:
    """The stand-in `Tablepilot` module, loaded from its file under a private name (a host
    double the caller has bound as `Tablepilot` is left alone)."""
    key = "orvanta_lab._standin_tablepilot"
    if key not in sys.modules:
        with on_path() as folder:
            spec = importlib.util.spec_from_file_location(key, folder / "Tablepilot.py")
            if spec is None or spec.loader is None:
                raise RuntimeError(
                    f"the stand-in host's Tablepilot.py cannot be loaded from {folder}"
                )
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
        sys.modules[key] = module
    return sys.modules[key]


@contextlib.contextmanager
def bound(module: types.ModuleType, **names: object) -> Iterator[types.ModuleType]:
    """Binds `names` in `module` for the duration of the block, then puts the old ones back
    (the strategy looks its module names up at every use)."""
    saved = {key: getattr(module, key) for key in names}
    try:
        for key, value in names.items():
            setattr(module, key, value)
        yield module
    finally:
        for key, value in saved.items():
            setattr(module, key, value)
