"""The five text edits against the plain line model (line_model.py), on generated files: CR LF
and LF line ends, anchors and markers anywhere, unbalanced blocks, non-ASCII text."""

from __future__ import annotations

import contextlib
import io

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import line_model

EDITS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# Pieces of lines: the anchors and markers the tests look for, the counted tokens, and text
# outside ASCII that the platform's default encoding (cp1252 on Windows) can hold.
WORDS = [
    "anchor",
    "an",
    "chor",
    "m1",
    "m2",
    "<div",
    "<div class='x'>",
    "</div>",
    "<divider>",
    "{",
    "}",
    "${v}",
    " ",
    "x",
    "é",
    "ü",
    "ß",
    "€",
    "½",
    "\t",
]
ANCHORS = ["anchor", "an", "", "</div>", "é", "absent"]
MARKERS = ["m1", "m2", "<div", "{", "é", "absent"]


@st.composite
def files(draw):
    """The bytes of a text file: lines of the words above, each ended by LF, CR LF or a lone
    CR, the last one maybe by nothing."""
    count = draw(st.integers(0, 8))
    parts = []
    for i in range(count):
        parts.append("".join(draw(st.lists(st.sampled_from(WORDS), max_size=5))))
        last = i == count - 1
        parts.append(draw(st.sampled_from(["\n", "\r\n", "\r"] + ([""] if last else []))))
    return "".join(parts).encode(line_model.DEFAULT_ENCODING)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("properties")


def helpers_left(folder):
    """Temporary files or backups of a rewrite still in the folder."""
    return [p.name for p in folder.iterdir() if p.name.startswith(".")]


def run(edit, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert edit(*args) is None
    return out.getvalue()


@pytest.mark.parametrize(
    "name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
)
@EDITS
@given(
    data=files(),
    anchor=st.sampled_from(ANCHORS),
    code=st.sampled_from(["\nX\n", "X\n", "X", "", "\n<div é>{\n"]),
)
def test_insertion_follows_the_line_model(installer, folder, name, data, anchor, code):
    path = folder / "page.html"
    path.write_bytes(data)
    printed = run(getattr(installer, name), str(path), code, anchor)
    expected = line_model.MODELS[name](line_model.read_as_text(data), code, anchor)
    if expected is None:
        assert printed == f"Target line '{anchor}' not found in file. Code not added.\n"
        assert path.read_bytes() == data
    else:
        assert printed == ""
        assert path.read_bytes() == line_model.written(expected)
    assert helpers_left(folder) == []


@pytest.mark.parametrize("name", ["delete_blocks_from_html_file", "delete_blocks_from_js_file"])
@EDITS
@given(data=files(), markers=st.lists(st.sampled_from(MARKERS), max_size=3), as_tuple=st.booleans())
def test_block_removal_follows_the_line_model(installer, folder, name, data, markers, as_tuple):
    path = folder / "page.js"
    path.write_bytes(data)
    given_markers = tuple(markers) if as_tuple else markers
    assert run(getattr(installer, name), str(path), given_markers) == ""
    expected = line_model.MODELS[name](line_model.read_as_text(data), markers)
    assert path.read_bytes() == line_model.written(expected)
    assert helpers_left(folder) == []
