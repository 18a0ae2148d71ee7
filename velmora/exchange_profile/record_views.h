// Lifetime of the views an object stores over parts of its own record.
//
// SessionTimeRange and SessionDateTime keep views of the times (and date)
// inside their record. A stored view holds no reference to its parent, so
// parent and views form no reference cycle and are freed as soon as the
// parent is dropped. A stored view may however outlive its parent's hold on
// it (`r.start_time` kept after `r` is gone). The parent therefore releases
// each stored view through `release_stored_view`: when someone else still
// holds the view, the view is given a reference to the record's keeper first:
//   - a parent that owns its record turns the record over to a keeper object
//     (a capsule that frees the record when the last holder goes) and keeps
//     reading it through that keeper;
//   - a parent that is itself a view hands on what keeps its record alive
//     (its `base`); a record owned outside Python (null `base`) lives as long
//     as its owner says.
// Parents and views are structs with the fields `header`, `owner` and `base`
// (views: `base` only), as the classes of this module lay them out.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

#include <cstdlib>

namespace venuecal {

namespace detail {

inline void free_record_capsule(PyObject *capsule) {
    std::free(PyCapsule_GetPointer(capsule, nullptr));
}

} // namespace detail

// What keeps `parent`'s record alive (borrowed; null when nothing in Python
// does). An owning parent turns its record over to a new keeper here; if that
// keeper cannot be made, the record is left allocated rather than freed under
// a view.
template <class Parent>
PyObject *record_keeper(Parent *parent) {
    if (parent->owner && parent->header != nullptr) {
        // This may run while an exception propagates: keep it as it is.
#if PY_VERSION_HEX >= 0x030C0000
        PyObject *pending = PyErr_GetRaisedException();
        PyObject *keeper = PyCapsule_New(parent->header, nullptr, detail::free_record_capsule);
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
#else
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *keeper = PyCapsule_New(parent->header, nullptr, detail::free_record_capsule);
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
#endif
        parent->owner = 0;
        if (keeper == nullptr) return nullptr; // the record leaks, safely
        py::Ref old_base = py::Ref::steal(parent->base); // null for an owner
        parent->base = keeper;
    }
    return parent->base;
}

// A new parent of `type` over `header` (SessionTimeRange, SessionDateRange,
// SessionDateTime): `make_shell` makes it without a record, `attach` gives
// it the record and builds its stored views. An owned record (owner 1) is
// handed over: freed here when no parent can be made, else the parent's to
// free, also when `attach` fails.
template <class Record>
PyObject *parent_over(PyTypeObject *type, Record *header, int owner, PyObject *(*make_shell)(PyTypeObject *),
                      bool (*attach)(PyObject *, Record *, int)) {
    py::Ref self = py::Ref::steal(make_shell(type));
    if (!self) {
        if (owner) std::free(header);
        return nullptr;
    }
    if (!attach(self.get(), header, owner)) return nullptr;
    return self.release();
}

// Drops the parent's reference to the view stored in `slot` (leaving
// `replacement`, borrowed, there) after tying a view that others still hold
// to the record's keeper.
template <class ViewObject, class Parent>
void release_stored_view(Parent *parent, PyObject *&slot, PyObject *replacement) {
    py::Ref view = py::Ref::steal(slot);
    slot = Py_XNewRef(replacement);
    if (!view || view.get() == Py_None || Py_REFCNT(view.get()) == 1) return;
    auto *held = reinterpret_cast<ViewObject *>(view.get());
    if (held->base == nullptr) held->base = Py_XNewRef(record_keeper(parent));
}

} // namespace venuecal
