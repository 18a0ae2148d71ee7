#!/usr/bin/env bash
# Runs the project environment's interpreter (the one scripts/install.sh
# installed velmora into) with the given arguments, e.g.
#     bash scripts/run.sh examples/backtest_day.py
set -euo pipefail
source "$(dirname "$0")/project-env.sh"
python=$(project_python)
if ! [ -x "$python" ]; then
  echo "no Python environment at $(project_env_dir): run 'bash scripts/install.sh' first" >&2
  exit 1
fi
exec "$python" "$@"
