#!/usr/bin/env bash
# Installs velmora: the system packages the build needs, a Python environment
# for the project, then the package itself, built from this checkout.
#     bash scripts/install.sh          the package and its run-time dependencies
#     bash scripts/install.sh --test   also the test dependencies (pytest, mypy, GoogleTest)
# The environment is the active virtual environment if there is one
# (VIRTUAL_ENV), otherwise .venv in the checkout, created from $PYTHON
# (default: python3 on PATH). Run things with it through scripts/run.sh.
set -euo pipefail
install_started=$SECONDS
source "$(dirname "$0")/project-env.sh"
cd "$project_root"

# The time since a reading of $SECONDS, as "1 min 48 s" or "52 s".
elapsed() {
  local seconds=$((SECONDS - $1))
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %d s' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s' "$seconds"
  fi
}

with_test=0
case ${1:-} in
  --test) with_test=1 ;;
  "") ;;
  *) echo "usage: install.sh [--test]" >&2; exit 2 ;;
esac
deps_flags=()
[ "$with_test" = 1 ] && deps_flags+=(--test)

# Refuses an interpreter older than 3.11 before anything is installed or
# removed: an existing .venv is cleared only for an interpreter that can replace it.
require_supported_python() { # <interpreter> <how it was chosen>
  local version
  version=$("$1" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3]); sys.exit(sys.version_info < (3, 11))') \
    && return 0
  echo "velmora needs Python 3.11 or newer; $2 is Python ${version:-of unknown version}," \
       "so $env_dir is left as it was: choose another interpreter with PYTHON=..." >&2
  exit 1
}

# True when PYTHON names an interpreter other than the one the existing .venv
# was made from (another installation or version): .venv is then made anew.
interpreter_identity='import sys; print(sys.base_prefix, sys.version)'
chosen_interpreter_differs() {
  [ -n "${PYTHON:-}" ] || return 1
  local chosen existing
  chosen=$("$PYTHON" -c "$interpreter_identity" 2>/dev/null) || return 1
  existing=$("$python" -c "$interpreter_identity")
  if [ "$chosen" != "$existing" ]; then
    phase "PYTHON=$PYTHON is not the interpreter $env_dir was made from ($existing): making it anew"
    return 0
  fi
  return 1
}

env_dir=$(project_env_dir)
python=$(project_python)
if [ -z "${VIRTUAL_ENV:-}" ] && [ -n "${PYTHON:-}" ] && "$PYTHON" -c '' >/dev/null 2>&1; then
  require_supported_python "$PYTHON" "PYTHON=$PYTHON"
fi
create_env=0
if [ -n "${VIRTUAL_ENV:-}" ]; then
  if ! [ -x "$python" ]; then
    echo "VIRTUAL_ENV is $VIRTUAL_ENV, but it has no bin/python" >&2
    exit 1
  fi
  builder=$python
elif "$python" -c '' >/dev/null 2>&1 && ! chosen_interpreter_differs; then
  builder=$python
else
  create_env=1
  builder=${PYTHON:-python3}
  deps_flags+=(--venv)
  if "$builder" -c '' >/dev/null 2>&1; then
    require_supported_python "$builder" "$builder"
  fi
fi

phase "system packages"
bash scripts/install-system-deps.sh "${deps_flags[@]}" "$builder"

if [ "$create_env" = 1 ]; then
  # A fresh Debian machine may have had no python3 before the step above.
  command -v "$builder" >/dev/null 2>&1 || builder=/usr/bin/python3
  require_supported_python "$builder" "$builder"
  phase "creating the project environment $env_dir ($("$builder" -c 'import sys; print(sys.executable, sys.version.split()[0])'))"
  # --clear: a .venv left by an interpreter that no longer runs is rebuilt.
  "$builder" -m venv --clear "$env_dir"
else
  phase "using the Python environment $env_dir"
fi

if ! "$python" -c 'import sys; sys.exit(sys.version_info < (3, 11))'; then
  echo "velmora needs Python 3.11 or newer; $env_dir has $("$python" -V 2>&1)" >&2
  exit 1
fi

extras=()
[ "$with_test" = 1 ] && extras+=(test)
pip=("$python" -m pip --disable-pip-version-check)
mapfile -t requirements < <("$python" scripts/requirements.py build)
phase "Python build tools: ${requirements[*]}"
"${pip[@]}" install --quiet "${requirements[@]}"
mapfile -t requirements < <("$python" scripts/requirements.py run "${extras[@]}")
phase "Python dependencies: ${requirements[*]}"
"${pip[@]}" install --quiet "${requirements[@]}"

phase "building and installing velmora (the build's own output follows; how long it takes depends on the machine's cores)"
build_started=$SECONDS
# The build tools are already in the environment, so pip needs no isolated
# build environment, and -v lets the build's configure step and compile
# progress ([n/N] lines) through instead of a long silence.
"${pip[@]}" install -v --no-build-isolation --no-deps .

# The times measured here, not a promise: both depend on the machine.
phase "installed into $env_dir in $(elapsed $install_started) (the build $(elapsed $build_started));" \
      "run programs with: bash scripts/run.sh PROGRAM.py"
