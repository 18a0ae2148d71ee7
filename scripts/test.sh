#!/usr/bin/env bash
# Installs velmora with its test dependencies, then runs every test: the
# native unit tests (GoogleTest, through ctest) and the Python tests (pytest).
# With VELMORA_SANITIZE=1 the native tests also run under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install.sh "[test]"

native_build() { # <build dir> [extra cmake args]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_NATIVE_TESTS=ON -DVELMORA_PYTHON_MODULES=OFF -DVELMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

native_build build/native-tests
if [ "${VELMORA_SANITIZE:-0}" = "1" ]; then
  ASAN_OPTIONS=detect_leaks=1 native_build build/native-asan -DVELMORA_SANITIZE=ON
fi

# Run from outside the tree so the installed package, not the sources, is imported.
(cd /tmp && python3 -m pytest -q "$root/tests/python")

if [ "${VELMORA_SANITIZE:-0}" = "1" ]; then
  # The Python tests once more against modules built with the sanitizers.
  site="$root/build/asan-site"
  cmake -S "$root" -B build/python-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON \
        -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
  cmake --build build/python-asan -j "$jobs"
  cmake --install build/python-asan --prefix "$site" >/dev/null
  (cd /tmp && LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
      PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$site" \
      python3 -m pytest -q -p no:cacheprovider "$root/tests/python")
fi
