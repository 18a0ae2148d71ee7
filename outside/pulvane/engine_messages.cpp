// Messages put by Python code: the 64-byte payload (the bus block, then the
// Python block holding the topic, the empty tuple, the message keywords and
// those keywords with "topic" added), queued without waiting. The buffers
// are pooled; a put() of the usual shape builds both dicts in one pass.
#include <new>
#include <vector>

#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/override.h"
#include "pyapi/signature.h"

namespace buscore {

using py::Ref;

namespace {

// Payload buffers of the engines' shared protocol, kept for the next message
// instead of going back to the allocator (whose lock every request and
// release would take). A back-test queues thousands of messages between two
// drains, so the pool keeps as many buffers as were in flight at the
// busiest moment, up to one default queue's worth; the kept buffers are
// linked through their first word. Requests and releases hold the
// interpreter lock, which is what keeps the pool still.
class PayloadPool {
public:
    evt_pymessage *take() {
        if (kept_ == nullptr) return static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), engine_protocol));
        evt_pymessage *message = kept_;
        kept_ = next_of(message);
        --count_;
        return message;
    }
    void give_back(evt_pymessage *message) {
        if (count_ == kKept) {
            c_ap_free(message);
            return;
        }
        message->message.args = reinterpret_cast<evt_pypayload *>(kept_);
        kept_ = message;
        ++count_;
    }

private:
    static constexpr size_t kKept = 65536;
    static evt_pymessage *next_of(evt_pymessage *message) {
        return reinterpret_cast<evt_pymessage *>(message->message.args);
    }
    evt_pymessage *kept_ = nullptr;
    size_t count_ = 0;
};

PayloadPool payload_pool; // for the life of the process

// Drops the Python block's references. Needs the interpreter lock; the
// consumer calls a payload's `free` after dispatch.
evt_pymessage *drop_references(evt_message_payload *payload) {
    auto *message = reinterpret_cast<evt_pymessage *>(payload);
    py::replace_field(message->python.topic, nullptr);
    py::replace_field(message->python.args, nullptr);
    py::replace_field(message->python.kwargs, nullptr);
    py::replace_field(message->python.topic_kwargs, nullptr);
    return message;
}

// `free` of a payload from the pool, and of one from any other protocol.
void release_pooled_payload(evt_message_payload *payload) {
    if (payload != nullptr) payload_pool.give_back(drop_references(payload));
}

void release_payload(evt_message_payload *payload) {
    if (payload != nullptr) c_ap_free(drop_references(payload));
}

// A payload for `topic` owning `kwargs` (a fresh dict of the message's
// keywords) and `topic_kwargs` (those keywords and "topic"); null with an
// exception set.
evt_message_payload *make_payload(PyObject *topic, Ref kwargs, Ref topic_kwargs, allocator_protocol *protocol) {
    PyObject *no_arguments = state().empty_args;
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

// A copy of a message's keywords (a dict without "topic") with "topic" set
// last. Copying a small dict clones its table at once, which costs less
// than inserting the keywords again one by one.
Ref with_topic(PyObject *kwargs, PyObject *topic) {
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs));
    if (!topic_kwargs || PyDict_SetItem(topic_kwargs.get(), state().names.topic, topic) < 0) return {};
    return topic_kwargs;
}

// Queues a message whose keyword dict `kwargs` is the message's own.
int put_owned(PulvaneObject *self, PyObject *topic, Ref kwargs) {
    Ref topic_kwargs = Ref::steal(PyDict_Copy(kwargs.get()));
    if (!topic_kwargs || PyDict_SetDefault(topic_kwargs.get(), state().names.topic, topic) == nullptr) return -1;
    return push_payload(self, make_payload(topic, std::move(kwargs), std::move(topic_kwargs), self->payload_protocol));
}

// put() called the usual way: keywords only, `topic` among them under the
// interned name, every other keyword a str of another length than "topic".
// Builds the message's two dicts straight from the call. 1 when done (or
// refused with an exception: -1), 0 when the call is of another shape and
// goes through the full binder, which also words every argument error.
int put_from_call(PulvaneObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *name = state().names.topic;
    if (PyVectorcall_NARGS(nargs) != 0 || kwnames == nullptr) return 0;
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
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return -1;
    Ref keep_topic = Ref::borrow(topic);
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return -1;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
        if (keyword == name) continue;
        if (PyDict_SetItem(kwargs.get(), keyword, args[k]) < 0) return -1;
    }
    // No keyword but `topic` is "topic": set last, it is not there yet.
    Ref topic_kwargs = with_topic(kwargs.get(), topic);
    if (!topic_kwargs) return -1;
    const int queued = push_payload(self, make_payload(topic, std::move(kwargs), std::move(topic_kwargs),
                                                       self->payload_protocol));
    return queued < 0 ? -1 : 1;
}

// put(topic=topic, <key>=value) of a Python subclass that overrides put.
int put_through_override(const py::Override &override, PyObject *topic, PyObject *key, PyObject *value) {
    Ref kwnames = Ref::steal(PyTuple_Pack(2, state().names.topic, key));
    if (!kwnames) return -1;
    PyObject *args[] = {topic, value};
    return override.vectorcall(args, 0, kwnames.get()) ? 0 : -1;
}

} // namespace

int engine_c_put_one(PulvaneObject *self, PyObject *topic, PyObject *key, PyObject *value) {
    py::Override override(self, &Pulvane_Type, "put", engine_put);
    if (override.failed()) return -1;
    if (!override.absent()) return put_through_override(override, topic, key, value);
    PyObject *name = state().names.topic;
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return -1;
    }
    // Two interned strs are equal only when they are the same object.
    const int is_topic = key == name ? 0 : PyUnicode_CHECK_INTERNED(key) ? 1 : PyUnicode_Compare(key, name);
    if (is_topic == -1 && PyErr_Occurred()) return -1;
    if (is_topic == 0) {
        PyErr_SetString(PyExc_TypeError, "put() got multiple values for argument 'topic'");
        return -1;
    }
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return -1;
    Ref keep_topic = Ref::borrow(topic);
    // The two dicts put() builds for the call put(topic=..., key=value):
    // {key: value} and {key: value, "topic": topic}.
    Ref kwargs = state().message_dicts.take();
    Ref topic_kwargs = kwargs ? state().message_dicts.take() : Ref();
    if (!topic_kwargs || PyDict_SetItem(kwargs.get(), key, value) < 0 ||
        PyDict_SetItem(topic_kwargs.get(), key, value) < 0 || PyDict_SetItem(topic_kwargs.get(), name, topic) < 0) {
        return -1;
    }
    evt_message_payload *payload =
        make_payload(topic, std::move(kwargs), std::move(topic_kwargs), self->payload_protocol);
    // A simulator's updates, put here, wait in bulk for the next drain.
    evt_payload_park(payload);
    return push_payload(self, payload);
}

void recycle_unread_dicts(evt_message_payload *payload) {
    // Only a payload made here from the pool has dicts made for it alone;
    // parked ones were never listed by the collector either (gc.get_objects
    // lists tracked objects only), so nothing but the payload can reach them.
    if (payload == nullptr || payload->free != release_pooled_payload || payload->args == nullptr) return;
    evt_pypayload *block = payload->args;
    for (PyObject **field : {&block->kwargs, &block->topic_kwargs}) {
        PyObject *dict = *field;
        if (dict == nullptr || !PyDict_CheckExact(dict) || PyObject_GC_IsTracked(dict)) continue;
        *field = nullptr;
        Ref owned = Ref::steal(dict);
        PyDict_Clear(dict); // drops what the message held, as freeing it would
        state().message_dicts.keep(std::move(owned));
    }
}

int engine_c_put(PulvaneObject *self, PyObject *topic, PyObject *kwargs) {
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return -1;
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
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return nullptr;
    if (put_owned(as_engine(self), topic, std::move(rest)) < 0) return nullptr;
    Py_RETURN_NONE;
}

} // namespace buscore
