#!/usr/bin/env bash
# Installs what is missing, builds the modules and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_build_packages
venv=$(prepare_venv "$(command -v python3)")
install_project "$venv"
"$venv/bin/python" examples/demo.py "$@"
