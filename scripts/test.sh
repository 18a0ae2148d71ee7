#!/usr/bin/env bash
# Installs velmora with its test dependencies into the project environment
# (see install.sh), then runs every test: the native unit tests (GoogleTest,
# through ctest), the Python tests (pytest) and, when present, the type
# checks. With VELMORA_SANITIZE=1 the native tests and the Python tests also
# run under ASan + UBSan.
set -euo pipefail
source "$(dirname "$0")/project-env.sh"
cd "$project_root"
root=$project_root
# CMAKE_BUILD_PARALLEL_LEVEL, which the package build honours too, caps the jobs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

bash scripts/install.sh --test
python=$(project_python)

native_build() { # <build dir> [extra cmake args]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_NATIVE_TESTS=ON -DVELMORA_PYTHON_MODULES=OFF -DVELMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

phase "native unit tests"
native_build build/native-tests
if [ "${VELMORA_SANITIZE:-0}" = "1" ]; then
  phase "native unit tests under ASan + UBSan"
  ASAN_OPTIONS=detect_leaks=1 native_build build/native-asan -DVELMORA_SANITIZE=ON
fi

phase "Python tests against the installed package"
# Run from outside the tree so the installed package, not the sources, is imported.
(cd /tmp && "$python" -m pytest -q -rs "$root/tests/python")

if [ -f scripts/check-types.sh ]; then
  phase "type checks"
  bash scripts/check-types.sh "$python"
fi

if [ "${VELMORA_SANITIZE:-0}" = "1" ]; then
  phase "Python tests against modules built with ASan + UBSan"
  site="$root/build/asan-site"
  cmake -S "$root" -B build/python-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON \
        -DPython_EXECUTABLE="$python" >/dev/null
  cmake --build build/python-asan -j "$jobs"
  cmake --install build/python-asan --prefix "$site" >/dev/null
  (cd /tmp && LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
      PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$site" \
      "$python" -m pytest -q -rs -p no:cacheprovider "$root/tests/python")
fi
phase "all tests passed"
