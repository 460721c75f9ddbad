"""Reference counts and memory of the installer's functions: many calls with good and bad
arguments, the failures they print and the failures they raise, leave nothing behind (see
leakcheck.py). Marked `refcount` for the debug-interpreter leg."""

import contextlib

import pytest

from installer_support import OPTION_ANCHOR
from leakcheck import Sink, assert_steady, raising

pytestmark = pytest.mark.refcount

PAGE = (
    "<select>\n" + OPTION_ANCHOR + "\n<option>last</option>\n</select>\n"
    '<div id="drop">\n<div>x</div>\n</div>\n<p>kept</p>\n'
)
SCRIPT = "keep();\nfunction drop() {\n  if (a) {\n  }\n}\nother();\n"
INSERTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")


def test_many_calls_leave_nothing_behind(installer, tmp_path):
    page, script = tmp_path / "index.html", tmp_path / "scripts.js"
    page.write_text(PAGE)
    script.write_text(SCRIPT)
    page_path, script_path = str(page), str(script)
    missing = str(tmp_path / "missing.html")
    code, anchor, absent = "<option>new</option>\n", OPTION_ANCHOR, "no such line"
    html_markers, js_markers = ['id="drop"'], ["function drop"]
    watched = [page_path, script_path, missing, code, anchor, absent, html_markers, js_markers]

    # (label, call, the file the call changes and that is put back before each call)
    cases = []
    for name in INSERTIONS:
        insert = getattr(installer, name)
        cases += [
            (f"{name}-found", lambda f=insert: f(page_path, code, anchor), page),
            (f"{name}-not-found", lambda f=insert: f(page_path, code, absent), None),
            (f"{name}-missing-file", lambda f=insert: f(missing, code, anchor), None),
            (f"{name}-code-not-str", lambda f=insert: f(page_path, 7, anchor), None),
        ]
    ins = installer
    cases += [
        (
            "insertion-by-keyword",
            lambda: ins.add_code_after_two_lines(
                target_line=anchor, code_to_add=code, file_path=page_path
            ),
            page,
        ),
        (
            "insertion-two-arguments",
            raising(TypeError, ins.add_code_after_line, page_path, code),
            None,
        ),
        ("html-blocks", lambda: ins.delete_blocks_from_html_file(page_path, html_markers), page),
        ("js-blocks", lambda: ins.delete_blocks_from_js_file(script_path, js_markers), script),
        (
            "html-missing-file",
            raising(FileNotFoundError, ins.delete_blocks_from_html_file, missing, html_markers),
            None,
        ),
        (
            "js-markers-not-iterable",
            raising(TypeError, ins.delete_blocks_from_js_file, script_path, 7),
            None,
        ),
        (
            "js-surrogate-keyword",
            raising(
                TypeError, ins.delete_blocks_from_js_file, script_path, **{"\udc80": js_markers}
            ),
            None,
        ),
    ]
    originals = {page: PAGE, script: SCRIPT}
    for label, call, changes in cases:

        def run(call=call, changes=changes):
            if changes is not None:
                changes.write_text(originals[changes])
            with contextlib.redirect_stdout(Sink()):  # the insertions print their failures
                call()

        try:
            assert_steady(run, watched, calls=150)
        except AssertionError as error:
            raise AssertionError(f"{label}: {error}") from error
