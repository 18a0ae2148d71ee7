# Sourced by the other scripts: where the project's Python environment lives.
# An active virtual environment (VIRTUAL_ENV) is used as it is; otherwise the
# project keeps its own in .venv at the top of the checkout, so nothing is ever
# installed into the system interpreter (Debian refuses that, PEP 668).

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

project_env_dir() {
  if [ -n "${VIRTUAL_ENV:-}" ]; then
    printf '%s\n' "$VIRTUAL_ENV"
  else
    printf '%s\n' "$project_root/.venv"
  fi
}

# The environment's interpreter; the environment may not exist yet.
project_python() {
  printf '%s/bin/python\n' "$(project_env_dir)"
}

# One line per phase of a long run, so a quiet step is never mistaken for a hang.
phase() {
  printf '==> %s\n' "$*"
}
