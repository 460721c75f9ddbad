"""How the five edits put the new content in place: the file stays the same file (owner, group,
links, bits), edits succeed wherever a plain truncating write would, and a failure at any step
of a rewrite leaves the old content whole."""

from __future__ import annotations

import contextlib
import errno
import io
import itertools
import os
import pathlib
import re
import shutil
import tempfile

import pytest

import line_model
from installer_support import LUCKY_NUMBER_ANCHOR, OPTION_ANCHOR, RESET_ANCHOR, import_installer

# The system's temporary folder, before any test gives itself a folder of its own.
SYSTEM_TEMP = tempfile.gettempdir()


@pytest.fixture(autouse=True)
def private_tempdir(request, tmp_path_factory, monkeypatch):
    """A rewrite's backup goes to tempfile's folder when the file's own takes none: each test
    has one of its own, so that the tests running at once beside it (in other processes, with
    files of the same names) do not leave their helpers where it looks. A test that names the
    system's folder keeps it."""
    if "system_tempdir" in request.keywords:
        return
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path_factory.mktemp("tempdir")))


FOUR = "a\nmy anchor\nb\nc\n"
# A user that is not root, for files owned by someone else.
OTHER_UID = OTHER_GID = 65534

# The arguments after the path that each edit is given here.
ARGS = {
    "add_code_after_line": ("\nX\n", "anchor"),
    "add_code_after_two_lines": ("X\n", "anchor"),
    "add_code_after_three_lines": ("X\n", "anchor"),
    "delete_blocks_from_html_file": (["b"],),
    "delete_blocks_from_js_file": (["a"],),
}
EDITS = list(ARGS)


def edit(installer, name, path):
    """Runs the edit `name` on `path`; returns what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        getattr(installer, name)(str(path), *ARGS[name])
    return out.getvalue()


def edited(name, text=FOUR):
    """The bytes the edit `name` writes for a file that holds `text`."""
    return line_model.written(line_model.MODELS[name](text, *ARGS[name]))


def helpers_in(folder, name):
    """Helper files (temporary files, backups) of a rewrite of the file `name` in `folder`."""
    pattern = re.compile(
        rf"\.(?:{re.escape(name)}\.)?(?:[0-9a-f]{{16}}-)?[0-9a-f]{{8}}\.(?:tmp|bak|new|stale)"
    )
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if pattern.fullmatch(p.name))


@pytest.mark.parametrize("name", EDITS)
def test_a_file_held_open_by_a_reader_is_edited(installer, tmp_path, name):
    # On Windows the reader's handle makes the rename over the file fail; the edit is still made.
    path = tmp_path / "index.html"
    path.write_bytes(line_model.written(FOUR))
    with open(path) as reader:
        assert edit(installer, name, path) == ""
        reader.read()
    assert path.read_bytes() == edited(name)
    assert helpers_in(tmp_path, path.name) == []


class RefusedReplace:
    """Stands in for `os` in the module namespace: the rename over a file is refused as Windows
    refuses it for a file that another program holds open (a rename to a new name goes)."""

    def __getattr__(self, name):
        return getattr(os, name)

    def replace(self, source, target):
        if os.path.exists(target):
            raise PermissionError(13, "Access is denied", source, 5, target)
        os.replace(source, target)


@pytest.mark.parametrize("name", EDITS)
def test_a_refused_rename_falls_back_to_writing_in_place(installer, tmp_path, monkeypatch, name):
    path = tmp_path / "scripts.js"
    path.write_bytes(line_model.written(FOUR))
    identity = path.stat().st_ino
    monkeypatch.setattr(installer, "os", RefusedReplace())
    assert edit(installer, name, path) == ""
    assert path.read_bytes() == edited(name)
    assert path.stat().st_ino == identity
    assert helpers_in(tmp_path, path.name) == []


def test_a_file_with_a_second_hard_link_stays_one_file(installer, tmp_path):
    path = tmp_path / "index.html"
    path.write_bytes(line_model.written(FOUR))
    other = tmp_path / "other-name.html"
    os.link(path, other)
    edit(installer, "add_code_after_two_lines", path)
    assert os.path.samefile(path, other)
    assert path.stat().st_nlink == 2
    assert other.read_bytes() == edited("add_code_after_two_lines")
    assert helpers_in(tmp_path, path.name) == []


@pytest.mark.skipif(
    os.name == "nt" or os.geteuid() != 0,
    reason="giving a file another owner needs root (os.chown); Windows files have no POSIX owner",
)
@pytest.mark.parametrize("name", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_a_file_of_another_user_keeps_its_owner(installer, tmp_path, name):
    path = tmp_path / "scripts.js"
    path.write_bytes(line_model.written(FOUR))
    os.chown(path, OTHER_UID, OTHER_GID)
    path.chmod(0o604)
    assert edit(installer, name, path) == ""
    stat = path.stat()
    assert (stat.st_uid, stat.st_gid, stat.st_mode & 0o7777) == (OTHER_UID, OTHER_GID, 0o604)
    assert path.read_bytes() == edited(name)
    assert helpers_in(tmp_path, path.name) == []


@pytest.mark.skipif(
    os.name == "nt",
    reason="a folder cannot be closed to new files on Windows with chmod (it "
    "sets only the read-only attribute, which folders ignore)",
)
@pytest.mark.system_tempdir
def test_a_writable_file_in_a_folder_that_takes_no_new_file():
    # The folder must be one the other user can reach: the system's temporary folder is.
    top = pathlib.Path(tempfile.mkdtemp())
    try:
        folder = top / "frontend"
        folder.mkdir()
        # A name of its own: its backup goes to the system's temporary folder, shared by all.
        path = folder / f"index-{os.urandom(4).hex()}.html"
        path.write_bytes(line_model.written(FOUR))
        empty = top / "empty"
        empty.mkdir()
        top.chmod(0o755)
        if os.geteuid() == 0:
            # Root writes anywhere: the edit runs as another user who owns the file, not the folder.
            os.chown(path, OTHER_UID, OTHER_GID)
            # What the edit imports is read now, while root may still read the interpreter's
            # own files.
            become = (
                f"import stat, tempfile\ntempfile.gettempdir()\n"
                f"os.setgid({OTHER_GID})\nos.setuid({OTHER_UID})\n"
            )
        else:
            folder.chmod(0o555)
            become = ""
        owner = path.stat().st_uid
        run = import_installer(
            empty,
            then=(
                "import os\n"
                + become
                + f"assert not os.access(os.path.dirname({str(path)!r}), os.W_OK)\n"
                + "print('edit:')\n"
                + f"Add_strategy_Orvanta.add_code_after_line({str(path)!r}, '\\nX\\n', 'anchor')\n"
            ),
        )
        assert run.returncode == 0, run.stderr
        assert run.stdout.split("edit:\n")[1] == ""
        assert path.read_bytes() == edited("add_code_after_line")
        assert (path.stat().st_uid, [p.name for p in folder.iterdir()]) == (owner, [path.name])
        assert helpers_in(tempfile.gettempdir(), path.name) == []
    finally:
        (top / "frontend").chmod(0o755)
        shutil.rmtree(top)


def test_a_name_at_the_folders_limit(installer, tmp_path):
    # The longest name the folder takes (255 bytes on most file systems; fewer where the whole
    # path is limited), so that no helper named after it fits.
    for length in range(255, 5, -1):
        path = tmp_path / ("n" * (length - 5) + ".html")
        try:
            path.write_bytes(line_model.written(FOUR))
            break
        except OSError:
            continue
    with pytest.raises(OSError):
        (tmp_path / ("n" + path.name)).write_bytes(b"")
    assert edit(installer, "add_code_after_three_lines", path) == ""
    assert path.read_bytes() == edited("add_code_after_three_lines")
    assert [p.name for p in tmp_path.iterdir()] == [path.name]
    assert helpers_in(tempfile.gettempdir(), path.name) == []


class UnresolvedPaths:
    """Stands in for `os` in the module namespace: the real path of a file cannot be had (as
    under wine for a path longer than 260 characters)."""

    class path:  # stands in for the module os.path
        def __getattr__(self, name):
            return getattr(os.path, name)

        @staticmethod
        def realpath(path):
            raise OSError(22, "More data available")

    path = path()

    def __getattr__(self, name):
        return getattr(os, name)


def test_a_file_whose_real_path_cannot_be_had_is_written_in_place(installer, tmp_path, monkeypatch):
    path = tmp_path / "scripts.js"
    path.write_bytes(line_model.written(FOUR))
    identity = path.stat().st_ino
    monkeypatch.setattr(installer, "os", UnresolvedPaths())
    assert edit(installer, "delete_blocks_from_js_file", path) == ""
    assert path.read_bytes() == edited("delete_blocks_from_js_file")
    assert path.stat().st_ino == identity
    assert helpers_in(tmp_path, path.name) == []


def full_disk_open(full_modes):
    """Stands in for `open` in the module namespace: files opened in `full_modes` take no
    content (the disk is full); the others are written as usual."""
    real_open = open

    class Full:
        def __init__(self, file):
            self._file = file

        def __getattr__(self, name):
            return getattr(self._file, name)

        def write(self, text):
            raise OSError(errno.ENOSPC, "No space left on device")

        writelines = write

    def faulty_open(file, mode="r", *args, **kwargs):
        opened = real_open(file, mode, *args, **kwargs)
        return Full(opened) if mode in full_modes else opened

    return faulty_open


@pytest.mark.parametrize(
    "full_modes, done",
    [
        ({"x"}, True),  # no room for a second copy: written over the old one, its backup
        # beside it (without the copy of the new content, which does not fit)
        ({"x", "xb"}, False),  # no room for a backup either: refused before the file is cut
        ({"x", "xb", "w"}, False),  # no room at all: the old content goes back
    ],
)
@pytest.mark.parametrize("name", ["add_code_after_line", "delete_blocks_from_html_file"])
def test_a_full_disk(installer, tmp_path, monkeypatch, name, full_modes, done):
    path = tmp_path / "index.html"
    path.write_bytes(line_model.written(FOUR))
    monkeypatch.setattr(installer, "open", full_disk_open(full_modes), raising=False)
    if done:
        assert edit(installer, name, path) == ""
        assert path.read_bytes() == edited(name)
    elif name.startswith("add_code"):
        assert edit(installer, name, path) == (
            f"An error occurred: [Errno {errno.ENOSPC}] No space left on device\n"
        )
        assert path.read_bytes() == line_model.written(FOUR)
    else:
        with pytest.raises(OSError, match="No space left on device"):
            edit(installer, name, path)
        assert path.read_bytes() == line_model.written(FOUR)
    assert helpers_in(tmp_path, path.name) == []
    assert helpers_in(tempfile.gettempdir(), path.name) == []


class UnsyncedFileSystem:
    """Stands in for `os` in the module namespace: fsync fails as on a file system that cannot
    sync, with `code`."""

    def __init__(self, code):
        self.code = code

    def __getattr__(self, name):
        return getattr(os, name)

    def fsync(self, fd):
        raise OSError(self.code, os.strerror(self.code))


@pytest.mark.parametrize("code, done", [(errno.EINVAL, True), (errno.EIO, False)])
@pytest.mark.parametrize("second_link", [False, True])
def test_a_file_system_that_cannot_sync(installer, tmp_path, monkeypatch, code, done, second_link):
    # EINVAL: the file system does not sync, the data is written all the same; EIO: it failed.
    path = tmp_path / "index.html"
    path.write_bytes(line_model.written(FOUR))
    if second_link:
        os.link(path, tmp_path / "other.html")
    monkeypatch.setattr(installer, "os", UnsyncedFileSystem(code))
    printed = edit(installer, "add_code_after_line", path)
    if done:
        assert printed == ""
        assert path.read_bytes() == edited("add_code_after_line")
    else:
        assert printed == f"An error occurred: [Errno {code}] {os.strerror(code)}\n"
        assert path.read_bytes() == line_model.written(FOUR)
    assert helpers_in(tmp_path, path.name) == []


# Failure injection -------------------------------------------------------------------------


class Faults:
    """Counts the steps of an edit that go through the module's `open` and `os` (opening,
    reading, writing, flushing and closing files; stat, chmod, fsync, rename, the random part
    of a helper's name) and makes chosen ones fail with an OSError: the `fail_at`-th steps
    (from 1), counted after the first step labelled `after` (which fails too) when given.
    Removing a helper is not counted: once the file is whole, a failure there can only leave
    the helper behind. `refuse_replace` refuses every rename over a file, as Windows does for a
    held file.
    """

    OS_STEPS = ("stat", "chmod", "fsync", "replace", "urandom")
    FILE_STEPS = ("read", "readlines", "write", "writelines", "flush", "close")

    def __init__(self, fail_at=(), after=None, refuse_replace=False):
        self.fail_at, self.after, self.refuse_replace = set(fail_at), after, refuse_replace
        self.steps, self.failed = [], []
        self._counted_from = None if after else 0

    def step(self, label):
        self.steps.append(label)
        if self._counted_from is None:
            if label == self.after:
                self._counted_from = len(self.steps)
                self._fail(label)
            return
        if len(self.steps) - self._counted_from in self.fail_at:
            self._fail(label)

    def _fail(self, label):
        self.failed.append(label)
        raise OSError(errno.EIO, f"injected failure of {label}")

    def install(self, monkeypatch, installer):
        faults, real_open = self, open

        class File:
            def __init__(self, file, mode):
                self._file, self._mode = file, mode

            def __getattr__(self, attr):
                value = getattr(self._file, attr)
                if attr not in Faults.FILE_STEPS:
                    return value

                def call(*args, **kwargs):
                    try:
                        faults.step(f"{attr} ({self._mode})")
                    except OSError:
                        if attr == "close":  # a failing close still lets the descriptor go
                            value()
                        raise
                    return value(*args, **kwargs)

                return call

        def faulty_open(file, mode="r", *args, **kwargs):
            faults.step(f"open ({mode})")
            return File(real_open(file, mode, *args, **kwargs), mode)

        class Os:
            def __getattr__(self, attr):
                value = getattr(os, attr)
                if attr not in Faults.OS_STEPS:
                    return value

                def call(*args, **kwargs):
                    faults.step(attr)
                    if attr == "replace" and faults.refuse_replace and os.path.exists(args[1]):
                        raise PermissionError(13, "Access is denied", args[0], 5, args[1])
                    return value(*args, **kwargs)

                return call

        monkeypatch.setattr(installer, "open", faulty_open, raising=False)
        monkeypatch.setattr(installer, "os", Os())


# Each edit on a copy of the sample front end: the file, and the arguments after the path.
FRONTEND_EDITS = {
    "add_code_after_line": ("index.html", lambda m: (m.code1, OPTION_ANCHOR)),
    "add_code_after_two_lines": ("index.html", lambda m: (m.code2, LUCKY_NUMBER_ANCHOR)),
    "add_code_after_three_lines": ("scripts.js", lambda m: (m.code4, RESET_ANCHOR)),
    "delete_blocks_from_html_file": ("index.html", lambda m: (["chaseYourLuckyNumber"],)),
    "delete_blocks_from_js_file": ("scripts.js", lambda m: (["toggleSquaresOptions"],)),
}


def attempt(installer, monkeypatch, name, path, faults):
    """Runs the edit with `faults` in place; returns the error it reported (printed by an
    insertion, raised by a removal), or None."""
    args = FRONTEND_EDITS[name][1](installer)
    out = io.StringIO()
    with monkeypatch.context() as patch, contextlib.redirect_stdout(out):
        faults.install(patch, installer)
        try:
            getattr(installer, name)(str(path), *args)
        except OSError as exc:
            assert not name.startswith("add_code"), "an insertion let an error through"
            return exc
    printed = out.getvalue()
    if name.startswith("add_code") and printed:
        assert printed.startswith("An error occurred: ") and printed.endswith("\n"), printed
        return printed[len("An error occurred: ") : -1]
    assert printed == ""
    return None


def front_end_file(frontend, name, second_link):
    path = frontend / FRONTEND_EDITS[name][0]
    if second_link:  # a file with two names is written in place, its old content copied aside
        os.link(path, frontend / f"other-{path.name}")
    return path


# Steps that must have been among the failures in each way of writing.
SCENARIOS = {
    "beside": (
        False,
        False,
        {"open (x)", "chmod", "writelines (x)", "flush (x)", "fsync", "close (x)", "replace"},
    ),
    "in place, two links": (
        True,
        False,
        {
            "open (rb)",
            "open (xb)",
            "write (xb)",
            "flush (xb)",
            "open (w)",
            "writelines (w)",
            "flush (w)",
            "close (w)",
        },
    ),
    "in place, rename refused": (
        False,
        True,
        {"replace", "open (xb)", "write (xb)", "writelines (w)", "flush (w)"},
    ),
}


@pytest.mark.parametrize("scenario", SCENARIOS)
@pytest.mark.parametrize("name", FRONTEND_EDITS)
def test_a_failure_at_any_step_leaves_the_old_or_the_new_content_whole(
    installer, frontend, monkeypatch, name, scenario
):
    second_link, refuse_replace, required = SCENARIOS[scenario]
    path = front_end_file(frontend, name, second_link)
    old = path.read_bytes()
    args = FRONTEND_EDITS[name][1](installer)
    new = line_model.written(line_model.MODELS[name](line_model.read_as_text(old), *args))
    assert new != old
    failed = []
    for n in itertools.count(1):
        with open(path, "wb") as file:  # in place: the second link sees it too
            file.write(old)
        faults = Faults([n], refuse_replace=refuse_replace)
        error = attempt(installer, monkeypatch, name, path, faults)
        if not faults.failed:  # every step went through
            assert error is None
            assert path.read_bytes() == new
            break
        failed += faults.failed
        if error is None:  # a refusal of the rename or of a helper: written another way
            assert path.read_bytes() == new, faults.failed
        else:
            assert str(error) == f"[Errno {errno.EIO}] injected failure of {faults.failed[0]}"
            assert path.read_bytes() == old, faults.failed
        assert helpers_in(frontend, path.name) == [], faults.failed
        assert helpers_in(tempfile.gettempdir(), path.name) == [], faults.failed
        if second_link:
            assert (frontend / f"other-{path.name}").read_bytes() == path.read_bytes()
    assert required <= set(failed), sorted(required - set(failed))


@pytest.mark.parametrize("name", FRONTEND_EDITS)
def test_a_failed_restore_keeps_the_backup(installer, frontend, monkeypatch, name):
    # The write in place fails, then each step of putting the old content back in turn.
    path = front_end_file(frontend, name, second_link=True)
    old = path.read_bytes()
    failed_restores = set()
    for k in itertools.count(1):
        with open(path, "wb") as file:
            file.write(old)
        faults = Faults([k], after="writelines (w)")
        error = attempt(installer, monkeypatch, name, path, faults)
        assert str(error) == f"[Errno {errno.EIO}] injected failure of writelines (w)"
        kept = helpers_in(frontend, path.name)
        if len(faults.failed) == 1 or faults.failed[1] == "close (w)":
            # The old content went back (a failing close of the failed write is dropped).
            assert path.read_bytes() == old
            assert kept == []
            if len(faults.failed) == 1:
                break
            continue
        failed_restores.add(faults.failed[1])
        assert len(kept) == 1 and kept[0].endswith(".bak"), kept
        backup = frontend / kept[0]
        assert backup.read_bytes() == old
        if isinstance(error, OSError):  # a removal raises the error itself: the note names it
            assert error.__notes__ == [f"the old content of the file is kept in {str(backup)!r}"]
        backup.unlink()
    assert {"open (wb)", "write (wb)", "flush (wb)", "fsync"} <= failed_restores
