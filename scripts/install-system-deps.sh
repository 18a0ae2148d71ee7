#!/usr/bin/env bash
# What the build needs from Debian's packages, installed with apt-get when
# missing:
#     install-system-deps.sh [--test] [--venv] PYTHON
# PYTHON is the interpreter that builds the package (or that will create the
# project environment); it need not exist yet. Always: the compiler, CMake,
# Ninja and xxHash. With --test: GoogleTest. For Debian's own interpreter:
# its headers when they are missing, and with --venv its venv module (Debian
# ships ensurepip apart, so `python3 -m venv` fails without it). While another
# apt or dpkg holds the package locks it waits, saying so, for at most
# VELMORA_APT_LOCK_WAIT seconds (default 900).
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

# Another apt or dpkg run (on a machine that has just booted, often the
# automatic update) holds the package locks for a while: wait for it instead
# of failing at once, up to VELMORA_APT_LOCK_WAIT seconds in all.
lock_wait=${VELMORA_APT_LOCK_WAIT:-900}
case $lock_wait in '' | *[!0-9]*) echo "VELMORA_APT_LOCK_WAIT must be a number of seconds, not '$lock_wait'" >&2; exit 2 ;; esac
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# Prints "LOCK (held by PROCESS)" for the first package lock another process
# holds, from the kernel's table of file locks (/proc/locks, which names each
# locked file by device and inode); fails when none is held.
package_lock_holder() {
  local lock major minor inode id pid name
  [ -r /proc/locks ] || return 1
  for lock in "${package_locks[@]}"; do
    read -r major minor inode < <(stat -c '%Hd %Ld %i' "$lock" 2>/dev/null) || continue
    id=$(printf '%02x:%02x:%s' "$major" "$minor" "$inode" 2>/dev/null) || continue
    pid=$(awk -v id="$id" '{ for (i = 2; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' /proc/locks)
    [ -n "$pid" ] || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null || true)
    if [ -n "$name" ] && [ "$pid" != 0 ]; then
      printf '%s (held by process %s, %s)\n' "$lock" "$pid" "$name"
    else
      printf '%s (held by another process)\n' "$lock"
    fi
    return 0
  done
  return 1
}

started=$SECONDS
wait_for_package_locks() {
  local holder said=-1 waited
  while holder=$(package_lock_holder); do
    waited=$((SECONDS - started))
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "gave up after ${lock_wait}s waiting for $holder; when it has finished, run this again" \
           "(VELMORA_APT_LOCK_WAIT=SECONDS waits longer)" >&2
      exit 1
    fi
    if [ "$said" -lt 0 ] || [ $((waited - said)) -ge 30 ]; then
      echo "waiting for another apt or dpkg to finish: $holder; waited ${waited}s, up to ${lock_wait}s"
      said=$waited
    fi
    sleep 2
  done
}

# apt-get with the wait above; apt-get itself also waits for the dpkg lock
# (DPkg::Lock::Timeout), in case another run takes it just after the check.
# A failure while another process holds a lock again is retried.
apt_get() {
  local remaining rc
  while :; do
    wait_for_package_locks
    remaining=$((lock_wait - (SECONDS - started)))
    [ "$remaining" -gt 0 ] || remaining=1
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$remaining" "$@" && return 0
    rc=$?
    package_lock_holder >/dev/null || return "$rc"
  done
}

echo "installing from Debian's packages: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq "${missing[@]}"
