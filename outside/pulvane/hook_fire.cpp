// Calling a hook's handlers for one message. The handler array may be grown,
// shrunk or reallocated by the handlers themselves (a simulator registering
// or unregistering), so the walk goes over a snapshot, and an entry removed
// meanwhile is skipped rather than called with a user that may be gone.
#include <new>
#include <vector>

#include "pulvane/nimbel_internal.h"
#include "pyapi/ref.h"

namespace nimbel {

namespace {

using py::Ref;

bool still_present(const evt_hook *hook, const evt_hook_handler &entry) {
    for (uint64_t i = 0; i < hook->n_handlers; ++i) {
        const evt_hook_handler &live = hook->handlers[i];
        if (live.kind == entry.kind && live.fn == entry.fn && live.user == entry.user) return true;
    }
    return false;
}

void call_python_handler(PyObject *handler, evt_message_payload *payload) {
    evt_pypayload *block = payload->args;
    if (block == nullptr || block->topic_kwargs == nullptr || !PyDict_Check(block->topic_kwargs)) return;
    static PyObject *no_arguments = PyTuple_New(0); // kept for the life of the process
    if (no_arguments == nullptr) {
        PyErr_WriteUnraisable(handler);
        return;
    }
    Ref result = Ref::steal(PyObject_Call(handler, no_arguments, block->topic_kwargs));
    if (!result) PyErr_WriteUnraisable(handler);
}

} // namespace

void hook_fire(EventHookObject *self, evt_message_payload *payload) {
    Ref keep_hook = Ref::borrow(reinterpret_cast<PyObject *>(self));
    std::vector<evt_hook_handler> snapshot;
    std::vector<Ref> callables; // Python handlers stay alive for their call
    try {
        snapshot.assign(self->record->handlers, self->record->handlers + self->record->n_handlers);
        for (const evt_hook_handler &entry : snapshot) {
            if (entry.kind == EVT_HANDLER_PYTHON) callables.push_back(Ref::borrow(static_cast<PyObject *>(entry.user)));
        }
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        return;
    }
    for (const evt_hook_handler &entry : snapshot) {
        if (!still_present(self->record, entry)) continue;
        if (entry.kind == EVT_HANDLER_C && entry.fn != nullptr) {
            entry.fn(payload, entry.user);
            if (PyErr_Occurred()) PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        } else if (entry.kind == EVT_HANDLER_PYTHON) {
            call_python_handler(static_cast<PyObject *>(entry.user), payload);
        }
    }
}

} // namespace nimbel
