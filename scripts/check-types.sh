#!/usr/bin/env bash
# Type checks: the typing stubs against the installed build (stubtest), then
# the examples under mypy --strict with those stubs.
#     bash scripts/check-types.sh PYTHON
# PYTHON is the interpreter whose environment has velmora installed, with
# mypy; exits non-zero when either check fails.
set -euo pipefail
python=${1:?usage: check-types.sh PYTHON}
root=$(cd "$(dirname "$0")/.." && pwd)

# Run from a folder of the build, not the checkout root: the installed
# package is imported and checked, not the sources (which hold no built
# modules), and mypy's cache (.mypy_cache) stays in the build folder.
mkdir -p "$root/build/type-checks"
cd "$root/build/type-checks"

# Every extension module installed in the packages: each must ship a stub.
mapfile -t modules < <("$python" - <<'PY'
import importlib, importlib.machinery, pathlib
suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
for package in ("velmora", "pulvane", "ostrin"):
    root = pathlib.Path(importlib.import_module(package).__file__).parent
    for path in sorted(root.rglob("*" + suffix)):
        parts = path.relative_to(root.parent).parts
        print(".".join(parts[:-1] + (path.name[: -len(suffix)],)))
PY
)
if [ "${#modules[@]}" -eq 0 ]; then
  echo "check-types: no installed extension modules found for $python" >&2
  exit 1
fi

echo "stubtest: ${#modules[@]} modules against the installed build"
"$python" -m mypy.stubtest "${modules[@]}" --allowlist "$root/scripts/stubtest-allowlist.txt"
echo "mypy --strict: examples/"
"$python" -m mypy --strict "$root/examples"
