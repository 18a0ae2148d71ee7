"""Rules of the C++ sources that keep reference and error handling in one
place each: a scan of the tree, so that a new file cannot quietly bring back
what the shared helpers replaced."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCE_DIRS = ("native", "velmora", "outside")
SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}

# (what, pattern, the only files allowed to use it)
RULES = [
    ("raw reference release", r"\bPy_X?DECREF\s*\(", {"native/pyapi/ref.h"}),
    ("pending-exception juggling", r"\b(PyErr_Fetch|PyErr_Restore|PyErr_GetRaisedException|PyErr_SetRaisedException)\b",
     {"native/pyapi/pending_error.h"}),
    ("interpreter version switch", r"\bPY_VERSION_HEX\b", {"native/pyapi/pending_error.h"}),
    ("per-file datetime API", r"#\s*include\s*<datetime\.h>|\bPyDateTime_IMPORT\b", {"native/pyapi/datetime_api.h"}),
    ("decision by reference count", r"\bPy_REFCNT\s*\(", set()),
    # Signatures name their fields (.function = ..., .names = ..., .required = ...).
    ("signature written by position", r"\bSignature\b(<\d+>)?(\s+\w+)?\s*\{\s*[^.\s}]", set()),
]


def sources():
    for top in SOURCE_DIRS:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path


def code_lines(path):
    """The file's lines with // comments cut off (a rule applies to code, and
    a comment may name what it avoids)."""
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        yield number, line.split("//", 1)[0]


@pytest.mark.skipif(not (ROOT / "native" / "pyapi" / "ref.h").exists(), reason="needs the source tree")
@pytest.mark.parametrize("what, pattern, allowed", RULES, ids=[rule[0] for rule in RULES])
def test_only_the_shared_helper_uses_it(what, pattern, allowed):
    regex = re.compile(pattern)
    hits = [f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
            for path in sources() if str(path.relative_to(ROOT)) not in allowed
            for number, line in code_lines(path) if regex.search(line)]
    assert not hits, f"{what} outside {sorted(allowed) or 'nowhere'}:\n" + "\n".join(hits)


INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def quoted_includes(path):
    for number, line in code_lines(path):
        match = INCLUDE.search(line)
        if match:
            yield number, match.group(1)


@pytest.mark.skipif(not (ROOT / "velmora").is_dir(), reason="needs the source tree")
def test_binding_modules_include_by_folder_and_other_modules_only_their_capi_header():
    """Binding sources name their headers from the velmora/ root
    ("exchange_profile/venuecal_internal.h"), and a file outside a module's
    folder reaches that module only through its public `*_capi.h`."""
    package = ROOT / "velmora"
    hits = []
    for path in sources():
        for number, target in quoted_includes(path):
            where = f"{path.relative_to(ROOT)}:{number}: {target}"
            if path.is_relative_to(package) and "/" not in target:
                hits.append(f"{where} (not from the velmora/ root)")
            header = package / target
            if header.is_file() and header.parent != path.parent and not header.name.endswith("_capi.h"):
                hits.append(f"{where} (another module's private header)")
    assert not hits, "\n".join(hits)


# Module state kept loose: an object pointer in a file-level variable or a
# static, or an imports struct defined at file level. A binding module keeps
# all of it in its one `State` (<module>_state.h), which a failed import
# clears.
LOOSE_STATE = re.compile(r"^\s*static\s+(const\s+)?(py::Ref|Ref|PyObject|PyTypeObject)\s*\**\s*\w+\s*[=;\[{]"
                         r"|^(PyObject|PyTypeObject)\s*\*+\s*\w+(\[[^]]*\])?\s*(=[^;(]*)?[;,]"
                         r"|^(Outside|VenuecalImports)\s+\w+\s*;")
# Folders whose module state has not moved into a State yet.
LOOSE_STATE_PENDING = {"velmora/backtest"}


@pytest.mark.skipif(not (ROOT / "velmora").is_dir(), reason="needs the source tree")
def test_binding_modules_keep_their_state_in_one_place():
    hits = [f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
            for path in sources() if path.is_relative_to(ROOT / "velmora")
            and str(path.parent.relative_to(ROOT)) not in LOOSE_STATE_PENDING
            for number, line in code_lines(path) if LOOSE_STATE.search(line)]
    assert not hits, "module state outside the module's State:\n" + "\n".join(hits)
