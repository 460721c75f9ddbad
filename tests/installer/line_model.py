"""A plain Python model of the five text edits, on the text as a text file reads it, and the
bytes the platform writes for a text."""

from __future__ import annotations

import functools
import os

# The encoding `open` uses when given none (the locale's: UTF-8 here, cp1252 on Windows).
with open(os.devnull, "w") as _probe:
    DEFAULT_ENCODING = _probe.encoding


def read_as_text(data: bytes) -> str:
    """What mode "r" gives for the bytes: default encoding, every line end as "\\n"."""
    return data.decode(DEFAULT_ENCODING).replace("\r\n", "\n").replace("\r", "\n")


def written(text: str) -> bytes:
    """The bytes mode "w" writes for `text`: every "\\n" as the platform's line separator."""
    return text.replace("\n", os.linesep).encode(DEFAULT_ENCODING)


def insert(variant: int, text: str, code: str, anchor: str) -> str | None:
    """The new text after inserting `code` after the first line that holds `anchor` (variant 1:
    right after it, the anchor line losing its line break), after the one line that follows it
    (variant 2) or after the three that follow it (variant 3; those there are, when fewer do);
    None when no line holds it. The lines copied before `code` stand again after it."""
    lines = text.splitlines(keepends=True)
    at = next((i for i, line in enumerate(lines) if anchor in line), None)
    if at is None:
        return None
    if variant == 1:
        return "".join(lines[:at]) + lines[at].rstrip("\n") + code + "".join(lines[at + 1 :])
    copied = lines[at + 1 : at + 1 + {2: 1, 3: 3}[variant]]
    return "".join(lines[: at + 1] + copied + [code] + lines[at + 1 :])


def remove_blocks(text: str, markers, opener: str, closer: str) -> str:
    """The text without the blocks: from a line holding a marker (which restarts the count, also
    inside a block) to the line where the openers counted since no longer outnumber the
    closers."""
    kept, in_block, count = [], False, 0
    for line in text.splitlines(keepends=True):
        if any(marker in line for marker in markers):
            in_block, count = True, 0
        if in_block:
            count += line.count(opener) - line.count(closer)
            if count <= 0:
                in_block = False
        else:
            kept.append(line)
    return "".join(kept)


def remove_html_blocks(text: str, markers) -> str:
    return remove_blocks(text, markers, "<div", "</div>")


def remove_js_blocks(text: str, markers) -> str:
    return remove_blocks(text, markers, "{", "}")


# The model of each edit, called with the text and the edit's arguments after the path.
MODELS = {
    "add_code_after_line": functools.partial(insert, 1),
    "add_code_after_two_lines": functools.partial(insert, 2),
    "add_code_after_three_lines": functools.partial(insert, 3),
    "delete_blocks_from_html_file": remove_html_blocks,
    "delete_blocks_from_js_file": remove_js_blocks,
}
