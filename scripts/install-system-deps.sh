#!/usr/bin/env bash
# What the build needs from Debian's packages, installed with apt-get when
# missing:
#     install-system-deps.sh [--test] [--venv] PYTHON
# PYTHON is the interpreter that builds the package (or that will create the
# project environment); it need not exist yet. Always: the compiler, CMake,
# Ninja and xxHash. With --test: GoogleTest. For Debian's own interpreter:
# its headers when they are missing, and with --venv its venv module (Debian
# ships ensurepip apart, so `python3 -m venv` fails without it).
set -euo pipefail

with_test=0
with_venv=0
while [ $# -gt 0 ]; do
  case $1 in
    --test) with_test=1; shift ;;
    --venv) with_venv=1; shift ;;
    *) break ;;
  esac
done
python=${1:?usage: install-system-deps.sh [--test] [--venv] PYTHON}

packages=(g++ cmake ninja-build libxxhash-dev)
[ "$with_test" = 1 ] && packages+=(libgtest-dev)

if ! "$python" -c '' >/dev/null 2>&1; then
  # No interpreter yet: Debian's, with what a project environment needs.
  packages+=(python3 python3-venv python3-dev)
else
  read -r version debian has_headers has_venv < <("$python" - <<'PY'
import importlib.util, os, sys, sysconfig
print("%d.%d" % sys.version_info[:2],
      int(sys.base_prefix == "/usr"),
      int(os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h"))),
      int(importlib.util.find_spec("ensurepip") is not None))
PY
  )
  wanted=()
  [ "$has_headers" = 1 ] || wanted+=(dev)
  [ "$with_venv" = 0 ] || [ "$has_venv" = 1 ] || wanted+=(venv)
  if [ ${#wanted[@]} -gt 0 ]; then
    if [ "$debian" != 1 ]; then
      lacks=""
      for w in "${wanted[@]}"; do
        case $w in dev) lacks+=" its C headers," ;; venv) lacks+=" its venv module (ensurepip)," ;; esac
      done
      echo "$python (Python $version) is not Debian's and lacks${lacks%,}:" \
           "install them with that interpreter's own tools, or choose another with PYTHON=..." >&2
      exit 1
    fi
    # python3-* when this is Debian's default python3, else the versioned names.
    prefix=python$version
    default=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || true)
    [ "$default" = "$version" ] && prefix=python3
    for w in "${wanted[@]}"; do packages+=("$prefix-$w"); done
  fi
fi

if ! command -v dpkg >/dev/null 2>&1; then
  echo "not a Debian system: make sure these (or their equivalents) are installed: ${packages[*]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "all present: ${packages[*]}"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing from Debian's packages: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
