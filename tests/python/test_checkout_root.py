"""A program started at the top of a checkout imports the installed package:
the package's sources live under src/, so the folder a script runs from (the
first entry of sys.path) holds no `velmora` that could shadow the build."""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(not (ROOT / "src" / "velmora").is_dir(), reason="needs the source tree")
def test_a_program_run_from_the_checkout_root_imports_the_installed_modules():
    code = ("import velmora, velmora.backtest.fillwright as fillwright; "
            "print(velmora.__file__); print(fillwright.__file__)")
    proc = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)
    assert proc.returncode == 0, proc.stderr
    package, module = (pathlib.Path(line) for line in proc.stdout.splitlines())
    assert not package.is_relative_to(ROOT / "src"), package
    assert module.suffix == ".so" and module.parent == package.parent / "backtest"
