// The string-pool classes of the base package, as other modules bind them:
// object layouts and the C-level method table of `InternStringPool`.
#pragma once

#include <Python.h>

#include "istr/istr_map.h"

struct InternStringPoolObject;

// Slot 0 builds a pool over an existing map. `optional_args` follows the
// optional-argument convention of the table: null means "flag not given"
// (false); otherwise it points to the flag's value.
struct InternStringPoolVtable {
    PyObject *(*c_from_map)(istr_map *map, const int *optional_with_lock);
};

#define INTERN_STRING_POOL_VTABLE_TEXT "struct InternStringPoolVtable *"

struct InternStringPoolObject {
    PyObject_HEAD
    InternStringPoolVtable *vtable;
    istr_map *map;
    int with_lock; // take the map's lock around every lookup
};

struct InternStringObject {
    PyObject_HEAD
    PyObject *pool;   // the pool that owns the text (kept alive)
    const char *text; // NUL-terminated, in the pool's memory
    Py_ssize_t length;
};
