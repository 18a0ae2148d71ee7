"""Reading the capsules modules export (their `__capi__` entries and the
classes' `__vtable__`) through ctypes, the way another module's C code
binds them: by the type text each capsule carries."""
import ctypes

_get_name = ctypes.pythonapi.PyCapsule_GetName
_get_name.restype = ctypes.c_char_p
_get_name.argtypes = [ctypes.py_object]
_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_get_context = ctypes.pythonapi.PyCapsule_GetContext
_get_context.restype = ctypes.c_void_p
_get_context.argtypes = [ctypes.py_object]
_new = ctypes.pythonapi.PyCapsule_New
_new.restype = ctypes.py_object
_new.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
_set_context = ctypes.pythonapi.PyCapsule_SetContext
_set_context.restype = ctypes.c_int
_set_context.argtypes = [ctypes.py_object, ctypes.c_void_p]
_KEEP = []  # names of capsules made here: a capsule keeps only a pointer to its name


def capsule_text(capsule):
    """The type text a capsule carries as its name."""
    return _get_name(capsule).decode()


def capsule_address(capsule):
    """The address a capsule holds, asked for under its own name."""
    return _get_pointer(capsule, _get_name(capsule))


def capsule_word(capsule):
    """The pointer-sized value stored at a capsule's address (a C-level
    variable such as a decoder slot; None while it is null)."""
    return ctypes.c_void_p.from_address(capsule_address(capsule)).value


def table_size(cls):
    """The size in bytes recorded with a class's C-level table (0 when none is)."""
    return _get_context(cls.__dict__["__vtable__"]) or 0


def table_capsule(address, text, size=None):
    """A `__vtable__` capsule for the table at `address` under the type text
    `text`, recording `size` bytes as its table's size (none when None)."""
    name = ctypes.create_string_buffer(text.encode())
    _KEEP.append(name)
    capsule = _new(address, ctypes.addressof(name), None)
    if size is not None:
        assert _set_context(capsule, size) == 0
    return capsule


def vtable_slots(cls, count):
    """The first `count` entries of a class's C-level table."""
    return (ctypes.c_void_p * count).from_address(capsule_address(cls.__dict__["__vtable__"]))
