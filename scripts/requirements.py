"""Prints the Python requirements that pyproject.toml declares, one a line.

    python requirements.py build        what building the package needs
    python requirements.py run [EXTRA]  what the installed package needs, plus an extra's

install.sh installs these itself, so that the package build can run without
pip's isolated build environment and its output stays readable.
"""
import pathlib
import sys
import tomllib

project = tomllib.loads((pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml").read_text())
what, extras = sys.argv[1], sys.argv[2:]
if what == "build":
    requirements = project["build-system"]["requires"]
elif what == "run":
    requirements = list(project["project"].get("dependencies", []))
    for extra in extras:
        requirements += project["project"]["optional-dependencies"][extra]
else:
    sys.exit(f"usage: {sys.argv[0]} build | run [EXTRA...]")
print("\n".join(dict.fromkeys(requirements)))
