"""Drift detection for the reference-count and memory tests.

`assert_steady(call, watched, calls=n)` runs `call` in rounds of n calls and checks that
nothing it leaves behind piles up: the reference counts of the `watched` objects (the arguments
the test passes) come back exactly, the interpreter's count of allocated memory blocks and, on
a debug interpreter, its total reference count stay within a small slack, and so does the
process's resident memory where the platform reports it (Linux, without the address
sanitizer). A leak of one object or one reference per call over the measured calls is far
above every slack.
"""

from __future__ import annotations

import gc
import os
import sys
from dataclasses import dataclass

MEASURED_ROUNDS = 3
BLOCK_SLACK = 100  # allocated blocks: caches and free lists settle within this
REFTOTAL_SLACK = 100  # total references on a debug interpreter
RSS_SLACK = 2 << 20  # bytes of resident memory: the allocator keeps and returns whole pages


def _why_no_resident_memory() -> str | None:
    if not sys.platform.startswith("linux"):
        return "the resident memory is read from /proc/self/statm, which only Linux has"
    with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
        if "libasan" in maps.read():
            return (
                "the address sanitizer keeps freed memory in quarantine: resident memory "
                "grows without a leak"
            )
    return None


RSS_REASON = _why_no_resident_memory()


def resident_bytes() -> int | None:
    """The process's resident memory now, or None where it tells nothing (RSS_REASON)."""
    if RSS_REASON is not None:
        return None
    with open("/proc/self/statm", "rb") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@dataclass
class Footprint:
    refcounts: list[int]
    blocks: int
    total_refs: int | None
    rss: int | None


def footprint(watched) -> Footprint:
    gc.collect()
    total = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    return Footprint(
        [sys.getrefcount(o) for o in watched], sys.getallocatedblocks(), total, resident_bytes()
    )


def _growth(before: Footprint, after: Footprint, calls: int) -> list[str]:
    """What grew past its slack from `before` to `after`."""
    grown = []
    if after.blocks - before.blocks > BLOCK_SLACK:
        grown.append(f"{after.blocks - before.blocks} more memory blocks after {calls} calls")
    if before.total_refs is not None and abs(after.total_refs - before.total_refs) > REFTOTAL_SLACK:
        grown.append(
            f"total references drifted by {after.total_refs - before.total_refs} in {calls} calls"
        )
    if before.rss is not None and after.rss - before.rss > RSS_SLACK:
        grown.append(f"resident memory grew by {after.rss - before.rss} bytes in {calls} calls")
    return grown


def assert_steady(call, watched=(), *, calls: int) -> None:
    """Calls `call()` in rounds of `calls` calls: one round to warm up (free lists and caches
    fill), then up to MEASURED_ROUNDS rounds, until one leaves the footprint within its slack.
    A leak grows the footprint in every round; the arguments' reference counts must come back
    exactly after every round."""
    for _ in range(calls):
        call()
    before = footprint(watched)
    for _ in range(MEASURED_ROUNDS):
        for _ in range(calls):
            call()
        after = footprint(watched)
        assert after.refcounts == before.refcounts, (
            f"references to the arguments piled up: {before.refcounts} -> {after.refcounts}"
        )
        grown = _growth(before, after, calls)
        if not grown:
            return
        before = after
    raise AssertionError("; ".join(grown) + f" (in each of {MEASURED_ROUNDS} rounds)")


def raising(exception_type, function, *args, **kwargs):
    """A call of `function` that must raise `exception_type` (the failure path under test)."""

    def call():
        try:
            function(*args, **kwargs)
        except exception_type:
            return
        raise AssertionError(f"{function.__name__} did not raise {exception_type.__name__}")

    return call


class Sink:
    """A standard output that keeps nothing, for calls that print."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass
