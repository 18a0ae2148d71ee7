// Messages put by Python code: the 64-byte payload (the bus block, then the
// Python block holding the topic, the empty tuple, the message keywords and
// those keywords with "topic" added), queued without waiting. The buffers
// are pooled; a put() of the usual shape builds both dicts in one pass.
#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/signature.h"

namespace buscore {

using py::Ref;

namespace {

// Payload buffers of the engines' shared protocol, kept for the next message
// instead of going back to the allocator (whose lock every request and
// release would take). Requests and releases hold the interpreter lock,
// which is what keeps the pool still.
class PayloadPool {
public:
    evt_pymessage *take() {
        if (count_ != 0) return kept_[--count_];
        return static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), engine_protocol));
    }
    void give_back(evt_pymessage *message) {
        if (count_ < kKept) {
            kept_[count_++] = message;
            return;
        }
        c_ap_free(message);
    }

private:
    static constexpr size_t kKept = 64;
    evt_pymessage *kept_[kKept] = {};
    size_t count_ = 0;
};

PayloadPool payload_pool; // for the life of the process

// Drops the Python block's references. Needs the interpreter lock; the
// consumer calls a payload's `free` after dispatch.
evt_pymessage *drop_references(evt_message_payload *payload) {
    auto *message = reinterpret_cast<evt_pymessage *>(payload);
    Py_CLEAR(message->python.topic);
    Py_CLEAR(message->python.args);
    Py_CLEAR(message->python.kwargs);
    Py_CLEAR(message->python.topic_kwargs);
    return message;
}

// `free` of a payload from the pool, and of one from any other protocol.
void release_pooled_payload(evt_message_payload *payload) {
    if (payload != nullptr) payload_pool.give_back(drop_references(payload));
}

void release_payload(evt_message_payload *payload) {
    if (payload != nullptr) c_ap_free(drop_references(payload));
}

PyObject *empty_tuple() {
    static PyObject *empty = PyTuple_New(0); // kept for the life of the process
    return empty;
}

PyObject *topic_name() {
    static PyObject *name = PyUnicode_InternFromString("topic"); // kept for the life of the process
    return name;
}

// A payload for `topic` owning `kwargs` (a fresh dict of the message's
// keywords) and `topic_kwargs` (those keywords and "topic"); null with an
// exception set.
evt_message_payload *make_payload(PyObject *topic, Ref kwargs, Ref topic_kwargs, allocator_protocol *protocol) {
    PyObject *no_arguments = empty_tuple();
    if (no_arguments == nullptr) return nullptr;
    const bool pooled = protocol == engine_protocol;
    auto *message = pooled ? payload_pool.take()
                           : static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), protocol));
    if (message == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    message->message.args = &message->python;
    message->message.topic = record_of(topic);
    message->message.reserved = 0;
    message->message.free = pooled ? release_pooled_payload : release_payload;
    message->python.topic = Py_NewRef(topic);
    message->python.args = Py_NewRef(no_arguments);
    message->python.kwargs = kwargs.release();
    message->python.topic_kwargs = topic_kwargs.release();
    return &message->message;
}

// Queues a payload. A full queue refuses it with RuntimeError: the caller
// hears of it, so it is not one of the engine's drops.
int push_payload(PulvaneObject *self, evt_message_payload *payload) {
    if (payload == nullptr) return -1;
    if (c_evt_engine_try_push(self->engine, payload) != EVT_QUEUE_OK) {
        payload->free(payload);
        PyErr_Format(PyExc_RuntimeError, "event queue is full (%llu messages)",
                     static_cast<unsigned long long>(self->engine->capacity));
        return -1;
    }
    return 0;
}

// Queues a message whose keyword dict `kwargs` is the message's own.
int put_owned(PulvaneObject *self, PyObject *topic, Ref kwargs) {
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs.get()));
    PyObject *name = topic_name();
    if (!topic_kwargs || name == nullptr || PyDict_SetDefault(topic_kwargs.get(), name, topic) == nullptr) return -1;
    return push_payload(self, make_payload(topic, std::move(kwargs), std::move(topic_kwargs), self->payload_protocol));
}

// put() called the usual way: keywords only, `topic` among them under the
// interned name, every other keyword a str of another length than "topic".
// Builds the message's two dicts straight from the call. 1 when done (or
// refused with an exception: -1), 0 when the call is of another shape and
// goes through the full binder, which also words every argument error.
int put_from_call(PulvaneObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *name = topic_name();
    if (PyVectorcall_NARGS(nargs) != 0 || kwnames == nullptr || name == nullptr) return 0;
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    PyObject *topic = nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
        if (keyword == name) {
            topic = args[k];
        } else if (!PyUnicode_CheckExact(keyword) || PyUnicode_GET_LENGTH(keyword) == PyUnicode_GET_LENGTH(name)) {
            return 0;
        }
    }
    if (topic == nullptr) return 0;
    if (!py::check_arg_type(topic, topic_type, "topic", false)) return -1;
    Ref keep_topic = Ref::borrow(topic);
    Ref kwargs = Ref::steal(PyDict_New());
    Ref topic_kwargs = kwargs ? Ref::steal(PyDict_New()) : Ref();
    if (!topic_kwargs) return -1;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
        if (keyword == name) continue;
        if (PyDict_SetItem(kwargs.get(), keyword, args[k]) < 0 ||
            PyDict_SetItem(topic_kwargs.get(), keyword, args[k]) < 0) {
            return -1;
        }
    }
    if (PyDict_SetItem(topic_kwargs.get(), name, topic) < 0) return -1;
    const int queued = push_payload(self, make_payload(topic, std::move(kwargs), std::move(topic_kwargs),
                                                       self->payload_protocol));
    return queued < 0 ? -1 : 1;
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
    const int done = put_from_call(as_engine(self), args, nargs, kwnames);
    if (done < 0) return nullptr;
    if (done > 0) Py_RETURN_NONE;
    // put(*, topic, **kwargs): the other keywords, in a dict of their own,
    // become the message's. A vector call: the binder builds that one dict
    // straight from the call's keyword names, with no dict of the whole call.
    static constexpr const char *kNames[] = {"topic"};
    static constexpr py::Signature kSig{.function = "put", .names = kNames, .required = 1, .positional = 0,
                                        .var_keywords = true};
    PyObject *topic;
    Ref rest;
    if (!py::bind(kSig, args, nargs, kwnames, &topic, &rest)) return nullptr;
    Ref keep_topic = Ref::borrow(topic);
    if (!py::check_arg_type(topic, topic_type, "topic", false)) return nullptr;
    if (put_owned(as_engine(self), topic, std::move(rest)) < 0) return nullptr;
    Py_RETURN_NONE;
}

} // namespace buscore
