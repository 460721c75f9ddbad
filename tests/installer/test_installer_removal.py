"""The two block-removal functions: their counting rules, their documentation strings and
failures that reach the caller."""

import os
import traceback

import pytest

from installer_support import LUCKY_NUMBER_ANCHOR

HTML_DOC = (
    "\n    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n    "
)
JS_DOC = (
    "\n    Removes all blocks of code in a file starting with any marker in start_markers until "
    "the next closing brace.\n    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n    "
)


def test_documentation_strings(installer):
    assert installer.delete_blocks_from_html_file.__doc__ == HTML_DOC
    assert installer.delete_blocks_from_js_file.__doc__ == JS_DOC


def lines_of(text):
    return [line + "\n" for line in text.split("|")]


@pytest.mark.parametrize(
    "function, before, markers, after",
    [
        # A marker line without "<div" is a block of one line.
        ("html", "<select>|<option>Orvanta</option>|</select>", ["Orvanta"], "<select>|</select>"),
        # So is one that opens and closes its element.
        ("html", "a|<div id=m>x</div>|b", ["id=m"], "a|b"),
        # A block runs to the line where its openers no longer outnumber the closers.
        ("html", "a|<div id=m>|<div>|</div>|</div>|b", ["id=m"], "a|b"),
        # "<div" also counts tags whose name begins with div; closers inside text count too.
        ("html", "<div id=m>|<divider>|</div>|x|</div>|b", ["id=m"], "b"),
        ("html", "<div id=m>|<p>'</div>'</p>|b", ["id=m"], "b"),
        # A block that never balances runs to the end of the file.
        ("html", "a|<div id=m>|<div>|</div>|b|c", ["id=m"], "a"),
        # A marker inside a block restarts the count at its line.
        (
            "html",
            "<div id=m>|<div>|<div id=m2>|</div>|inner|</div>|</div>",
            ["id=m"],
            "inner|</div>|</div>",
        ),
        # Markers are tried in their order; any one starts a block.
        ("html", "a|<div q>|</div>|<div r>|</div>|b", ("r", "q"), "a|b"),
        # No markers: every line is kept. A str is a collection of one-character markers.
        ("html", "a|<div>|b", [], "a|<div>|b"),
        ("html", "a|zq|b", "qx", "a|b"),
        # Script: a function to the line whose brace balances it; a template placeholder's pair
        # of braces changes nothing; a marker in two places removes both.
        (
            "js",
            "keep();|function m() {|  x = `${n}`;|  if (a) {|  }|}|m();|other();",
            ["m("],
            "keep();|other();",
        ),
        ("js", "a|x = {b: {c: 1}};|d", ["x ="], "a|d"),
        ("js", "a|f({|  g: 1,|});|z", ["f("], "a|z"),
    ],
)
def test_removes_the_marked_blocks(installer, tmp_path, function, before, markers, after):
    path = tmp_path / "page.txt"
    path.write_text("".join(lines_of(before)))
    delete = getattr(installer, f"delete_blocks_from_{function}_file")
    assert delete(str(path), markers) is None
    assert path.read_text() == ("".join(lines_of(after)) if after else "")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.txt"]


def test_file_is_rewritten_even_when_nothing_is_dropped(installer, tmp_path):
    path = tmp_path / "page.js"
    path.write_bytes(b"a {\r\n}\r\n")
    os.utime(path, ns=(10**18, 10**18))
    installer.delete_blocks_from_js_file(path, ["absent"])
    assert path.read_bytes() == "a {\n}\n".replace("\n", os.linesep).encode()
    assert path.stat().st_mtime_ns != 10**18


@pytest.mark.parametrize("group, removed", [(1, 8), (2, 8), (3, 7)])
def test_removing_a_group_from_a_patched_page(installer, patched_frontend, group, removed):
    path = patched_frontend / "index.html"
    before = path.read_text().splitlines(keepends=True)
    start = next(
        i for i, line in enumerate(before) if f'id="ORV-prog-container-group-{group}"' in line
    )
    installer.delete_blocks_from_html_file(str(path), [f"ORV-prog-container-group-{group}"])
    after = path.read_text().splitlines(keepends=True)
    if group == 3:
        # The block ends at the host's repeated line, which closes the third group.
        lucky = next(i for i, line in enumerate(before) if LUCKY_NUMBER_ANCHOR in line)
        assert before[start + removed] == before[lucky + 1]
        removed += 1
    assert after == before[:start] + before[start + removed :]
    assert before[start + removed - 1].strip() == "</div>"


def test_script_block_removal_on_a_patched_page(installer, patched_frontend):
    path = patched_frontend / "scripts.js"
    before = path.read_text().splitlines(keepends=True)
    installer.delete_blocks_from_js_file(str(path), ["toggleOrvantaOptions"])
    # The whole function, up to the brace that balances its first line, and the call line.
    start = before.index("function toggleOrvantaOptions() {\n")
    end = before.index("}\n", start)
    call = before.index("toggleOrvantaOptions();\n")
    expected = [line for i, line in enumerate(before) if i != call and not start <= i <= end]
    assert path.read_text().splitlines(keepends=True) == expected


@pytest.mark.parametrize("function", ["html", "js"])
def test_failures_reach_the_caller(installer, tmp_path, function):
    delete = getattr(installer, f"delete_blocks_from_{function}_file")
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as caught:
        delete(str(missing), ["x"])
    assert not missing.exists()
    names = [frame.name for frame in traceback.extract_tb(caught.value.__traceback__)]
    assert names[-1] == f"Add_strategy_Orvanta.delete_blocks_from_{function}_file"

    path = tmp_path / "page.txt"
    path.write_text("no marker here\n<div x>\n")
    os.utime(path, ns=(10**18, 10**18))
    with pytest.raises(TypeError, match="requires string as left operand, not int"):
        delete(str(path), ["absent", 7])
    assert path.read_text() == "no marker here\n<div x>\n"
    assert path.stat().st_mtime_ns == 10**18
