"""Test doubles of the host's modules `Tablepilot` and `Zavi_Viror`.

Both record every call, in one shared log, and answer from a script:

    log = CallLog()
    tablepilot = ScriptedTablepilot(log)
    tablepilot.script("can_I_bet", True, False, then=True)   # one answer per call, then `then`
    tablepilot.script("max_bets", [0, 0, 0, 100])             # the same answer on every call
    tablepilot.script("result_check", lambda casino, table, n: 17)  # computed from the arguments
    tablepilot.script("save_data", OSError("disk full"))      # raised when called

A known host function that has no script answers None; a name the host does not have raises
AttributeError, as a missing function of the real module would.

The standard modules a session uses can be replaced the same way: `RecordingClock` stands for
`time` (its sleeps are logged and move its time at once), `ScriptedRandom` for `random`,
`RecordingDatetime` for the class `datetime` and `RecordingOs` for `os`; `recording_open` logs
the opening of one file and every read, truncation and close of it.

Every double logs a call before it answers, so a `FailingLog` in their place makes any one
call of a session raise: the n-th call logged, whichever double it goes through.
"""

from __future__ import annotations

import datetime as _datetime
import os as _os
import types
from dataclasses import dataclass, field
from typing import Any

TABLEPILOT_FUNCTIONS = (
    "is_light",
    "mute",
    "speak_message",
    "max_bets",
    "can_I_bet",
    "bet_time_closed",
    "result_check",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_twelve",
    "click_on_square",
    "click_at_repeat",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
    "get_base_units",
)
LIVE_GRAPH_METHODS = ("update_graph", "keep_alive", "run")
RANDOM_FUNCTIONS = ("choice", "randint")

_EXHAUSTED = object()


@dataclass(frozen=True)
class Call:
    name: str  # "Tablepilot.can_I_bet", "Zavi_Viror.LiveGraph", "graph.update_graph", ...
    args: tuple
    kwargs: dict = field(default_factory=dict)


class CallLog(list):
    """Every call made on the doubles, in order."""

    def names(self) -> list[str]:
        return [c.name for c in self]

    def of(self, name: str) -> list[Call]:
        return [c for c in self if c.name == name]


class FailingLog(CallLog):
    """A call log that makes its `fail_at`-th call raise `error`: the call is logged, then the
    double that logs it raises instead of answering. `fail_at` counts from 1."""

    def __init__(self, fail_at: int, error: BaseException):
        super().__init__()
        self.fail_at = fail_at
        self.error = error

    def append(self, call: Call) -> None:
        super().append(call)
        if len(self) == self.fail_at:
            raise self.error


class Script:
    """Answers for one function: a queue of answers, then a standing answer."""

    def __init__(self, answers: tuple, then: Any):
        self.queue = list(answers)
        self.then = then

    def answer(self, name: str, args: tuple, kwargs: dict) -> Any:
        value = self.queue.pop(0) if self.queue else self.then
        if value is _EXHAUSTED:
            raise AssertionError(f"{name} called more often than scripted")
        if isinstance(value, BaseException):
            raise value
        if callable(value) and not isinstance(value, type):
            return value(*args, **kwargs)
        return value


class _Recorder:
    def __init__(self, log: CallLog, prefix: str, known: tuple[str, ...]):
        self._log = log
        self._prefix = prefix
        self._known = known
        self._scripts: dict[str, Script] = {}

    def script(self, name: str, *answers: Any, then: Any = _EXHAUSTED) -> None:
        """One answer per call from `answers`, then `then` (a single answer standing for all)."""
        if name not in self._known:
            raise AssertionError(f"{self._prefix} has no function {name!r}")
        if len(answers) == 1 and then is _EXHAUSTED:
            answers, then = (), answers[0]
        self._scripts[name] = Script(answers, then)

    def _call(self, name: str, args: tuple, kwargs: dict) -> Any:
        self._log.append(Call(f"{self._prefix}.{name}", args, dict(kwargs)))
        script = self._scripts.get(name)
        return None if script is None else script.answer(name, args, kwargs)

    def _function(self, name: str):
        if name not in self._known:
            raise AttributeError(f"module {self._prefix!r} has no attribute {name!r}")

        def host_function(*args, **kwargs):
            return self._call(name, args, kwargs)

        host_function.__name__ = name
        return host_function


class _ScriptedModule(types.ModuleType):
    """A module whose functions `known` are scripted and logged as `<name>.<function>`."""

    def __init__(self, name: str, known: tuple[str, ...], log: CallLog | None = None):
        super().__init__(name)
        self.log = CallLog() if log is None else log
        self._recorder = _Recorder(self.log, name, known)

    def script(self, name: str, *answers: Any, then: Any = _EXHAUSTED) -> None:
        self._recorder.script(name, *answers, then=then)

    def __getattr__(self, name: str):
        if name.startswith("_"):
            raise AttributeError(name)
        return self._recorder._function(name)


class ScriptedTablepilot(_ScriptedModule):
    """A stand-in for the host's `Tablepilot` module."""

    def __init__(self, log: CallLog | None = None):
        super().__init__("Tablepilot", TABLEPILOT_FUNCTIONS, log)


class RecordingGraph:
    """The live statistics window that the `Zavi_Viror` double hands out."""

    def __init__(self, recorder: _Recorder):
        self._recorder = recorder

    def __getattr__(self, name: str):
        if name.startswith("_"):
            raise AttributeError(name)
        return self._recorder._function(name)


class ScriptedZaviViror(types.ModuleType):
    """A stand-in for the host's `Zavi_Viror` module; windows log as `graph.<method>`."""

    def __init__(self, log: CallLog | None = None):
        super().__init__("Zavi_Viror")
        self.log = CallLog() if log is None else log
        self.graph = _Recorder(self.log, "graph", LIVE_GRAPH_METHODS)
        self.windows: list[RecordingGraph] = []

    def script(self, method: str, *answers: Any, then: Any = _EXHAUSTED) -> None:
        self.graph.script(method, *answers, then=then)

    def LiveGraph(self, *args, **kwargs):  # the host's name
        self.log.append(Call("Zavi_Viror.LiveGraph", args, dict(kwargs)))
        window = RecordingGraph(self.graph)
        self.windows.append(window)
        return window


class ScriptedRandom(_ScriptedModule):
    """A stand-in for the `random` module whose draws are scripted and logged as `random.<f>`."""

    def __init__(self, log: CallLog | None = None):
        super().__init__("random", RANDOM_FUNCTIONS, log)


class RecordingClock:
    """A virtual clock standing for the `time` module: `time()` and `sleep()` are logged as
    `time.time` and `time.sleep`; a sleep moves the clock at once instead of waiting."""

    def __init__(self, log: CallLog | None = None, start: float = 1000.0):
        self.log = CallLog() if log is None else log
        self.now = start

    def time(self) -> float:
        self.log.append(Call("time.time", ()))
        return self.now

    def sleep(self, seconds) -> None:
        self.log.append(Call("time.sleep", (seconds,)))
        self.now += seconds


class RecordingDatetime:
    """Stands for the class `datetime`: `now()` is logged as `datetime.now` and gives a fixed
    local moment."""

    def __init__(self, log: CallLog, moment: tuple = (2025, 3, 5, 23, 59, 30)):
        self.log = log
        self.moment = moment

    def now(self, tz=None):
        self.log.append(Call("datetime.now", () if tz is None else (tz,)))
        return _datetime.datetime(*self.moment, tzinfo=tz)


class _RecordingPath:
    def __init__(self, log: CallLog):
        self._log = log

    def join(self, *parts):
        self._log.append(Call("os.path.join", parts))
        return _os.path.join(*parts)

    def __getattr__(self, name: str):
        return getattr(_os.path, name)


class RecordingOs:
    """Stands for `os`: `getenv`, `makedirs`, `stat`, `replace`, `remove`, `link`, `rename` and
    `path.join` are logged as `os.<name>` and done by the real module; the rest is the real
    module's."""

    LOGGED = ("getenv", "makedirs", "stat", "replace", "remove", "link", "rename")

    def __init__(self, log: CallLog):
        self._log = log
        self.path = _RecordingPath(log)

    def __getattr__(self, name: str):
        real = getattr(_os, name)
        if name not in self.LOGGED:
            return real

        def logged(*args, **kwargs):
            self._log.append(Call(f"os.{name}", args, dict(kwargs)))
            return real(*args, **kwargs)

        return logged


class RecordedBytes(bytes):
    """Bytes read through a `RecordingFile`: comparing them is logged as `bytes.__eq__`."""

    def __new__(cls, value: bytes, log: CallLog):
        self = super().__new__(cls, value)
        self._log = log
        return self

    def __eq__(self, other):
        self._log.append(Call("bytes.__eq__", ()))
        return bytes.__eq__(self, other)

    __hash__ = bytes.__hash__


class RecordingFile:
    """A file opened through `recording_open`: `read`, `write`, `truncate` and `close` are
    logged as `file.<name>`; bytes read come as `RecordedBytes`."""

    def __init__(self, log: CallLog, real):
        self._log = log
        self._real = real

    def _logged(self, name: str, *args):
        self._log.append(Call(f"file.{name}", args))
        return getattr(self._real, name)(*args)

    def read(self, *args):
        content = self._logged("read", *args)
        return RecordedBytes(content, self._log) if isinstance(content, bytes) else content

    def write(self, *args):
        return self._logged("write", *args)

    def truncate(self, *args):
        return self._logged("truncate", *args)

    def close(self):
        try:
            self._log.append(Call("file.close", ()))
        finally:  # a failing close still closes, as the real one does when its flush fails
            self._real.close()

    def __getattr__(self, name: str):
        return getattr(self._real, name)


def recording_open(log: CallLog, path, real_open):
    """An `open` that logs each opening of `path` or of another file in its folder (as `open`
    with the path and the mode) and hands out a `RecordingFile`; every other file is opened by
    `real_open` as it is."""
    folder = _os.path.dirname(_os.fspath(path))

    def open_(file, mode="r", *args, **kwargs):
        if isinstance(file, (str, _os.PathLike)) and _os.path.dirname(_os.fspath(file)) == folder:
            log.append(Call("open", (file, mode)))
            return RecordingFile(log, real_open(file, mode, *args, **kwargs))
        return real_open(file, mode, *args, **kwargs)

    return open_
