// The consumer: a thread that waits on the queue and dispatches each message
// with the interpreter lock held, started by start() and ended by stop();
// and the synchronous run_once() / drain() for callers that dispatch on
// their own thread. No thread exists until start().
//
// A running engine is kept in the module's registry (a strong reference), so
// it cannot be torn down under its thread; at interpreter exit every running
// consumer is stopped.
#include <memory>
#include <system_error>
#include <thread>

#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"

namespace buscore {

using py::Ref;

namespace {

struct Consumer {
    std::thread thread;
    std::thread::id id;
    bool stopping = false;
};

PyObject *running_engines = nullptr; // set of engines with a consumer thread

Consumer *consumer_of(const PulvaneObject *self) { return static_cast<Consumer *>(self->consumer); }

void consume(PulvaneObject *self) {
    evt_engine *engine = self->engine;
    // The queue lock is never held while the interpreter lock is taken.
    while (evt_message_payload *payload = c_evt_engine_wait_pop(engine)) {
        PyGILState_STATE gil = PyGILState_Ensure();
        engine_c_dispatch(self, payload);
        PyGILState_Release(gil);
    }
}

// Ends the consumer thread: waits for it without the interpreter lock.
void join_consumer(PulvaneObject *self, Consumer *consumer) {
    consumer->stopping = true;
    c_evt_engine_request_stop(self->engine);
    Py_BEGIN_ALLOW_THREADS
    consumer->thread.join();
    Py_END_ALLOW_THREADS
    self->consumer = nullptr;
    delete consumer;
    c_evt_engine_clear_stop(self->engine);
}

} // namespace

bool engine_is_running(const PulvaneObject *self) {
    const Consumer *consumer = consumer_of(self);
    return consumer != nullptr && !consumer->stopping;
}

PyObject *engine_start(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    if (Consumer *running = consumer_of(engine)) {
        if (running->stopping) {
            PyErr_SetString(PyExc_RuntimeError, "the engine's consumer is stopping");
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (PySet_Add(running_engines, self) < 0) return nullptr;
    try {
        auto consumer = std::make_unique<Consumer>();
        consumer->thread = std::thread(consume, engine);
        consumer->id = consumer->thread.get_id();
        engine->consumer = consumer.release();
    } catch (const std::exception &) {
        PySet_Discard(running_engines, self);
        PyErr_SetString(PyExc_RuntimeError, "can't start the engine's consumer thread");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *engine_stop(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    Consumer *consumer = consumer_of(engine);
    if (consumer == nullptr || consumer->stopping) Py_RETURN_NONE;
    if (consumer->id == std::this_thread::get_id()) {
        PyErr_SetString(PyExc_RuntimeError, "an engine cannot be stopped from its own consumer thread");
        return nullptr;
    }
    join_consumer(engine, consumer);
    if (PySet_Discard(running_engines, self) < 0) return nullptr;
    Py_RETURN_NONE;
}

void engine_stop_for_dealloc(PulvaneObject *self) {
    // Only reached when the registry lost its reference some other way.
    if (Consumer *consumer = consumer_of(self)) join_consumer(self, consumer);
}

PyObject *engine_run_once(PyObject *self, PyObject * /*unused*/) {
    evt_message_payload *payload = c_evt_engine_pop(as_engine(self)->engine);
    if (payload == nullptr) Py_RETURN_FALSE;
    engine_c_dispatch(as_engine(self), payload);
    Py_RETURN_TRUE;
}

PyObject *engine_drain(PyObject *self, PyObject * /*unused*/) {
    unsigned long long dispatched = 0;
    while (evt_message_payload *payload = c_evt_engine_pop(as_engine(self)->engine)) {
        engine_c_dispatch(as_engine(self), payload);
        ++dispatched;
    }
    return PyLong_FromUnsignedLongLong(dispatched);
}

PyObject *stop_consumers(PyObject * /*module*/, PyObject * /*unused*/) {
    Ref engines = Ref::steal(PySequence_List(running_engines));
    if (!engines) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(engines.get()); ++i) {
        Ref done = Ref::steal(engine_stop(PyList_GET_ITEM(engines.get(), i), nullptr));
        if (!done) PyErr_WriteUnraisable(PyList_GET_ITEM(engines.get(), i));
    }
    Py_RETURN_NONE;
}

bool init_consumer_registry(PyObject *module) {
    if (running_engines == nullptr) {
        running_engines = PySet_New(nullptr);
        if (running_engines == nullptr) return false;
    }
    if (PyModule_AddObjectRef(module, "_running_engines", running_engines) < 0) return false;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    Ref stop_all = atexit ? Ref::steal(PyObject_GetAttrString(module, "_stop_consumers")) : Ref();
    Ref registered = stop_all ? Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", stop_all.get())) : Ref();
    return static_cast<bool>(registered);
}

} // namespace buscore
