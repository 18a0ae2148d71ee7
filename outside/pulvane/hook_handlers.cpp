// Python handler entries of a hook. Each holds one reference to its callable
// in `user`; C entries (kind 12) belong to whoever appended them.
#include "bus/evt_hook_handlers.h"
#include "pulvane/nimbel_internal.h"
#include "pyapi/ref.h"

namespace nimbel {

namespace {

using py::Ref;

// Index of the first Python entry equal to `handler`, -1 when none, -2 on
// an error raised by a comparison.
int64_t find_python_handler(const evt_hook *hook, PyObject *handler) {
    for (uint64_t i = 0; i < hook->n_handlers; ++i) {
        const evt_hook_handler &entry = hook->handlers[i];
        if (entry.kind != EVT_HANDLER_PYTHON) continue;
        // Equality, not identity: bound methods are made afresh on each access.
        // Held: the comparison may run code that removes the entry.
        Ref held = Ref::borrow(static_cast<PyObject *>(entry.user));
        const int same = PyObject_RichCompareBool(held.get(), handler, Py_EQ);
        if (same < 0) return -2;
        if (same) return static_cast<int64_t>(i);
    }
    return -1;
}

} // namespace

int hook_add_handler(EventHookObject *self, PyObject *handler) {
    int64_t found = find_python_handler(self->record, handler);
    if (found == -2) return -1;
    if (found >= 0) return 0;
    if (c_evt_hook_append(self->record, EVT_HANDLER_PYTHON, nullptr, handler) != EVT_HOOK_OK) {
        PyErr_NoMemory();
        return -1;
    }
    py::retain_object(handler); // the entry's reference
    return 0;
}

int hook_remove_handler(EventHookObject *self, PyObject *handler) {
    int64_t found = find_python_handler(self->record, handler);
    if (found == -2) return -1;
    if (found < 0) return 0;
    // The entry's reference, released once the entry is gone.
    Ref held = Ref::steal(static_cast<PyObject *>(self->record->handlers[found].user));
    c_evt_hook_remove_at(self->record, static_cast<uint64_t>(found));
    return 1;
}

void hook_drop_python_handlers(EventHookObject *self) {
    evt_hook *hook = self->record;
    for (uint64_t i = hook->n_handlers; i-- > 0;) {
        if (i >= hook->n_handlers || hook->handlers[i].kind != EVT_HANDLER_PYTHON) continue;
        // The entry's reference, released once the entry is gone: that may
        // run code, and the index check above copes with a changed array.
        Ref held = Ref::steal(static_cast<PyObject *>(hook->handlers[i].user));
        c_evt_hook_remove_at(hook, i);
    }
}

} // namespace nimbel
