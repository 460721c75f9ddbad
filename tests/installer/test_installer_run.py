"""The import of the installer: what it binds, the snippets, and the run that patches the
host's front end (each run in a fresh process)."""

import os
import shutil
import subprocess
import sys

import pytest

from installer_support import (
    FRONTEND_FIXTURE,
    LUCKY_NUMBER_ANCHOR,
    MODULE,
    OPTION_ANCHOR,
    RESET_ANCHOR,
    RESOURCES,
    TOGGLE_ANCHOR,
    import_installer,
    net_effect_html,
    net_effect_js,
)

BOUND_IN_ORDER = [
    "os",
    "sys",
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_html_file",
    "delete_blocks_from_js_file",
    "code1",
    "code2",
    "code3",
    "code4",
    "base_path",
    "file_path_html",
    "file_path_js",
]


def test_names_are_bound_in_their_order(installer):
    names = [name for name in vars(installer) if not name.startswith("__")]
    assert names == BOUND_IN_ORDER
    assert installer.os is os and installer.sys is sys


def group(g, cell, name, placeholder, closed=True):
    lines = [
        " " * 36 + f'<div id="ORV-prog-container-group-{g}" class="hidden">',
        " " * 40 + '<div class="input-row">',
        " " * 44 + f'<div id="{cell}" class="input-row">',
        " " * 48 + f'<input type="number" id="ORV_prog_input_{g}" name="{name}" '
        f'placeholder="{placeholder}" min="2">',
        " " * 48 + f'<a class="btn" onclick="orvaddContainer{g}()">+</a>',
        " " * 44 + "</div>",
        " " * 40 + "</div>",
    ]
    return lines + [" " * 36 + "</div>"] if closed else lines


def test_snippets_are_exact_and_embedded_byte_for_byte(installer):
    assert installer.code1 == "\n" + " " * 44 + '<option value="Orvanta">Orvanta</option>\n'
    assert installer.code3 == "\ntoggleOrvantaOptions();\n"
    code2 = (
        [" " * 25]
        + group(1, "ORV_prog_container_1", "ORV_prog_1", "Progression on 1st loss")
        + [" " * 36]
        + group(2, "ORV_prog_container_2", "ORV_prog_4", "On 4th")
        + [""]
        + group(3, "ORV_prog_container_3", "ORV_prog_7", "On 7th", closed=False)
    )
    assert installer.code2 == "".join(line + "\n" for line in code2)
    assert installer.code4.startswith("\n")
    assert installer.code4.endswith('field.removeAttribute("required");\n\n')
    for n in range(1, 5):
        assert getattr(installer, f"code{n}").encode() == (RESOURCES / f"code{n}.txt").read_bytes()


def test_run_makes_exactly_the_four_insertions(installer, frontend):
    html, js = (frontend / "index.html").read_text(), (frontend / "scripts.js").read_text()
    run = import_installer(frontend, then=f"print({MODULE}.base_path, {MODULE}.file_path_js)")
    assert run.returncode == 0, run.stderr
    assert run.lines == [f"{frontend} {frontend / 'scripts.js'}"]  # nothing else printed
    assert (frontend / "index.html").read_text() == net_effect_html(html, installer.code2)
    assert (frontend / "scripts.js").read_text() == net_effect_js(js, installer.code4)


def test_a_later_run_leaves_patched_files_as_they_are(patched_frontend):
    before = {name: (patched_frontend / name).read_bytes() for name in ("index.html", "scripts.js")}
    run = import_installer(patched_frontend)
    assert run.returncode == 0, run.stderr
    assert run.lines == [
        f"Orvanta is already installed in {patched_frontend / 'index.html'} "
        "(strategy option, progression groups): file left as it is.",
        f"Orvanta is already installed in {patched_frontend / 'scripts.js'} "
        "(toggle call, page script): file left as it is.",
    ]
    assert {name: (patched_frontend / name).read_bytes() for name in before} == before


def test_a_file_holding_any_snippet_is_left_as_it_is(frontend, patched_frontend):
    # index.html with the option already in it (the groups missing), scripts.js unpatched.
    html = (frontend / "index.html").read_text()
    option_only = html.replace(
        OPTION_ANCHOR + "\n",
        OPTION_ANCHOR + "\n" + " " * 44 + '<option value="Orvanta">Orvanta</option>\n',
    )
    (frontend / "index.html").write_text(option_only)
    run = import_installer(frontend)
    assert run.lines == [
        f"Orvanta is already installed in {frontend / 'index.html'} "
        "(strategy option): file left as it is."
    ]
    assert (frontend / "index.html").read_text() == option_only
    assert (frontend / "scripts.js").read_bytes() == (patched_frontend / "scripts.js").read_bytes()


def test_importing_twice_in_one_process_runs_once(frontend, tmp_path):
    pristine = tmp_path / "pristine"
    shutil.copytree(frontend, pristine)
    # Put the unpatched files back after the first import; the second import must not touch them.
    run = import_installer(
        frontend,
        then=(
            "import importlib, os, shutil\n"
            f"first = sys.modules[{MODULE!r}]\n"
            "for name in ('index.html', 'scripts.js'):\n"
            f"    shutil.copy(os.path.join({str(pristine)!r}, name), {str(frontend)!r})\n"
            f"import {MODULE}\n"
            f"assert importlib.import_module({MODULE!r}) is first\n"
        ),
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == ""
    for name in ("index.html", "scripts.js"):
        assert (frontend / name).read_bytes() == (pristine / name).read_bytes()


def test_front_end_is_found_beside_the_module_without_meipass(
    module_copy, frontend, tmp_path, patched_frontend
):
    for name in ("index.html", "scripts.js"):
        shutil.copy(frontend / name, module_copy / name)
    unpatched = {name: (frontend / name).read_bytes() for name in ("index.html", "scripts.js")}
    # sys._MEIPASS elsewhere: only that folder changes, the copies beside the module do not.
    elsewhere = tmp_path / "meipass"
    shutil.copytree(frontend, elsewhere)
    run = import_installer(
        elsewhere,
        path_first=module_copy,
        then=f"assert {MODULE}.__file__.startswith({str(module_copy)!r})",
    )
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    for name, content in unpatched.items():
        assert (module_copy / name).read_bytes() == content
        assert (elsewhere / name).read_bytes() == (patched_frontend / name).read_bytes()
    # No sys._MEIPASS: the files beside the module's own file.
    run = import_installer(path_first=module_copy, then=f"print({MODULE}.base_path)")
    assert (run.returncode, run.lines) == (0, [str(module_copy)]), run.stderr
    for name in unpatched:
        assert (module_copy / name).read_bytes() == (patched_frontend / name).read_bytes()


def test_missing_index_html_costs_its_two_insertions(frontend, patched_frontend):
    (frontend / "index.html").unlink()
    run = import_installer(frontend)
    assert run.returncode == 0, run.stderr
    missing = frontend / "index.html"
    assert (
        run.lines
        == [f"An error occurred: [Errno 2] No such file or directory: {str(missing)!r}"] * 2
    )
    assert not missing.exists()
    assert (frontend / "scripts.js").read_bytes() == (patched_frontend / "scripts.js").read_bytes()


def test_host_line_variants(frontend, patched_frontend):
    html = (frontend / "index.html").read_text()
    js = (frontend / "scripts.js").read_text()
    # The option line without its trailing blank: not found, the groups still go in.
    (frontend / "index.html").write_text(html.replace(OPTION_ANCHOR, OPTION_ANCHOR.rstrip()))
    # The toggle anchor on several lines, one with text before it: only the first line counts.
    (frontend / "scripts.js").write_text(
        js.replace(TOGGLE_ANCHOR + "\n", f"/* first */ {TOGGLE_ANCHOR}\n{TOGGLE_ANCHOR}\n")
    )
    run = import_installer(frontend)
    assert run.returncode == 0, run.stderr
    assert run.lines == [f"Target line '{OPTION_ANCHOR}' not found in file. Code not added."]
    patched_html = (patched_frontend / "index.html").read_text()
    assert (frontend / "index.html").read_text() == patched_html.replace(
        OPTION_ANCHOR + "\n" + " " * 44 + '<option value="Orvanta">Orvanta</option>\n',
        OPTION_ANCHOR.rstrip() + "\n",
    )
    assert (
        f"/* first */ {TOGGLE_ANCHOR}\ntoggleOrvantaOptions();\n{TOGGLE_ANCHOR}\n"
        in (frontend / "scripts.js").read_text()
    )
    assert (frontend / "scripts.js").read_text().count("toggleOrvantaOptions();") == 1


def test_sample_front_end_holds_each_anchor_once(frontend):
    html = (frontend / "index.html").read_text()
    js = (frontend / "scripts.js").read_text()
    for text, anchor in [
        (html, OPTION_ANCHOR),
        (html, LUCKY_NUMBER_ANCHOR),
        (js, TOGGLE_ANCHOR),
        (js, RESET_ANCHOR),
    ]:
        assert sum(anchor in line for line in text.splitlines()) == 1, anchor


def test_a_namespace_without_file_fails_the_import(frontend):
    # A spec without a location: the import machinery sets no __file__ before the body runs.
    # The error of the failing statement fails the import unchanged.
    code = (
        "import importlib.machinery, importlib.util, sys\n"
        f"sys._MEIPASS = {str(frontend)!r}\n"
        f"origin = importlib.util.find_spec({MODULE!r}).origin\n"
        f"loader = importlib.machinery.ExtensionFileLoader({MODULE!r}, origin)\n"
        f"spec = importlib.machinery.ModuleSpec({MODULE!r}, loader, origin=origin)\n"
        "module = importlib.util.module_from_spec(spec)\n"
        "assert not hasattr(module, '__file__')\n"
        "try:\n"
        "    spec.loader.exec_module(module)\n"
        "except NameError as exc:\n"
        "    print(type(exc).__name__, exc, exc.__cause__)\n"
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["NameError name '__file__' is not defined None"]
    assert (frontend / "index.html").read_bytes() == (FRONTEND_FIXTURE / "index.html").read_bytes()


@pytest.mark.parametrize(
    "left, outcome",
    [
        (b"", "restored"),  # cut to nothing by the write that died
        (b"<!DOCTYPE html>\n", "restored"),  # a prefix of the old content
        (b"<!-- the host's new page -->\n", "set aside"),  # changed since
    ],
)
def test_a_backup_of_an_earlier_version_goes_back_only_over_what_its_write_left(
    frontend, patched_frontend, left, outcome
):
    # Earlier versions named a backup .<name>.<8 hex digits>.bak and kept no copy of the new
    # content beside it.
    html = frontend / "index.html"
    old = html.read_bytes()
    assert old.startswith(b"<!DOCTYPE html>\n")
    (frontend / ".index.html.1a2b3c4d.bak").write_bytes(old)
    html.write_bytes(left)
    run = import_installer(frontend)
    assert run.returncode == 0, run.stderr
    left_beside = sorted(set(os.listdir(frontend)) - set(os.listdir(FRONTEND_FIXTURE)))
    if outcome == "restored":
        assert html.read_bytes() == (patched_frontend / "index.html").read_bytes()
        assert left_beside == [] and run.stdout == ""
    else:
        assert left_beside == [".index.html.1a2b3c4d.stale"]
        assert (frontend / left_beside[0]).read_bytes() == old
        assert html.read_bytes() == left  # no anchor in it: nothing inserted
        assert f"Orvanta: {html} was changed after a rewrite that did not end" in run.stdout
        assert str(frontend / left_beside[0]) in run.stdout
