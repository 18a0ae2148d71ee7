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


def vtable_slots(cls, count):
    """The first `count` entries of a class's C-level table."""
    return (ctypes.c_void_p * count).from_address(capsule_address(cls.__dict__["__vtable__"]))
