import os
import subprocess
import sys
import textwrap

import pytest

# Shared helper modules of the tests (capi_helpers), importable in children too.
HELPERS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_python(code, env=None, check=True):
    """Runs `code` in a fresh interpreter that can import this folder's
    helper modules; returns the finished process."""
    env = dict(os.environ if env is None else env)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH"), HELPERS_DIR]))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=120)
    if check and proc.returncode != 0:
        raise AssertionError(f"child failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture
def fresh_python():
    return run_python
