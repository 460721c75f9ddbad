#!/usr/bin/env bash
# Installs what is missing, checks the house style (scripts/style.sh), builds, and runs every
# test: the C++ unit tests, then the Python suite on the default python3 and on CPython 3.12
# (the host's interpreter); then the Windows x64 leg (scripts/windows.sh): the cross-built
# wheel, its C++ and Python tests under wine; the reference-count tests on the debug
# interpreter; the sanitizer leg. Prints each leg's wall time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/windows_lib.sh

legs=()
leg_since=$SECONDS
# Closes the leg under way (named by the argument) and starts the next one.
leg_done() {
  legs+=("$(printf '%-52s %5d s' "$1" $((SECONDS - leg_since)))")
  leg_since=$SECONDS
}
run_started=$SECONDS

ensure_build_packages
ensure_debian_packages libgtest-dev chromium strace
ensure_windows_packages

py312=$(find_python312) || die "CPython 3.12 not found: put python3.12 on PATH or install it with pyenv"
venvs=("$(prepare_venv "$(command -v python3)")")
[ "$(realpath "$(command -v python3)")" = "$(realpath "$py312")" ] || venvs+=("$(prepare_venv "$py312")")
leg_done "set-up: packages, interpreters, environments"

# The house style (scripts/style.sh): any finding fails the run here, before the builds.
bash scripts/style.sh "${venvs[0]}"
leg_done "house style: clang-format, ruff, mypy"

# The first interpreter's build makes the C++ unit tests too (one build for both, kept in
# build/test-<interpreter>, warnings as errors); they run before its Python tests.
for venv in "${venvs[@]}"; do
  options=(-Ccmake.define.ORVANTA_TEST_MODULE=ON)
  if [ "$venv" = "${venvs[0]}" ]; then
    build=build/test-$(basename "$venv")
    options+=(-Cbuild-dir="$build" -Ccmake.define.ORVANTA_BUILD_TESTS=ON -Ccmake.define.ORVANTA_WERROR=ON)
  fi
  install_project "$venv" "${options[@]}"
  if [ "$venv" = "${venvs[0]}" ]; then
    say "C++ unit tests"
    PATH="$PWD/$venv/bin:$PATH" ctest --test-dir "$build" --output-on-failure --no-tests=error \
      -j "$(nproc)"
    leg_done "build for $("$venv/bin/python" --version), C++ unit tests"
  fi
  say "Python tests on $("$venv/bin/python" --version)"
  # shellcheck disable=SC2046 # the options are words of their own
  "$venv/bin/python" -m pytest $(pytest_parallel) "$@"
  leg_done "Python tests on $("$venv/bin/python" --version)$([ "$venv" = "${venvs[0]}" ] || echo ' (build included)')"
done

bash scripts/windows.sh "$@"    # the Windows leg: cross-built wheel, every test under wine
leg_done "Windows leg: wheel, C++ and Python tests under wine"
bash scripts/debug_python.sh    # the reference-count tests on Debian's debug interpreter
leg_done "reference counts on the debug interpreter"
bash scripts/sanitize.sh "$@"   # the sanitizer leg: instrumented build, every test again, a short fuzz run
leg_done "sanitizer leg: build, every test, fuzz run"

say "wall time per leg"
printf '%s\n' "${legs[@]}" "$(printf '%-52s %5d s' "whole run" $((SECONDS - run_started)))" >&2
