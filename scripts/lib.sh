# Shared steps of the project's scripts: system packages, interpreters, virtual environments.
# Sourced, not run.

die() { echo "error: $*" >&2; exit 1; }
say() { echo "==> $*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    die "need root (or sudo) to run: $*"
  fi
}

# Installs the Debian packages that are not installed yet (names that exist in Debian 12 and 13).
ensure_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} = 0 ] && return 0
  say "installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null >/dev/null
}

# The build toolchain, plus venv support when the default python3 is Debian's own.
ensure_build_packages() {
  ensure_debian_packages g++ git
  python3 -c 'import venv, ensurepip' 2>/dev/null || ensure_debian_packages python3-venv python3-dev
}

# Prints the path of a CPython 3.12 interpreter: python3.12 on PATH, else pyenv's.
find_python312() {
  local candidate prefix
  candidate=$(command -v python3.12 2>/dev/null) &&
    "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null &&
    { echo "$candidate"; return 0; }
  if command -v pyenv >/dev/null; then
    prefix=$(pyenv prefix 3.12 2>/dev/null | head -n 1) && [ -x "$prefix/bin/python3.12" ] &&
      { echo "$prefix/bin/python3.12"; return 0; }
  fi
  return 1
}

# Makes (or reuses) the virtual environment for one interpreter with the build and test tools;
# prints its folder. An optional second argument prefixes the folder's name (a separate build).
prepare_venv() {
  local python=$1 prefix=${2:-} tag venv
  tag=$("$python" -c 'import sys; print("py%d.%d" % sys.version_info[:2])')
  venv=.venv/$prefix$tag
  if [ ! -x "$venv/bin/python" ]; then
    say "creating $venv"
    "$python" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r scripts/requirements-dev.txt
  echo "$venv"
}

# Installs the house style's checkers, at their pinned versions, into a virtual environment.
install_style_tools() {
  "$1/bin/python" -m pip install -q --disable-pip-version-check -r scripts/requirements-style.txt
}

# The options that spread a pytest run over the machine's cores (pytest-xdist, one worker per
# core up to 8); ORVANTA_PYTEST_JOBS sets the number, 1 runs the tests in one process.
pytest_parallel() {
  local jobs=${ORVANTA_PYTEST_JOBS:-$(nproc)}
  [ "$jobs" -le 8 ] || jobs=8
  [ "$jobs" -gt 1 ] && echo "-n $jobs" || true
}

# The build inputs: tracked files (and new files not yet added) of the folders and files the
# wheel is made from: every folder that CMakeLists.txt adds, the packages pyproject.toml puts in
# the wheel, and the files that configure the build. tests/strategy/test_build_inputs.py holds this list
# to the build's own. Empty outside a git checkout.
BUILD_INPUTS=(CMakeLists.txt CMakePresets.json pyproject.toml README.md cmake common strategy
  installer analysis lab standin_host)

# Prints a hash of the build inputs' content, of the interpreter and of the build's options (the
# arguments after the first), or nothing when it cannot be worked out (no git): then every
# build runs.
source_stamp() {
  local venv=$1 files; shift
  command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 0
  files=$({ git ls-files -z -- "${BUILD_INPUTS[@]}"
            git ls-files -z --others --exclude-standard -- "${BUILD_INPUTS[@]}"; } |
          sort -z | xargs -0 sha256sum) || return 0
  { "$venv/bin/python" -c 'import sys; print(sys.version)'; printf '%s\n' "$@"; echo "$files"; } |
    sha256sum | cut -d ' ' -f 1
}

# Builds and installs the project into a virtual environment (extra pip options may follow);
# records the stamp of the sources it was built from.
install_project() {
  local venv=$1 stamp; shift
  stamp=$(source_stamp "$venv" "$@")
  rm -f "$venv/.orvanta-build-stamp"
  say "building and installing the modules into $venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
    --force-reinstall --no-deps "$@" .
  [ -z "$stamp" ] || echo "$stamp" >"$venv/.orvanta-build-stamp"
}

# Like install_project, but skips the build while the installed one was made from the same
# sources with the same options (same stamp) and still imports.
install_project_if_changed() {
  local venv=$1 stamp
  stamp=$(source_stamp "$@")
  if [ -n "$stamp" ] && [ "$stamp" = "$(cat "$venv/.orvanta-build-stamp" 2>/dev/null)" ] &&
    "$venv/bin/python" -c 'import importlib.util as u, orvanta_lab.cli
assert u.find_spec("Orvanta") and u.find_spec("Add_strategy_Orvanta")' 2>/dev/null; then
    say "the modules in $venv are built from the current sources: build skipped"
    return 0
  fi
  install_project "$@"
}
