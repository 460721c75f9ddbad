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

venv=$(prepare_venv "$debug_python")
install_project "$venv"
say "reference-count tests on $("$venv/bin/python" --version), debug build"
"$venv/bin/python" -m pytest -m refcount "$@"
