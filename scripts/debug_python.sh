#!/usr/bin/env bash
# The reference-count tests on Debian's debug interpreter (python3-dbg, CPython built with
# Py_DEBUG), where sys.gettotalrefcount shows every reference a call leaves behind: builds the
# modules for it in a virtual environment of its own and runs the tests marked `refcount`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_build_packages
ensure_debian_packages python3-dbg python3-venv
debug_python=$(command -v python3-dbg) || die "python3-dbg is not on PATH"
"$debug_python" -c 'import sys; sys.gettotalrefcount' 2>/dev/null ||
  die "$debug_python is not a debug build of the interpreter"

# Its own environment beside the release build's (.venv/py3.11d next to .venv/py3.11).
venv=.venv/$("$debug_python" -c 'import sys; print("py%d.%dd" % sys.version_info[:2])')
if [ ! -x "$venv/bin/python" ]; then
  say "creating $venv"
  "$debug_python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r scripts/requirements-dev.txt
install_project "$venv" --config-settings=cmake.define.ORVANTA_TEST_MODULE=ON
say "reference-count tests on $("$venv/bin/python" --version), debug build"
"$venv/bin/python" -m pytest -m refcount "$@"
