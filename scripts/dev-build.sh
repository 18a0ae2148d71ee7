#!/usr/bin/env bash
# Developer loop: builds every extension module straight with CMake (no pip)
# and installs the package tree into a private folder, so several people can
# build and test side by side:
#     bash scripts/dev-build.sh NAME        -> /tmp/NAME-site
#     cd /tmp && PYTHONPATH=/tmp/NAME-site python3 -m pytest /work/main/tests/python/...
set -euo pipefail
name=${1:?usage: dev-build.sh NAME [extra cmake args]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=/tmp/$name-py
site=/tmp/$name-site
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPython_EXECUTABLE="$(command -v python3)" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$site" >/dev/null
echo "installed into $site"
