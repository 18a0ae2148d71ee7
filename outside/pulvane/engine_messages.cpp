// Messages put by Python code: the 64-byte payload (the bus block, then the
// Python block holding the topic, the empty tuple, the message keywords and
// those keywords with "topic" added), queued without waiting.
#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/signature.h"

namespace buscore {

using py::Ref;

namespace {

// Drops the Python block's references and releases the buffer. Needs the
// interpreter lock; the consumer calls it after dispatch.
void release_payload(evt_message_payload *payload) {
    if (payload == nullptr) return;
    auto *message = reinterpret_cast<evt_pymessage *>(payload);
    Py_CLEAR(message->python.topic);
    Py_CLEAR(message->python.args);
    Py_CLEAR(message->python.kwargs);
    Py_CLEAR(message->python.topic_kwargs);
    c_ap_free(payload);
}

PyObject *empty_tuple() {
    static PyObject *empty = PyTuple_New(0); // kept for the life of the process
    return empty;
}

// A payload for `topic` owning `kwargs` (a fresh dict of the message's
// keywords); null with an exception set.
evt_message_payload *make_payload(PyObject *topic, Ref kwargs, allocator_protocol *protocol) {
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs.get()));
    if (!topic_kwargs) return nullptr;
    static PyObject *topic_key = PyUnicode_InternFromString("topic"); // kept for the life of the process
    if (topic_key == nullptr || PyDict_SetDefault(topic_kwargs.get(), topic_key, topic) == nullptr) return nullptr;
    PyObject *no_arguments = empty_tuple();
    if (no_arguments == nullptr) return nullptr;
    auto *message = static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), protocol));
    if (message == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    message->message.args = &message->python;
    message->message.topic = record_of(topic);
    message->message.free = release_payload;
    message->python.topic = Py_NewRef(topic);
    message->python.args = Py_NewRef(no_arguments);
    message->python.kwargs = kwargs.release();
    message->python.topic_kwargs = topic_kwargs.release();
    return &message->message;
}

// Queues a message whose keyword dict `kwargs` is the message's own. A full
// queue refuses it with RuntimeError: the caller hears of it, so it is not
// one of the engine's drops.
int put_owned(PulvaneObject *self, PyObject *topic, Ref kwargs) {
    evt_message_payload *payload = make_payload(topic, std::move(kwargs), self->payload_protocol);
    if (payload == nullptr) return -1;
    if (c_evt_engine_try_push(self->engine, payload) != EVT_QUEUE_OK) {
        payload->free(payload);
        PyErr_Format(PyExc_RuntimeError, "event queue is full (%llu messages)",
                     static_cast<unsigned long long>(self->engine->capacity));
        return -1;
    }
    return 0;
}

} // namespace

int engine_c_put(PulvaneObject *self, PyObject *topic, PyObject *kwargs) {
    if (!py::check_arg_type(topic, topic_type, "topic", false)) return -1;
    if (kwargs != nullptr && !PyDict_Check(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "kwargs must be dict");
        return -1;
    }
    Ref own_kwargs = Ref::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New());
    if (!own_kwargs) return -1;
    return put_owned(self, topic, std::move(own_kwargs));
}

PyObject *engine_put(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // put(*, topic, **kwargs): the other keywords, in a dict of their own,
    // become the message's. A vector call: the binder builds that one dict
    // straight from the call's keyword names, with no dict of the whole call.
    static constexpr const char *kNames[] = {"topic"};
    static constexpr py::Signature kSig{"put", kNames, /*required=*/1, /*positional=*/0, /*var_keywords=*/true};
    PyObject *topic;
    Ref rest;
    if (!py::bind(kSig, args, nargs, kwnames, &topic, &rest)) return nullptr;
    Ref keep_topic = Ref::borrow(topic);
    if (!py::check_arg_type(topic, topic_type, "topic", false)) return nullptr;
    if (put_owned(as_engine(self), topic, std::move(rest)) < 0) return nullptr;
    Py_RETURN_NONE;
}

} // namespace buscore
