#!/usr/bin/env bash
# Installs velmora and what it needs: system libraries, then the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-system-deps.sh
python3 -m pip install --quiet ".${1:-}"
