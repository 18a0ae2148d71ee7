"""Rules of the C++ sources that keep reference and error handling in one
place each: a scan of the tree, so that a new file cannot quietly bring back
what the shared helpers replaced."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "src" / "velmora"  # the package's sources: C++ bindings beside its .py files
SOURCE_DIRS = ("native", "src/velmora", "outside")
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
    # The binder remembers call sites by the address of a signature's name
    # table: a table in a function is `static constexpr`, never on the stack.
    ("name table on the stack", r"^\s+constexpr\s+(const\s+char\s*\*\s*(const\s+)?\w+\s*\[|(py::)?Signature\b)", set()),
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


@pytest.mark.skipif(not PACKAGE.is_dir(), reason="needs the source tree")
def test_binding_modules_include_by_folder_and_other_modules_only_their_capi_header():
    """Binding sources name their headers from the velmora/ root
    ("exchange_profile/venuecal_internal.h"), and a file outside a module's
    folder reaches that module only through its public `*_capi.h`."""
    package = PACKAGE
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
# static; an imports struct or a table of interned names (Outside,
# VenuecalImports, BaseApi, UuidParts, Names) at file level or as a static;
# another module's method table or the address of its variable held in a
# file-level pointer. A binding module, the package's and the stand-ins'
# under outside/ alike, keeps all of it in its one `State`
# (<module>_state.h), which a failed import clears.
LOOSE_STATE = re.compile(r"^\s*static\s+(const\s+)?(py::Ref|Ref|PyObject|PyTypeObject)\s*\**\s*\w+\s*[=;\[{]"
                         r"|^(PyObject|PyTypeObject)\s*\*+\s*\w+(\[[^]]*\])?\s*(=[^;(]*)?[;,]"
                         r"|^(\s*static\s+)?(Outside|\w*Imports|\w*Api|\w*Parts|Names)\s+\w+\s*(\{\s*\})?\s*;"
                         r"|^\w*Vtable\s*\*+\s*\w+\s*(=[^;(]*)?;"
                         r"|^\w+\s*\*\*\s*\w+\s*(=[^;(]*)?;")
BINDING_DIRS = (PACKAGE, ROOT / "outside")


@pytest.mark.skipif(not PACKAGE.is_dir(), reason="needs the source tree")
def test_binding_modules_keep_their_state_in_one_place():
    hits = [f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
            for path in sources() if any(path.is_relative_to(top) for top in BINDING_DIRS)
            for number, line in code_lines(path) if LOOSE_STATE.search(line)]
    assert not hits, "module state outside the module's State:\n" + "\n".join(hits)


# Idioms with one helper each in native/pyapi. A pattern may span lines: it
# is matched against the file's code with comments cut off.
#
# (key, what, pattern, the helper's own files)
IDIOM_RULES = [
    ("field", "dropping or replacing an owned field (py::replace_field)",
     r"\bPy_CLEAR\s*\(|\bPy_X?SETREF\s*\(|\bpy::assign\s*\(|std::exchange\s*\([^;]*\)\s*\)\s*\.reset\s*\(",
     {"native/pyapi/ref.h"}),
    ("class name", "a class name in a text (py::short_type_name)",
     r"\bPyType_Get(Qual)?Name\s*\(|\bstrrchr\s*\([^;]*'\.'|\*\w+\s*==\s*'\.'",
     {"native/pyapi/arg_errors.h"}),
    ("pickling", "refusing pickling (py::refuse_pickling)",
     r'"no default __reduce__|"self\.header cannot be converted', {"native/pyapi/pickling.h"}),
    ("unraisable", "reporting an unraisable error (py::report_unraisable)",
     r"\bPyErr_(WriteUnraisable|Display|Print|PrintEx)\s*\(", {"native/pyapi/unraisable.cpp"}),
    ("optional number", "an optional number with a default (py::number_or)",
     r"nullptr\s*(\|\||&&\s*!)\s*(py::)?to_c_(int|double)\s*\("
     r"|==\s*nullptr\s*\)\s*\{?\s*(\*\w+\s*=\s*\w+\s*;\s*)?return\s+true\s*;\s*\}?\s*"
     r"(\*\w+\s*=\s*PyFloat_AsDouble|return\s+(py::)?to_c_(int|double))",
     {"native/pyapi/arg_errors.h"}),
    ("ticker", "the ticker text of a constructor (py::ticker_text)",
     r'check_arg_type\s*\([^;]*"ticker"[^;]*;[^;]*\bPyUnicode_AsUTF8|\bbool\s+ticker_text\s*\([^)]*\)\s*\{',
     {"native/pyapi/constructor_args.h"}),
    ("extra keywords", "storing undeclared keywords in __dict__ (py::store_extra_keywords)",
     r"\bPyObject_GenericGetDict\s*\(", {"native/pyapi/constructor_args.h"}),
    # The PyCFunction type named at all: a cast of a method by hand.
    ("method entry", "a method-table entry cast by hand (py::method)", r"\bPyCFunction\b", {"native/pyapi/method.h"}),
    ("override", "calling a Python override (py::Override)",
     r"\b(find_override|run_override|call_override|call_overridable)\s*\(", {"native/pyapi/override.h"}),
    # A name interned anywhere but in a State's table, or cached at a first use.
    ("interned name", "an interned name (py::intern_names, into the module's State)",
     r"\bPyUnicode_Intern\w*\s*\(|\binterned\s*\(", {"native/pyapi/interned_names.h"}),
    # An import and a module attribute set in the same function.
    ("import into", "importing a name into a module (py::import_into)",
     r"(?s)\bPyImport_Import\w*\s*\((?:(?!\n\}).)*?\bPyModule_AddObject\w*\s*\(", {"native/pyapi/import_into.h"}),
    ("module global", "a module global looked up at each use (py::module_global)",
     r"\bname '[^']*' is not defined", {"native/pyapi/module_global.h"}),
    # A module's init that is not py::init_module(module_def, start_up,
    # clear_state): a failed import would keep what it had bound by then.
    ("module init", "a module's init written by hand (py::init_module)",
     r"\bPyMODINIT_FUNC\b[^{;]*\{(?!\s*return\s+py::init_module\s*\()", {"native/pyapi/module_init.h"}),
    # The TypeError of a value that is not of the class the code needs.
    ("cannot convert", 'the "Cannot convert U to T" TypeError (py::check_converts)',
     r'"Cannot convert %', {"native/pyapi/arg_errors.h"}),
    # A module imported and one of its attributes read (or a method of it
    # called) in the same function, or an import built by hand with a
    # globals dict.
    ("import attribute", "importing a module's attribute (py::import_attr)",
     r"(?s)\bPyImport_Import\w*\s*\((?:(?!\n\}).)*?\b(PyObject_GetAttr\w*|PyObject_CallMethod\w*)\s*\("
     r"|\bPyImport_ImportModuleLevel\w*\s*\(|\bPyImport_ImportModuleEx\s*\(",
     {"native/pyapi/import_into.h"}),
    # A call with keywords only, made through an empty argument tuple.
    ("keyword call", "a call with keywords only (py::call_with_keywords)",
     r"(?s)\bPyTuple_New\s*\(\s*0\s*\)(?:(?!\n\}).)*?\bPyObject_Call\s*\("
     r"|\bPyObject_Call\s*\([^,;]+,\s*[\w.>()-]*?\b(empty|no_arg)\w*"
     r"|\bPyObject_VectorcallDict\s*\([^;]*?,\s*(nullptr|NULL)\s*,\s*0\s*,",
     {"native/pyapi/keyword_call.h"}),
    # A new reference to a borrowed object is Py_NewRef / Py_XNewRef; only
    # the reference type itself counts by hand.
    ("new reference", "a new reference spelled by hand (Py_NewRef, Py_XNewRef)",
     r"\bPy_X?INCREF\s*\(|\bRef::borrow\s*\(((?:[^();]|\([^();]*\))*)\)\s*\.\s*release\s*\(",
     {"native/pyapi/ref.h"}),
    # A reference given back through a Ref made only to drop it: a hidden
    # Py_DECREF. An opaque pointer's reference goes back through
    # py::release_object; an owned one is a Ref from the start.
    ("release by steal", "releasing a reference through Ref::steal(...).reset() (py::release_object)",
     r"\bRef::steal\s*\(((?:[^();]|\([^();]*\))*)\)\s*\.\s*reset\s*\(", {"native/pyapi/ref.h"}),
    # The trade-report decoder is dealkit's; the simulator calls it through
    # quenlo's decoder variable.
    ("trade report decoder", "decoding a trade-report header (dealkit's report_from_header)",
     r'(?s)"%s needs a header of data type %d"|\bDTYPE_TRADE_REPORT\b(?:(?!\n\}).)*?\bc_attach_header\s*\(',
     {"src/velmora/base/quenlo/dealkit_decoders.cpp"}),
    # from_json of a trade record reads its mapping through one body driven
    # by the class's table (dealkit::object_from_json).
    ("from json", "reading a from_json mapping into constructor keywords (dealkit::object_from_json)",
     r"\bjson_(required|optional)\s*\(", {"src/velmora/base/quenlo/dealkit_json.cpp"}),
]


def code_text(path):
    """The file's code with // comments cut off, lines kept in place."""
    return "\n".join(line for _, line in code_lines(path))


@pytest.mark.skipif(not (ROOT / "native" / "pyapi" / "ref.h").exists(), reason="needs the source tree")
@pytest.mark.parametrize("key, what, pattern, helpers", IDIOM_RULES, ids=[rule[0] for rule in IDIOM_RULES])
def test_each_idiom_has_one_helper(key, what, pattern, helpers):
    regex = re.compile(pattern)
    hits = []
    for path in sources():
        relative = str(path.relative_to(ROOT))
        if relative in helpers:
            continue
        text = code_text(path)
        for match in regex.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            hits.append(f"{relative}:{number}: {match.group(0).strip()}")
    assert not hits, f"{what} outside {sorted(helpers)}:\n" + "\n".join(hits)


# The calendar corner's libraries and the record headers that embed its
# records, by the folder name their headers are included under: (folder,
# CMake target). Dates stands lowest, then the exchange-profile library, then
# the calendar core (the README's order); each row of ABOVE lists the
# libraries a folder may neither include a header of nor link.
LIBRARIES = {
    "dates": ("native/dates", "velmora_dates"),
    "venuecore": ("outside/venuecore", "venuecore"),
    "calendar": ("native/calendar", "velmora_calendar"),
    "records": ("native/records", "velmora_records"),
}
ABOVE = [
    ("dates", ("venuecore", "calendar")),
    ("venuecore", ("calendar",)),
    ("records", ("venuecore", "calendar")),
]


def included_library(path, target):
    """The library of a quoted include: where the header is found (the file's
    folder, then the include roots native/ and outside/), or, for a header
    that is not there, the library its first path part names."""
    for base in (path.parent, ROOT / "native", ROOT / "outside"):
        header = (base / target).resolve()
        if header.is_file():
            return next((name for name, (folder, _) in LIBRARIES.items()
                         if header.is_relative_to(ROOT / folder)), None)
    first = target.split("/", 1)[0]
    return first if "/" in target and first in LIBRARIES else None


def code_text_cmake(path):
    """A CMake file's text with # comments cut off."""
    return "\n".join(line.split("#", 1)[0] for line in path.read_text(encoding="utf-8").splitlines())


@pytest.mark.skipif(not (ROOT / "native" / "dates").is_dir(), reason="needs the source tree")
@pytest.mark.parametrize("library, above", ABOVE, ids=[row[0] for row in ABOVE])
def test_lower_libraries_neither_include_nor_link_higher_ones(library, above):
    folder, _ = LIBRARIES[library]
    hits = []
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        for number, target in quoted_includes(path):
            if included_library(path, target) in above:
                hits.append(f"{path.relative_to(ROOT)}:{number}: includes {target}")
    cmake = ROOT / folder / "CMakeLists.txt"
    forbidden = {LIBRARIES[name][1] for name in above}
    for call in re.finditer(r"target_link_libraries\s*\(([^)]*)\)", code_text_cmake(cmake)):
        hits += [f"{cmake.relative_to(ROOT)}: links {word}" for word in call.group(1).split() if word in forbidden]
    assert not hits, f"{library} reaches up to {', '.join(above)}:\n" + "\n".join(hits)



# Arguments bound by the binder are read by parameter name (`v[kSig.slot("price")]`,
# `v[py::slot(kNames, "price")]`), which is checked against the name table when
# the code compiles; a number would silently read another parameter once the
# table is reordered. The value arrays are what the calls of bind / bind_tuple
# fill: their values argument, when it is a plain name.
BIND_CALL = re.compile(r"\bbind(_tuple)?\s*\(")
NUMBER = r"(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*"


def call_arguments(text, start):
    """The top-level arguments of the call whose "(" is at text[start]."""
    arguments, depth, begin = [], 0, start + 1
    for at in range(start, len(text)):
        letter = text[at]
        if letter in "([{":
            depth += 1
        elif letter in ")]}":
            depth -= 1
            if depth == 0:
                return arguments + [text[begin:at].strip()]
        elif letter == "," and depth == 1:
            arguments.append(text[begin:at].strip())
            begin = at + 1
    return arguments


def bound_arrays(text):
    names = set()
    for call in BIND_CALL.finditer(text):
        arguments = call_arguments(text, call.end() - 1)
        at = 3 if call.group(1) else 4  # bind_tuple(sig, args, kwds, values), bind(sig, args, nargs, kwnames, values)
        if len(arguments) > at and re.fullmatch(r"[A-Za-z_]\w*", arguments[at]):
            names.add(arguments[at])
    return names


# What stands before a declaration of the array (`PyObject *v[12]`, `int values[3]`).
DECLARED_AFTER = re.compile(r"\b(?!return\b|case\b|sizeof\b|throw\b|delete\b)[A-Za-z_][\w:<>]*(\s*[*&]|\s)\s*"
                            r"(const\s*[*&]?\s*)?$")


@pytest.mark.skipif(not (ROOT / "native" / "pyapi" / "signature.h").exists(), reason="needs the source tree")
def test_bound_values_are_read_by_parameter_name():
    hits = []
    for path in sources():
        text = code_text(path)
        for name in sorted(bound_arrays(text)):
            read = re.compile(rf"(?<![\w.])(?<!->){name}\s*(\[\s*{NUMBER}\s*\]|[+-]\s*{NUMBER}\b)")
            for match in read.finditer(text):
                line_start = text.rfind("\n", 0, match.start()) + 1
                if match.group(1).startswith("[") and DECLARED_AFTER.search(text[line_start:match.start()]):
                    continue
                number = text.count("\n", 0, match.start()) + 1
                hits.append(f"{path.relative_to(ROOT)}:{number}: {match.group(0)}")
    assert not hits, "bound values read by position, not by parameter name:\n" + "\n".join(hits)


# quotebook's start-up imports its sibling record module brivet relatively
# (`from .brivet import ...`, resolved against the package quotebook is a
# module of), never by a full name written into its sources.
@pytest.mark.skipif(not (PACKAGE / "base" / "quenlo").is_dir(), reason="needs the source tree")
def test_quotebook_imports_brivet_relatively():
    files = sorted((PACKAGE / "base" / "quenlo").glob("quotebook*"))
    texts = {path.relative_to(ROOT): code_text(path) for path in files if path.suffix in SUFFIXES}
    absolute = [f"{path}: {match.group(0)}" for path, text in texts.items()
                for match in re.finditer(r'"(\w+\.)+brivet"', text)]
    relative = [path for path, text in texts.items()
                if re.search(r'\bpy::import_relative_attr\s*\(\s*\w+\s*,\s*"brivet"\s*,', text)]
    assert not absolute, "brivet named by its full name:\n" + "\n".join(absolute)
    assert relative, "quotebook's start-up does not import brivet relatively (py::import_relative_attr)"
