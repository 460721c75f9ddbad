#!/usr/bin/env bash
# The benchmark (bench/simulator_bench.py) on the delivered Windows build: the cross-built
# modules in the Windows CPython 3.12 under wine, with the cross-built test module beside them.
# Run scripts/windows.sh (or scripts/test.sh) first: it builds and installs both. Arguments go to
# the benchmark (--quick runs the Python transcription once).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/windows_lib.sh

winpy=$WINDOWS_CACHE/cp312
testmod=build/windows/testmod
[ -f "$winpy/python.exe" ] && [ -d "$testmod" ] ||
  die "no Windows build here yet: run scripts/windows.sh first"
command -v wine >/dev/null || die "wine is missing: scripts/test.sh installs it"
wine_env
# Standard streams as pipes, and the workarounds for what wine lacks, as in scripts/windows.sh.
: | PYTHONPATH="$(winepath -w scripts/wine);$(winepath -w "$testmod")" \
  wine "$winpy/python.exe" "$(winepath -w bench/simulator_bench.py)" "$@" 2>&1 | cat
