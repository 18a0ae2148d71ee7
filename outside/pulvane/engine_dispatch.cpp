// Routing one message: the hook filed under the message topic's key in the
// exact map, then every hook of the generic map (in filing order) whose
// template matches the message topic; finally the payload is released with
// its own `free`. All of it holds the interpreter lock, which is also what
// keeps the maps and handler arrays still while they are read: writers
// (registration here or in other modules) hold it too.
#include <vector>

#include "pulvane/buscore_internal.h"
#include "topics/topic_match.h"

namespace buscore {

using py::Ref;

namespace {

void fire(PyObject *hook, evt_message_payload *payload) {
    if (!PyObject_TypeCheck(hook, event_hook_type)) return;
    event_hook_table->c_fire(reinterpret_cast<EventHookObject *>(hook), payload);
}

bool template_matches(PyObject *hook, const evt_topic *topic) {
    if (!PyObject_TypeCheck(hook, event_hook_type)) return false;
    PyObject *template_topic = reinterpret_cast<EventHookObject *>(hook)->topic;
    if (template_topic == nullptr || !PyObject_TypeCheck(template_topic, topic_type)) return false;
    return c_topic_matches(record_of(template_topic), topic, search_pattern, nullptr) != 0;
}

} // namespace

int search_pattern(const char *expression, const char *text, size_t length, void * /*user*/) {
    Ref re = Ref::steal(PyImport_ImportModule("re"));
    Ref compiled = re ? Ref::steal(PyObject_CallMethod(re.get(), "compile", "s", expression)) : Ref();
    Ref subject = compiled ? Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr)) : Ref();
    Ref found = subject ? Ref::steal(PyObject_CallMethod(compiled.get(), "search", "O", subject.get())) : Ref();
    if (!found) {
        PyErr_Clear();
        return 0;
    }
    return found.get() != Py_None;
}

void engine_c_dispatch(PulvaneObject *self, evt_message_payload *payload) {
    if (payload == nullptr) return;
    Ref keep_engine = Ref::borrow(reinterpret_cast<PyObject *>(self));
    const evt_topic *topic = payload->topic;
    if (topic != nullptr && topic->key != nullptr && topic->key_len != 0) {
        if (PyObject *exact = filed_hook(self->exact_hooks, topic)) {
            Ref hook = Ref::borrow(exact); // a handler may pop it from the map
            fire(hook.get(), payload);
        }
        // A snapshot: handlers may file or pop hooks (and so rehash the map).
        std::vector<Ref> generic;
        if (hooks_in_order(self->generic_hooks, generic)) {
            for (const Ref &hook : generic) {
                if (template_matches(hook.get(), topic)) fire(hook.get(), payload);
            }
        } else {
            PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        }
    }
    if (payload->free != nullptr) payload->free(payload);
}

} // namespace buscore
