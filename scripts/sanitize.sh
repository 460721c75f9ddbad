#!/usr/bin/env bash
# The sanitizer leg: every module and C++ core built with AddressSanitizer and
# UndefinedBehaviorSanitizer (errors fatal), the C++ unit tests and the whole Python suite run
# against that build, then a short bounded run of the installer core's fuzz target.
# scripts/test.sh runs it last; it also runs alone. Options are passed on to pytest.
#
# The build lives apart from the normal one (build/asan-wheel, build/fuzz, .venv/asan-*), so
# the normal build is untouched. ORVANTA_FUZZ_SECONDS sets the fuzz run's length (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_build_packages
# clang and libclang-rt-dev are Debian's default Clang and its runtimes (libFuzzer among them).
ensure_debian_packages libgtest-dev chromium clang libclang-rt-dev

# GCC builds the instrumented modules, so its runtime is the one to preload.
export CC=gcc CXX=g++
sanitizers=address,undefined,float-cast-overflow  # as the asan CMake preset has them
asan_runtime=$(g++ -print-file-name=libasan.so)
[ -f "$asan_runtime" ] || die "the address sanitizer's runtime is missing (g++ -print-file-name=libasan.so)"
# The C++ runtime is preloaded too: the sanitizer hooks C++ exceptions as it starts, and the
# interpreter does not load that library itself (a throw would stop the process otherwise).
cxx_runtime=$(g++ -print-file-name=libstdc++.so)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

py312=$(find_python312) || die "CPython 3.12 not found: put python3.12 on PATH or install it with pyenv"
venv=$(prepare_venv "$py312" asan-)
export PATH="$PWD/$venv/bin:$PATH"  # its cmake, ctest and ninja

# One build makes the modules and the C++ unit tests: pip builds and installs the project as
# usual (so the environment gets every module and package the project declares), with the
# sanitizers, the unit tests, warnings as errors and debug information, and without the
# link-time optimisation and stripping of a Release build, so that reports name functions and
# lines. The build folder is kept, and the unit tests run from it. The `asan` CMake preset
# makes the same build for development.
build=build/asan-wheel
install_project "$venv" -Cbuild-dir="$build" -Ccmake.build-type=RelWithDebInfo \
  -Ccmake.define.ORVANTA_SANITIZE="$sanitizers" -Ccmake.define.ORVANTA_BUILD_TESTS=ON \
  -Ccmake.define.ORVANTA_TEST_MODULE=ON -Ccmake.define.ORVANTA_WERROR=ON

say "C++ unit tests with $sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  ctest --test-dir "$build" --output-on-failure --no-tests=error

say "Python tests on $("$venv/bin/python" --version) with $sanitizers"
# The interpreter itself is not instrumented: the runtime is preloaded so that it comes first.
# Its own allocations are never freed at exit, so leak reports would be noise. With the plain
# allocator every object's memory goes through the sanitizer, so a reference dropped once too
# often and then used by the extension is reported where it is used (objects on the
# interpreter's free lists and immortal ones excepted).
# The browser of the front-end tests is no place for the preload (it spins at full load with
# it): a chromium first on PATH drops it and runs the real one.
mkdir -p build/asan-bin
printf '#!/bin/sh\nexec env -u LD_PRELOAD %q "$@"\n' "$(command -v chromium)" >build/asan-bin/chromium
chmod +x build/asan-bin/chromium
PATH="$PWD/build/asan-bin:$PATH" LD_PRELOAD="$asan_runtime $cxx_runtime" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
  PYTHONMALLOC=malloc \
  "$venv/bin/python" -m pytest $(pytest_parallel) "$@"

say "fuzzing the installer core for ${ORVANTA_FUZZ_SECONDS:-30} seconds"
cmake -S installer/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
cp installer/fuzz/seeds/* build/fuzz/corpus/
# A failing input is written to build/fuzz/ (crash-..., to replay: the target with its path).
# Its progress lines go to build/fuzz/run.log; the last of them are shown when it fails.
if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  build/fuzz/installer_lines_fuzz -max_total_time="${ORVANTA_FUZZ_SECONDS:-30}" \
  -max_len=4096 -dict=installer/fuzz/lines.dict -artifact_prefix=build/fuzz/ \
  -print_final_stats=1 build/fuzz/corpus >build/fuzz/run.log 2>&1; then
  tail -n 60 build/fuzz/run.log >&2
  die "the fuzz target failed: see build/fuzz/run.log and the crash- file in build/fuzz/"
fi
grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/run.log >&2 || true
