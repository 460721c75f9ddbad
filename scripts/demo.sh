#!/usr/bin/env bash
# Installs what is missing, builds the modules when their sources changed since the last build,
# and runs the command-line tool's main jobs on the stand-in table: the odds, the tuning of the
# base unit and one live session (options, for example --seed N, go to each of the three), then
# the design of the progression at the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_build_packages
venv=$(prepare_venv "$(command -v python3)")
install_project_if_changed "$venv"
for command in odds tune play; do
  echo "\$ orvanta-lab $command $*"
  "$venv/bin/orvanta-lab" "$command" "$@"
  echo
done
echo "\$ orvanta-lab design --target 75"
"$venv/bin/orvanta-lab" design --target 75
