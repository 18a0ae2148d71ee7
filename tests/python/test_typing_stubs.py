"""The installed packages are typed: every extension module has its stub
beside it, each top-level package carries py.typed, and mypy, reading them,
rejects the mistakes a user makes most (a misspelt attribute, a side given as
text, the simulator called with a record by position)."""
import ast
import importlib
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

PACKAGES = ("velmora", "pulvane", "ostrin")


def package_dir(name):
    return Path(importlib.import_module(name).__file__).parent


def extension_modules():
    """(path, dotted name) of every extension module installed in the packages
    (built with this interpreter's own suffix, which leaves plain shared
    libraries out)."""
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    found = []
    for package in PACKAGES:
        root = package_dir(package)
        for path in root.rglob(f"*{suffix}"):
            parts = path.relative_to(root.parent).parts
            found.append((path, ".".join(parts[:-1] + (path.name[: -len(suffix)],))))
    return sorted(found)


def test_every_extension_module_has_its_stub():
    modules = extension_modules()
    assert len(modules) >= 17, modules  # the nine modules and the outside ones they bind
    missing = [name for path, name in modules if not path.with_name(name.rsplit(".", 1)[1] + ".pyi").is_file()]
    assert not missing, f"extension modules installed without a stub: {missing}"


def stub_exports(stub):
    """Names a stub offers to importers: its definitions and the imports it
    re-exports explicitly (`import X as X`), as mypy --strict reads them."""
    names = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets if isinstance(target, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update(alias.asname for alias in node.names if alias.asname == alias.name.rsplit(".", 1)[-1])
    return names


@pytest.mark.parametrize("path, name", extension_modules(), ids=[name for _, name in extension_modules()])
def test_stub_offers_every_public_name_of_its_module(path, name):
    """What a module re-exports (dealkit's OrderType and TransactionSide) can
    be imported from it under mypy --strict too. Helpers a module imports for
    its own annotations (typing's Any) are not offered to users."""
    module = importlib.import_module(name)
    public = {attr for attr, value in vars(module).items()
              if not attr.startswith("_") and not isinstance(value, types.ModuleType)
              and getattr(value, "__module__", None) != "typing"}
    missing = public - stub_exports(path.with_name(name.rsplit(".", 1)[1] + ".pyi"))
    assert not missing, f"{name}: the stub does not offer {sorted(missing)}"


@pytest.mark.parametrize("package", PACKAGES)
def test_package_is_marked_typed(package):
    assert (package_dir(package) / "py.typed").is_file()


MISTAKES = [
    ("misspelt attribute", """
        from velmora.base.quenlo.dealkit import TradeInstruction
        from velmora.base.quenlo.brivet import TransactionSide
        order = TradeInstruction(ticker="600000.SH", timestamp=0.0, side=TransactionSide.BUY, volume=100.0)
        print(order.filed_volume)
     """, "attr-defined"),
    ("side as text", """
        from velmora.base.quenlo.dealkit import TradeInstruction
        TradeInstruction(ticker="600000.SH", timestamp=0.0, side="buy", volume=100.0)
     """, "arg-type"),
    ("record by position", """
        from velmora.backtest.fillwright import SimMatchEx
        from velmora.base.quenlo.quotebook import TickDataLite
        tick = TickDataLite(ticker="600000.SH", timestamp=0.0, last_price=10.0, bid_price=9.99,
                            bid_volume=100.0, ask_price=10.01, ask_volume=100.0)
        SimMatchEx("600000.SH")(tick)
     """, "call-arg"),
    ("unknown trading-day method", """
        import datetime
        from velmora.exchange_profile.venuecal import PROFILE_CN
        PROFILE_CN.nearest_trading_date(datetime.date(2024, 1, 6), method="prev")
     """, "arg-type"),
]


@pytest.mark.parametrize("what, code, error_code", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_mypy_rejects_the_mistake(tmp_path, what, code, error_code):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    source = tmp_path / "user_code.py"
    source.write_text(textwrap.dedent(code))
    # mypy is not the code under test: it runs without the sanitizer runtime.
    env = {key: value for key, value in os.environ.items() if key not in ("LD_PRELOAD", "PYTHONMALLOC")}
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         "--show-error-codes", str(source)],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300)
    assert proc.returncode == 1, f"mypy accepted the code ({what}):\n{proc.stdout}{proc.stderr}"
    # Every error is on the mistake, the last line, and one of them names it.
    last_line = len(textwrap.dedent(code).strip("\n").splitlines()) + 1
    errors = [line for line in proc.stdout.splitlines() if ": error:" in line]
    assert errors and all(line.startswith(f"user_code.py:{last_line}:") for line in errors), proc.stdout
    assert any(line.endswith(f"[{error_code}]") for line in errors), proc.stdout
