"""Text files as this platform's interpreter reads and writes them, for the expectations of
the tests: `open` without an encoding uses the locale's (the ANSI code page on Windows, UTF-8
on Linux, UTF-8 everywhere in UTF-8 mode), and text mode writes "\\n" as `os.linesep`."""

import locale
import os

DEFAULT_ENCODING = locale.getpreferredencoding(False)


def encoded(text: str) -> bytes:
    """`text` as a file in the default encoding holds it (line ends as given)."""
    return text.encode(DEFAULT_ENCODING)


def as_written(text: str) -> bytes:
    """The bytes that text mode writes for `text`: "\\n" as `os.linesep`, the default encoding."""
    return text.replace("\n", os.linesep).encode(DEFAULT_ENCODING)


def undecodable(before: bytes, after: bytes) -> bytes:
    """`before` + bytes + `after` that the default encoding cannot decode: b"\\xff\\xfe" is no
    UTF-8, but cp1252 reads it as two letters, and leaves b"\\x81" undefined."""
    for bad in (b"\xff\xfe", b"\x81\x8d", b"\x98\x81"):
        content = before + bad + after
        try:
            content.decode(DEFAULT_ENCODING)
        except UnicodeDecodeError:
            return content
    raise AssertionError(f"no undecodable bytes known for {DEFAULT_ENCODING}")
