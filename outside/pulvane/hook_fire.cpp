// Calling a hook's handlers for one message. The handler array may be grown,
// shrunk or reallocated by the handlers themselves (a simulator registering
// or unregistering), so the walk goes over a snapshot, and an entry removed
// meanwhile is skipped rather than called with a user that may be gone. The
// snapshot of a hook with few handlers (the usual case) lives on the stack.
#include <new>
#include <vector>

#include "pulvane/nimbel_internal.h"
#include "pyapi/keyword_call.h"
#include "pyapi/ref.h"
#include "pyapi/unraisable.h"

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
    Ref result = py::call_with_keywords(handler, block->topic_kwargs);
    // Reported, and a KeyboardInterrupt set pending again for the main
    // thread (pyapi/unraisable.h): drain() there stops before the next
    // message, and from a consumer thread it interrupts the main thread
    // while the consumer goes on.
    if (!result) py::report_unraisable(handler);
}

// Calls the entries of a snapshot, each only if it is still on the hook.
void fire_snapshot(EventHookObject *self, const evt_hook_handler *snapshot, size_t count,
                   evt_message_payload *payload) {
    for (size_t i = 0; i < count; ++i) {
        const evt_hook_handler &entry = snapshot[i];
        if (!still_present(self->record, entry)) continue;
        if (entry.kind == EVT_HANDLER_C && entry.fn != nullptr) {
            entry.fn(payload, entry.user);
            if (PyErr_Occurred()) py::report_unraisable(reinterpret_cast<PyObject *>(self));
        } else if (entry.kind == EVT_HANDLER_PYTHON) {
            call_python_handler(static_cast<PyObject *>(entry.user), payload);
        }
    }
}

// A hook with this many handlers or fewer is walked from a snapshot on the
// stack; more take one from the heap.
constexpr size_t kStackHandlers = 8;

} // namespace

void hook_fire(EventHookObject *self, evt_message_payload *payload) {
    Ref keep_hook = Ref::borrow(reinterpret_cast<PyObject *>(self));
    const evt_hook *record = self->record;
    const size_t count = static_cast<size_t>(record->n_handlers);
    if (count <= kStackHandlers) {
        evt_hook_handler snapshot[kStackHandlers];
        Ref callables[kStackHandlers]; // Python handlers stay alive for their call
        for (size_t i = 0; i < count; ++i) {
            snapshot[i] = record->handlers[i];
            if (snapshot[i].kind == EVT_HANDLER_PYTHON) {
                callables[i] = Ref::borrow(static_cast<PyObject *>(snapshot[i].user));
            }
        }
        fire_snapshot(self, snapshot, count, payload);
        return;
    }
    std::vector<evt_hook_handler> snapshot;
    std::vector<Ref> callables;
    try {
        snapshot.assign(record->handlers, record->handlers + count);
        for (const evt_hook_handler &entry : snapshot) {
            if (entry.kind == EVT_HANDLER_PYTHON) callables.push_back(Ref::borrow(static_cast<PyObject *>(entry.user)));
        }
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        py::report_unraisable(reinterpret_cast<PyObject *>(self));
        return;
    }
    fire_snapshot(self, snapshot.data(), snapshot.size(), payload);
}

} // namespace nimbel
