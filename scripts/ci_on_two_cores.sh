#!/usr/bin/env bash
# Runs CI's job (.ci/run) as a small, busy machine would: on a fresh clone of this checkout's
# HEAD (committed work only), pinned to two cores with busy processes on the same cores, CI=true,
# no standard input, and pip's download cache empty (every package and toolchain downloaded
# again, as on a fresh machine). Prints the wall time of each leg at the end (a failed run: its
# last lines); the log, with the time of each line, is kept beside the clone.
#
#   bash scripts/ci_on_two_cores.sh                 # cores 0,1, two busy processes at nice 5
#   bash scripts/ci_on_two_cores.sh --cores 6,7 --load 3 --nice 0 --keep
#
# --cores LIST   the cores to pin to (taskset's list form); default 0,1
# --load N       busy processes pinned beside the run; default 2 (0: none)
# --nice K       their niceness; default 5 (0 takes as much of the cores as the run has)
# --keep         keep the clone (under $TMPDIR) instead of removing it after a green run
set -euo pipefail
cd "$(dirname "$0")/.."

cores=0,1 load=2 nice=5 keep=false
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --nice) nice=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    *) echo "usage: bash scripts/ci_on_two_cores.sh [--cores LIST] [--load N] [--nice K] [--keep]" >&2
       exit 2 ;;
  esac
done
command -v taskset >/dev/null || { echo "error: taskset (util-linux) is missing" >&2; exit 1; }

commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-ci-two-cores.XXXXXX")
git clone -q --no-hardlinks "$PWD" "$work/repo"
git -C "$work/repo" checkout -q "$commit"
# The same folder layout as CI's: shared/ beside the clone, read-only.
[ -d ../shared ] && cp -r ../shared "$work/shared" && chmod -R a-w "$work/shared"
log=$work/ci.log

busy=()
stop_load() {
  [ ${#busy[@]} = 0 ] || kill "${busy[@]}" 2>/dev/null || true
}
trap stop_load EXIT
for _ in $(seq 1 "$load"); do
  taskset -c "$cores" nice -n "$nice" sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "commit $commit on cores $cores beside $load busy processes (nice $nice); log: $log" >&2
start=$SECONDS
set +e
(
  cd "$work/repo"
  export CI=true PIP_CACHE_DIR="$work/pip-cache"
  taskset -c "$cores" bash .ci/run </dev/null 2>&1
) | while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$log"
status=${PIPESTATUS[0]}
set -e
stop_load
busy=()
total=$((SECONDS - start))

# scripts/test.sh ends with the wall time of each leg; a failed run shows its last lines.
if [ "$status" = 0 ]; then
  sed -n '/==> wall time per leg/,$p' "$log" | cut -d ' ' -f 2-
else
  tail -n 40 "$log" | cut -d ' ' -f 2- | cut -c 1-300
fi
echo "exit status $status, $total s in all" >&2
if [ "$status" = 0 ] && ! $keep; then rm -rf "$work"; else echo "kept: $work" >&2; fi
exit "$status"
