#!/usr/bin/env bash
# The house style, checked: clang-format over the C++ sources, ruff's lint and format over the
# Python, mypy over the tool's package (strict) and the stand-in host (settings in
# pyproject.toml). Installs the pinned checkers (scripts/requirements-style.txt) into the
# environment given, or else the default python3's (made with the build and test tools as
# scripts/test.sh makes it). Runs every check, then fails if any found something, with the
# commands that fix what can be fixed. Changes no source file (ruff and mypy keep caches).
#
#     bash scripts/style.sh [VENV]
#
# The type stubs are held to the modules by the Python suite (tests/strategy/test_stubs.py and
# tests/stub_check.py, tests/installer/test_installer_stubs.py), which runs against the built
# modules.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

venv=${1:-}
[ -n "$venv" ] || venv=$(prepare_venv "$(command -v python3)")
install_style_tools "$venv"
case $venv in /*) bin=$venv/bin ;; *) bin=$PWD/$venv/bin ;; esac

failed=() fixes=()
# Runs one check: its name, the command that fixes its findings (empty: by hand), then the
# check's command. Records the name and the fix when it finds something.
check() {
  local name=$1 fix=$2; shift 2
  say "$name"
  "$@" && return 0
  failed+=("$name")
  fixes+=("${fix:-by hand: $name}")
}

CXX=('*.cpp' '*.hpp' '*.h' '*.cc')
# Every C++ file of the checkout: tracked ones and new ones not yet added (not the ignored).
# Outside a git checkout (an unpacked archive), every one outside the build and tool folders.
cxx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "${CXX[@]}"
    git ls-files -z --others --exclude-standard -- "${CXX[@]}"
  else
    find . \( -path ./build -o -path ./.venv -o -path ./.cache -o -path ./dist \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0
  fi
}
clang_format() {
  local files
  mapfile -d '' files < <(cxx_files)
  [ ${#files[@]} -gt 0 ] || die "no C++ files found"
  "$bin/clang-format" --dry-run --Werror "${files[@]}"
}

check "clang-format $("$bin/clang-format" --version | grep -o '[0-9][0-9.]*' | head -n 1)" \
  "$venv/bin/clang-format -i <the files named above>" clang_format
check "ruff $("$bin/ruff" --version | cut -d ' ' -f 2): lint" \
  "$venv/bin/ruff check --fix .   (then by hand what it cannot fix)" \
  "$bin/ruff" check --output-format concise .
check "ruff: format" "$venv/bin/ruff format ." "$bin/ruff" format --diff .
check "mypy $("$bin/mypy" --version | cut -d ' ' -f 2)" "" "$bin/mypy"

if [ ${#failed[@]} -gt 0 ]; then
  {
    echo "house style: findings in ${#failed[@]} of 4 checks. To fix them, in the checkout:"
    printf '  %s\n' "${fixes[@]}"
  } >&2
  exit 1
fi
say "house style: no findings"
