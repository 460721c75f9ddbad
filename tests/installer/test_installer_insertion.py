"""The three insertion functions: where the text goes, what is printed, and that a failure
never leaves the file half-written."""

import inspect
import os
import traceback

import pytest

from platform_text import as_written, encoded, undecodable

FUNCTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
FOUR = "a\nmy anchor\nb\nc\n"
FIVE = "a\nmy anchor\nb\nc\nd\n"


def write(path, text):
    path.write_bytes(encoded(text))
    return path


def snapshot(path):
    """The file's bytes and modification time, set to a known past value first."""
    os.utime(path, ns=(1_000_000_000_000_000_000, 1_000_000_000_000_000_000))
    return path.read_bytes(), path.stat().st_mtime_ns


def leftovers(folder, *keep):
    return sorted(p.name for p in folder.iterdir() if p.name not in keep)


@pytest.mark.parametrize(
    "function, before, code, anchor, after",
    [
        # The examples of the three variants.
        ("add_code_after_line", FOUR, "\nX\n", "anchor", "a\nmy anchor\nX\nb\nc\n"),
        ("add_code_after_two_lines", FOUR, "X\n", "anchor", "a\nmy anchor\nb\nX\nb\nc\n"),
        (
            "add_code_after_three_lines",
            FIVE,
            "X\n",
            "anchor",
            "a\nmy anchor\nb\nc\nd\nX\nb\nc\nd\n",
        ),
        # Only the first anchor line counts; an empty anchor is the first line.
        ("add_code_after_line", "anchor 1\nanchor 2\n", "+", "anchor", "anchor 1+anchor 2\n"),
        (
            "add_code_after_two_lines",
            "x\nanchor\ny\nanchor\nz\n",
            "+\n",
            "anchor",
            "x\nanchor\ny\n+\ny\nanchor\nz\n",
        ),
        ("add_code_after_line", "first\nsecond\n", "!", "", "first!second\n"),
        # The anchor as the last line.
        ("add_code_after_line", "a\nend", "X", "end", "a\nendX"),
        ("add_code_after_two_lines", "a\nend\n", "X\n", "end", "a\nend\nX\n"),
        ("add_code_after_three_lines", "a\nend\n", "X\n", "end", "a\nend\nX\n"),
        # One or two lines after the anchor: the three-line variant copies those there are.
        ("add_code_after_three_lines", FOUR, "X\n", "anchor", "a\nmy anchor\nb\nc\nX\nb\nc\n"),
        ("add_code_after_three_lines", "my anchor\nb\n", "X\n", "anchor", "my anchor\nb\nX\nb\n"),
        # Text is written as passed: no line break added, other lines kept as read.
        ("add_code_after_two_lines", "é anchor\nü\n", "ß", "anchor", "é anchor\nü\nßü\n"),
    ],
)
def test_inserts_after_the_first_anchor_line(
    installer, tmp_path, capsys, function, before, code, anchor, after
):
    path = write(tmp_path / "page.txt", before)
    assert getattr(installer, function)(str(path), code, anchor) is None
    assert path.read_bytes() == as_written(after)
    assert capsys.readouterr().out == ""
    assert leftovers(tmp_path, "page.txt") == []


@pytest.mark.parametrize("function", FUNCTIONS)
def test_cr_lf_and_lone_cr_come_back_as_line_feeds(installer, tmp_path, function):
    path = tmp_path / "page.txt"
    path.write_bytes(b"a\r\nmy anchor\r\nb\rc\r\nd\r\n")
    getattr(installer, function)(path, "X\n", "anchor")
    expected = {
        "add_code_after_line": b"a\nmy anchorX\nb\nc\nd\n",
        "add_code_after_two_lines": b"a\nmy anchor\nb\nX\nb\nc\nd\n",
        "add_code_after_three_lines": b"a\nmy anchor\nb\nc\nd\nX\nb\nc\nd\n",
    }[function]
    assert path.read_bytes() == expected.replace(b"\n", os.linesep.encode())


@pytest.mark.parametrize("function", FUNCTIONS)
def test_missing_anchor_prints_and_leaves_the_file_untouched(installer, tmp_path, capsys, function):
    path = write(tmp_path / "page.txt", FOUR)
    before = snapshot(path)
    assert getattr(installer, function)(str(path), "X\n", "absent ") is None
    assert capsys.readouterr().out == "Target line 'absent ' not found in file. Code not added.\n"
    assert (path.read_bytes(), path.stat().st_mtime_ns) == before


def read_text(path):
    with open(path) as file:
        return file.read()


def interpreter_error(action):
    try:
        action()
    except Exception as exc:  # any: the text the interpreter gives
        return str(exc)
    raise AssertionError("expected an error")


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("case", ["missing file", "anchor not a str", "undecodable file"])
def test_errors_are_printed_and_the_file_stays_as_it_was(
    installer, tmp_path, capsys, function, case
):
    path = tmp_path / "page.txt"
    anchor = "anchor"
    if case == "missing file":

        def open_it():
            with open(path):
                pass

        expected = interpreter_error(open_it)
    elif case == "anchor not a str":
        write(path, FOUR)
        anchor = 5
        expected = interpreter_error(lambda: 5 in "a\n")
    else:
        path.write_bytes(undecodable(b"my anchor ", b"\n"))
        expected = interpreter_error(lambda: read_text(path))
    before = snapshot(path) if path.exists() else None

    assert getattr(installer, function)(str(path), "X\n", anchor) is None
    assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    if before is None:
        assert not path.exists()
    else:
        assert (path.read_bytes(), path.stat().st_mtime_ns) == before
    assert leftovers(tmp_path, "page.txt") == []


@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_piece_that_cannot_be_written_leaves_the_old_content(
    installer, tmp_path, capsys, function
):
    path = write(tmp_path / "page.txt", FIVE)
    assert getattr(installer, function)(str(path), 42, "anchor") is None
    assert capsys.readouterr().out == "An error occurred: write() argument must be str, not int\n"
    assert path.read_bytes() == FIVE.encode()
    assert leftovers(tmp_path, "page.txt") == []


def test_a_file_that_cannot_be_opened_for_writing_keeps_its_content(
    installer, tmp_path, capsys, monkeypatch
):
    path = write(tmp_path / "page.txt", FOUR)
    before = snapshot(path)
    real_open = open

    def read_only(file, mode="r", *args, **kwargs):
        if mode != "r":
            raise PermissionError(13, "Permission denied", str(file))
        return real_open(file, mode, *args, **kwargs)

    # Replacing the file would succeed in a writable folder; the refusal must still hold.
    monkeypatch.setattr(installer, "open", read_only, raising=False)
    installer.add_code_after_line(str(path), "\nX\n", "anchor")
    assert (
        capsys.readouterr().out
        == f"An error occurred: [Errno 13] Permission denied: {str(path)!r}\n"
    )
    assert (path.read_bytes(), path.stat().st_mtime_ns) == before
    assert leftovers(tmp_path, "page.txt") == []


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits and symbolic links")
def test_rewrite_keeps_permission_bits_and_symbolic_links(installer, tmp_path):
    real = write(tmp_path / "real.txt", FOUR)
    real.chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(real.name)
    installer.add_code_after_line(str(link), "\nX\n", "anchor")
    assert link.is_symlink()
    assert real.read_bytes() == b"a\nmy anchor\nX\nb\nc\n"
    assert real.stat().st_mode & 0o7777 == 0o640


def test_calling_twice_inserts_twice(installer, tmp_path):
    path = write(tmp_path / "page.txt", FOUR)
    installer.add_code_after_two_lines(path, "X\n", "anchor")
    installer.add_code_after_two_lines(path, "X\n", "anchor")
    assert path.read_text() == "a\nmy anchor\nb\nX\nb\nX\nb\nc\n"


def test_only_exception_kinds_are_caught(installer, tmp_path, monkeypatch, capsys):
    path = write(tmp_path / "page.txt", FOUR)

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    # `open` is looked up like a name in a function body: module globals, then built-ins.
    monkeypatch.setattr(installer, "open", interrupted, raising=False)
    with pytest.raises(KeyboardInterrupt) as caught:
        installer.add_code_after_three_lines(str(path), "X\n", "anchor")
    assert capsys.readouterr().out == ""
    names = [frame.name for frame in traceback.extract_tb(caught.value.__traceback__)]
    assert "Add_strategy_Orvanta.add_code_after_three_lines" in names


@pytest.mark.parametrize(
    "function, params",
    [(name, ["file_path", "code_to_add", "target_line"]) for name in FUNCTIONS]
    + [
        (name, ["file_path", "start_markers"])
        for name in ("delete_blocks_from_html_file", "delete_blocks_from_js_file")
    ],
)
def test_plain_module_functions_with_required_arguments(
    installer, tmp_path, capsys, function, params
):
    fn = getattr(installer, function)
    assert fn.__name__ == function
    assert fn.__module__ == "Add_strategy_Orvanta"
    assert list(inspect.signature(fn).parameters) == params
    with pytest.raises(TypeError, match=rf"{function}\(\) missing 1 required positional"):
        fn(*["x"] * (len(params) - 1))
    with pytest.raises(TypeError, match=r"takes .* positional arguments but"):
        fn(*["x"] * (len(params) + 1))
    with pytest.raises(TypeError, match="multiple values for argument 'file_path'"):
        fn("x", *["x"] * (len(params) - 1), file_path="y")
    with pytest.raises(TypeError, match="unexpected keyword argument 'path'"):
        fn(*["x"] * len(params), path="y")

    # Keywords in any order, after positional arguments.
    path = write(tmp_path / "page.txt", FOUR)
    kwargs = dict(
        zip(params[1:], ["\nX\n", "anchor"] if len(params) == 3 else [["zzz"]], strict=True)
    )
    fn(str(path), **dict(reversed(kwargs.items())))
    assert capsys.readouterr().out == ""
