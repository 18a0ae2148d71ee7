// The consumer: a thread that waits on the queue and dispatches each message
// with the interpreter lock held, started by start() and ended by stop();
// and the synchronous run_once() / drain() for callers that dispatch on
// their own thread. No thread exists until start().
//
// A running consumer holds a reference to its engine (one the collector
// cannot see), so an engine is never torn down under its thread: a started
// engine lives until stop(), even when nothing else refers to it. At
// interpreter exit every running consumer is stopped.
//
// Ending a consumer. stop() on any other thread asks it to end and joins
// it with the interpreter lock released; when several threads stop (or
// start) the engine at once, one joins and the others wait for that join,
// so each returns only once the thread has ended. stop() on the consumer's
// own thread (from a handler) only asks: the consumer ends after the current
// message and, unless another thread is joining it by then, detaches itself
// and lets go of its engine.
#include <mutex>
#include <system_error>
#include <thread>

#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/pending_error.h"
#include "pyapi/unraisable.h"

namespace buscore {

using py::Ref;

// One consumer thread. `thread` is joined or detached by whoever holds
// `join_mutex`; the other fields need the interpreter lock.
struct ConsumerRun {
    std::thread thread;
    std::thread::id id;
    std::mutex join_mutex;
    bool stop_asked = false;
    PyObject *engine = nullptr; // the run's own reference, released when the run is forgotten
};

namespace {

// Engines with a consumer run (borrowed: each run holds its engine).
std::vector<PyObject *> running_engines;

// Takes the run off its engine: the queue may be consumed again and the
// run's reference goes (last, since it may free the engine).
void forget(const std::shared_ptr<ConsumerRun> &run) {
    if (run->engine == nullptr) return; // another waiter got here first
    PulvaneObject *engine = as_engine(run->engine);
    runtime_of(engine)->consumer.reset();
    c_evt_engine_clear_stop(engine->engine);
    std::erase(running_engines, run->engine);
    report_drops(engine, DropReport::now);
    Ref release = Ref::steal(run->engine);
    run->engine = nullptr;
}

// Waits, without the interpreter lock, until the run's thread has ended;
// not on that thread. The caller holds a reference to the engine.
void wait_for_end(const std::shared_ptr<ConsumerRun> &run) {
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard<std::mutex> hold(run->join_mutex);
        if (run->thread.joinable()) run->thread.join();
    }
    Py_END_ALLOW_THREADS
    forget(run);
}

// The consumer's own end, once a stop was asked; interpreter lock held.
// A stopper that already holds the join lock is joining this thread and
// forgets the run itself; otherwise the thread detaches.
void end_by_itself(const std::shared_ptr<ConsumerRun> &run) {
    std::unique_lock<std::mutex> hold(run->join_mutex, std::try_to_lock);
    if (!hold.owns_lock()) return;
    run->thread.detach();
    hold.unlock();
    forget(run);
}

void consume(PulvaneObject *self, std::shared_ptr<ConsumerRun> run) {
    evt_engine *queue = self->engine;
    // The queue lock is never held while the interpreter lock is taken.
    while (evt_message_payload *payload = c_evt_engine_wait_pop(queue)) {
        PyGILState_STATE gil = PyGILState_Ensure();
        engine_c_dispatch(self, payload);
        report_drops(self, DropReport::when_due);
        PyGILState_Release(gil);
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    end_by_itself(run); // may free the engine: `self` is not used after it
    PyGILState_Release(gil);
}

bool runs_here(const ConsumerRun &run) { return run.id == std::this_thread::get_id(); }

} // namespace

bool engine_is_running(const PulvaneObject *self) {
    const ConsumerRun *run = runtime_of(self)->consumer.get();
    return run != nullptr && !run->stop_asked;
}

PyObject *engine_start(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    EngineRuntime *runtime = runtime_of(engine);
    // A consumer that is stopping is waited for, then replaced; another
    // thread may start one meanwhile, hence the loop.
    while (std::shared_ptr<ConsumerRun> current = runtime->consumer) {
        if (!current->stop_asked) Py_RETURN_NONE;
        if (runs_here(*current)) {
            PyErr_SetString(PyExc_RuntimeError,
                            "the engine's consumer is stopping and cannot be started again from its own thread");
            return nullptr;
        }
        wait_for_end(current);
    }
    try {
        running_engines.reserve(running_engines.size() + 1);
        auto run = std::make_shared<ConsumerRun>();
        c_evt_engine_clear_stop(engine->engine);
        run->thread = std::thread(consume, engine, run);
        run->id = run->thread.get_id();
        run->engine = Py_NewRef(self);
        running_engines.push_back(self);
        runtime->consumer = std::move(run);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    } catch (const std::system_error &) {
        PyErr_SetString(PyExc_RuntimeError, "can't start the engine's consumer thread");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *engine_stop(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    std::shared_ptr<ConsumerRun> run = runtime_of(engine)->consumer;
    if (run == nullptr) {
        report_drops(engine, DropReport::now);
        Py_RETURN_NONE;
    }
    if (!run->stop_asked) {
        run->stop_asked = true;
        c_evt_engine_request_stop(engine->engine);
    }
    if (runs_here(*run)) Py_RETURN_NONE; // a handler: the consumer ends after this message
    Ref keep_engine = Ref::borrow(self);
    wait_for_end(run);
    Py_RETURN_NONE;
}

PyObject *engine_run_once(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    evt_message_payload *payload = c_evt_engine_pop(engine->engine);
    if (payload == nullptr) {
        report_drops(engine, DropReport::now);
        Py_RETURN_FALSE;
    }
    engine_c_dispatch(engine, payload);
    report_drops(engine, DropReport::when_due);
    Py_RETURN_TRUE;
}

PyObject *engine_drain(PyObject *self, PyObject * /*unused*/) {
    PulvaneObject *engine = as_engine(self);
    unsigned long long dispatched = 0;
    bool interrupted = false;
    while (evt_message_payload *payload = c_evt_engine_pop(engine->engine)) {
        engine_c_dispatch(engine, payload);
        ++dispatched;
        // Ctrl-C, or an interrupt that a handler could not raise, ends the
        // drain between two messages: the rest stay queued.
        if (PyErr_CheckSignals() < 0) {
            interrupted = true;
            break;
        }
    }
    if (PyErr_Occurred() != nullptr) {
        py::PendingError aside; // the interrupt outlives the report
        report_drops(engine, DropReport::now);
    } else {
        report_drops(engine, DropReport::now);
    }
    return interrupted ? nullptr : PyLong_FromUnsignedLongLong(dispatched);
}

PyObject *stop_consumers(PyObject * /*module*/, PyObject * /*unused*/) {
    std::vector<Ref> engines;
    try {
        for (PyObject *engine : running_engines) engines.push_back(Ref::borrow(engine));
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    for (const Ref &engine : engines) {
        Ref done = Ref::steal(engine_stop(engine.get(), nullptr));
        if (!done) py::report_unraisable(engine.get());
    }
    Py_RETURN_NONE;
}

bool register_exit_stop(PyObject *module) {
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    Ref stop_all = atexit ? Ref::steal(PyObject_GetAttrString(module, "_stop_consumers")) : Ref();
    Ref registered = stop_all ? Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", stop_all.get())) : Ref();
    return static_cast<bool>(registered);
}

} // namespace buscore
