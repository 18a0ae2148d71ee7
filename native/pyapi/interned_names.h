// The interned names a module looks attributes, keys and globals up by.
//
// A str made once and interned lets every attribute or dict lookup with it
// hit the interpreter's caches. A module keeps its names in its State, in a
// struct of PyObject * fields each named as its text; one table gives each
// field its text, and the import makes them all, so there is one list of the
// module's names and nothing made lazily at a first use:
//
//     struct Names {
//         PyObject *enabled, *call;
//     };
//     constexpr py::InternedName<Names> kNames[] = {{"enabled", &Names::enabled}, {"__call__", &Names::call}};
//
//     if (!py::intern_names(s.names, kNames)) return false;   // init_state()
//     py::clear_names(s.names, kNames);                         // clear_state()
//
//     Ref enabled = Ref::steal(PyObject_GetAttr(monitor, state().names.enabled));
#pragma once

#include <Python.h>

#include <cstddef>

#include "pyapi/ref.h"

namespace py {

template <class Names>
struct InternedName {
    const char *text;
    PyObject *Names::*field;
};

// Makes every name of `table` into its field of `names`: false with the
// exception set when one cannot be made (those made stay, for clear_names).
template <class Names, std::size_t N>
bool intern_names(Names &names, const InternedName<Names> (&table)[N]) {
    static_assert(N * sizeof(PyObject *) == sizeof(Names), "a name without its text");
    for (const InternedName<Names> &entry : table) {
        names.*entry.field = PyUnicode_InternFromString(entry.text);
        if (names.*entry.field == nullptr) return false;
    }
    return true;
}

// Drops every name of `table` (a field never made is null already).
template <class Names, std::size_t N>
void clear_names(Names &names, const InternedName<Names> (&table)[N]) {
    static_assert(N * sizeof(PyObject *) == sizeof(Names), "a name without its text");
    for (const InternedName<Names> &entry : table) replace_field(names.*entry.field, nullptr);
}

} // namespace py
