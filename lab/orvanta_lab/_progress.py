"""Progress bars and the live line, shown only on a terminal and only with rich installed.

A bar appears once its work has run for `DELAY` seconds, so quick runs print nothing; it is
transient (cleared when the work ends). On anything that is not a terminal (a pipe, a file)
nothing is written at all.
"""

from __future__ import annotations

import threading
from typing import IO, TYPE_CHECKING, Literal, Self

if TYPE_CHECKING:
    from rich.console import Console
    from rich.progress import Progress, ProgressColumn, TaskID

DELAY = 0.5


def _rich_progress() -> tuple[type[Console], type[Progress], tuple[ProgressColumn, ...]] | None:
    """rich's console, progress display and the bar's columns; None without rich."""
    try:
        from rich.console import Console
        from rich.progress import (
            BarColumn,
            MofNCompleteColumn,
            Progress,
            TextColumn,
            TimeElapsedColumn,
            TimeRemainingColumn,
        )
    except ImportError:
        return None
    return (
        Console,
        Progress,
        (
            TextColumn("{task.description}"),
            BarColumn(),
            MofNCompleteColumn(),
            TimeElapsedColumn(),
            TimeRemainingColumn(),
        ),
    )


def enabled(stream: IO[str]) -> bool:
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty()) and _rich_progress() is not None


class Bar:
    """`with Bar(stream, "Tuning", total=6) as bar: ... bar.advance()`."""

    def __init__(
        self,
        stream: IO[str],
        description: str,
        total: int | None = None,
        *,
        delay: float | None = None,
    ) -> None:
        self._description = description
        self._total = total
        self._delay = DELAY if delay is None else delay
        self._done = 0
        self._lock = threading.Lock()
        self._progress: Progress | None = None
        self._task: TaskID | None = None
        self._timer: threading.Timer | None = None
        self._stopped = False
        rich = _rich_progress() if enabled(stream) else None
        if rich is not None:
            console_class, progress_class, columns = rich
            self._progress = progress_class(
                *columns, console=console_class(file=stream), transient=True
            )

    def __enter__(self) -> Self:
        if self._progress is not None:
            self._timer = threading.Timer(self._delay, self._show)
            self._timer.daemon = True
            self._timer.start()
        return self

    def _show(self) -> None:
        with self._lock:
            if self._stopped or self._progress is None:
                return
            self._task = self._progress.add_task(
                self._description, total=self._total, completed=self._done
            )
            self._progress.start()

    def advance(self, steps: int = 1) -> None:
        with self._lock:
            self._done += steps
            if self._task is not None and self._progress is not None:
                self._progress.update(self._task, completed=self._done)

    def describe(self, description: str) -> None:
        """A new description for the bar (the step now running)."""
        with self._lock:
            self._description = description
            if self._task is not None and self._progress is not None:
                self._progress.update(self._task, description=description)

    def __exit__(self, *exc: object) -> Literal[False]:
        if self._timer is not None:
            self._timer.cancel()
        with self._lock:
            self._stopped = True
            if self._task is not None and self._progress is not None:
                self._progress.stop()
        return False


class LiveLine:
    """One line rewritten in place on a terminal (the state of a live session)."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._on = bool(getattr(stream, "isatty", None) and stream.isatty())
        self._width = 0

    def show(self, text: str) -> None:
        if not self._on:
            return
        self._width = max(self._width, len(text))
        self._stream.write("\r" + text.ljust(self._width))
        self._stream.flush()

    def close(self) -> None:
        if self._on and self._width:
            self._stream.write("\r" + " " * self._width + "\r")
            self._stream.flush()
