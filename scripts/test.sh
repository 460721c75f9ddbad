#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests, then the Python
# suite on the default python3 and on CPython 3.12 (the host's interpreter); then the Windows
# x64 leg (scripts/windows.sh): the cross-built wheel, its C++ and Python tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_build_packages
ensure_debian_packages libgtest-dev chromium strace
ensure_windows_packages

py312=$(find_python312) || die "CPython 3.12 not found: put python3.12 on PATH or install it with pyenv"
venvs=("$(prepare_venv "$(command -v python3)")")
[ "$(realpath "$(command -v python3)")" = "$(realpath "$py312")" ] || venvs+=("$(prepare_venv "$py312")")

say "C++ unit tests"
(
  export PATH="$PWD/${venvs[0]}/bin:$PATH"
  cmake --preset default -DPython_EXECUTABLE="$PWD/${venvs[0]}/bin/python" >/dev/null
  cmake --build --preset default
  ctest --preset default
)

for venv in "${venvs[@]}"; do
  install_project "$venv" -Ccmake.define.ORVANTA_TEST_MODULE=ON
  say "Python tests on $("$venv/bin/python" --version)"
  "$venv/bin/python" -m pytest "$@"
done

bash scripts/windows.sh "$@"    # the Windows leg: cross-built wheel, every test under wine
bash scripts/debug_python.sh    # the reference-count tests on Debian's debug interpreter
bash scripts/sanitize.sh "$@"   # the sanitizer leg: instrumented build, every test again, a short fuzz run
