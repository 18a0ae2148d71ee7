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
//
// Across fork(). The child of a fork has only the thread that forked: no
// consumer thread is in it, though every run and every queue its parent's
// consumers used are copied, marks of those threads included. Around each
// fork the queues of engines with a run are held, so that none is copied
// half written, and in the child their locks and condition variables are
// made afresh (pthread_atfork). Then, before the child uses an engine (after
// os.fork() returns, or at its first start(), stop() or is_running in
// a child forked some other way), each run of the parent is let go of: its
// thread is neither joined nor detached, since it does not exist here, and
// its reference to the engine is released. The child's engines are stopped
// engines whose queue, hooks and counters are as the parent left them; it
// may start them again, and one it drops is freed. A consumer thread that
// forks (a handler calling os.fork()) goes on in the child as that
// process's only thread: it finishes the message, then returns instead of
// taking the next one, which ends the child as a thread of the parent's
// that forks ends it (exit status 0, without the interpreter's own
// shutdown); a child forked there that should do more exits or execs
// before returning from the handler.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/import_into.h"
#include "pyapi/keyword_call.h"
#include "pyapi/pending_error.h"
#include "pyapi/unraisable.h"

namespace buscore {

using py::Ref;

// One consumer thread. `thread` is joined or detached by whoever holds
// `join_mutex`, and never once the run belongs to a parent process (its
// thread is not in this one); the other fields need the interpreter lock.
struct ConsumerRun {
    pthread_t thread{};
    bool joinable = false;
    std::mutex join_mutex;
    bool stop_asked = false;
    uint64_t generation = 0;    // the process's fork count when the thread started
    PyObject *engine = nullptr; // the run's own reference, released when the run is forgotten
    // The thread's reference to the engine while it dispatches a message (a
    // handler may stop and drop the engine meanwhile). Kept here rather than
    // on the thread's stack: in a child of fork() the thread is gone, and
    // the child gives it back when it lets go of the run.
    PyObject *dispatching = nullptr;
};

namespace {

// Engines with a consumer run (borrowed: each run holds its engine). Changed
// with the interpreter lock held and under `registry_lock`, which the fork
// handlers take to read it (a thread that forks need not hold the
// interpreter lock).
std::vector<PyObject *> running_engines;
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;

class RegistryLock {
public:
    RegistryLock() noexcept { pthread_mutex_lock(&registry_lock); }
    ~RegistryLock() { pthread_mutex_unlock(&registry_lock); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

// Forks this process is a child of, counted in each child; runs of an
// earlier count are the parent's. `settled_forks` is what the runs were
// last brought up to (interpreter lock).
std::atomic<uint64_t> forks_seen{0};
uint64_t settled_forks = 0;

bool started_before_fork(const ConsumerRun &run) {
    return run.generation != forks_seen.load(std::memory_order_relaxed);
}

// pthread_atfork handlers. They run inside fork(), in whatever thread
// calls it, and touch only the registry and the queue records.
void hold_queues_for_fork() noexcept {
    pthread_mutex_lock(&registry_lock);
    for (PyObject *engine : running_engines) c_evt_engine_fork_prepare(as_engine(engine)->engine);
}

void release_queues_in_parent() noexcept {
    for (PyObject *engine : running_engines) c_evt_engine_fork_parent(as_engine(engine)->engine);
    pthread_mutex_unlock(&registry_lock);
}

void renew_queues_in_child() noexcept {
    for (PyObject *engine : running_engines) c_evt_engine_fork_child(as_engine(engine)->engine);
    // Held by the forking thread since the prepare step; made afresh like
    // the queue locks.
    pthread_mutex_init(&registry_lock, nullptr);
    forks_seen.fetch_add(1, std::memory_order_relaxed);
}

// In a child of fork(): lets go of every run of the parent (see the top of
// the file). Interpreter lock held; releasing the references may run code
// (an engine freed), so every run is taken off first.
void forget_parent_runs() {
    const uint64_t forks = forks_seen.load(std::memory_order_relaxed);
    if (forks == settled_forks) return;
    settled_forks = forks;
    std::vector<PyObject *> engines;
    std::vector<PyObject *> dispatch_holds;
    {
        RegistryLock hold;
        engines.swap(running_engines);
        for (PyObject *engine : engines) {
            std::shared_ptr<ConsumerRun> run = std::move(runtime_of(as_engine(engine))->consumer);
            run->engine = nullptr; // its reference is released below
            // A consumer that was dispatching holds one more, unless it is
            // the thread that forked (a handler called fork): that one is
            // still dispatching here and gives its own back.
            if (run->dispatching != nullptr && !pthread_equal(run->thread, pthread_self())) {
                dispatch_holds.push_back(std::exchange(run->dispatching, nullptr));
            }
        }
    }
    for (PyObject *engine : engines) Ref release = Ref::steal(engine);
    for (PyObject *engine : dispatch_holds) Ref release = Ref::steal(engine);
}

// Takes the run off its engine: the queue may be consumed again and the
// run's reference goes (last, since it may free the engine).
void forget(const std::shared_ptr<ConsumerRun> &run) {
    if (run->engine == nullptr) return; // another waiter got here first
    PulvaneObject *engine = as_engine(run->engine);
    {
        RegistryLock hold; // a fork sees the run and its entry both, or neither
        runtime_of(engine)->consumer.reset();
        std::erase(running_engines, run->engine);
    }
    c_evt_engine_clear_stop(engine->engine);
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
        if (run->joinable) pthread_join(run->thread, nullptr);
        run->joinable = false;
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
    if (run->joinable) pthread_detach(run->thread);
    run->joinable = false;
    hold.unlock();
    forget(run);
}

void consume(PulvaneObject *self, const std::shared_ptr<ConsumerRun> &run) {
    evt_engine *queue = self->engine;
    // The queue lock is never held while the interpreter lock is taken.
    while (evt_message_payload *payload = c_evt_engine_wait_pop(queue)) {
        PyGILState_STATE gil = PyGILState_Ensure();
        bool forked;
        {
            // A handler may fork: the child lets go of the run's reference.
            run->dispatching = Py_NewRef(reinterpret_cast<PyObject *>(self));
            engine_c_dispatch(self, payload);
            report_drops(self, DropReport::when_due);
            forked = started_before_fork(*run);
            if (forked) forget_parent_runs();
            Ref release = Ref::steal(std::exchange(run->dispatching, nullptr)); // may free the engine in a child
        }
        PyGILState_Release(gil);
        if (forked) return; // this thread, in the child, takes no more messages
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    end_by_itself(run); // may free the engine: `self` is not used after it
    PyGILState_Release(gil);
}

// What a consumer thread starts with; its own, deleted by the thread.
struct ConsumerStart {
    PulvaneObject *engine;
    std::shared_ptr<ConsumerRun> run;
};

void *consumer_main(void *argument) {
    std::unique_ptr<ConsumerStart> start(static_cast<ConsumerStart *>(argument));
    consume(start->engine, start->run);
    return nullptr;
}

bool runs_here(const ConsumerRun &run) { return pthread_equal(run.thread, pthread_self()) != 0; }

} // namespace

bool engine_is_running(const PulvaneObject *self) {
    forget_parent_runs();
    const ConsumerRun *run = runtime_of(self)->consumer.get();
    return run != nullptr && !run->stop_asked;
}

PyObject *engine_start(PyObject *self, PyObject * /*unused*/) {
    forget_parent_runs();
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
    c_evt_engine_clear_stop(engine->engine);
    int failed = 0;
    try {
        auto run = std::make_shared<ConsumerRun>();
        auto start = std::make_unique<ConsumerStart>(ConsumerStart{engine, run});
        // The thread and its registry entry come together: a fork sees both
        // or neither.
        RegistryLock hold;
        running_engines.reserve(running_engines.size() + 1);
        run->generation = forks_seen.load(std::memory_order_relaxed);
        failed = pthread_create(&run->thread, nullptr, consumer_main, start.get());
        if (failed == 0) {
            static_cast<void>(start.release()); // the thread's own now
            run->joinable = true;
            run->engine = Py_NewRef(self);
            running_engines.push_back(self);
            runtime->consumer = std::move(run);
        }
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    if (failed != 0) {
        PyErr_SetString(PyExc_RuntimeError, "can't start the engine's consumer thread");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *engine_stop(PyObject *self, PyObject * /*unused*/) {
    forget_parent_runs();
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
        // drain between two messages: the rest stay queued. (Only the main
        // thread handles them: a drain on another thread goes on.)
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
    forget_parent_runs();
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

namespace {

// What atexit runs: stop_consumers bound to no module, so that an import
// that fails after registering it keeps nothing of that module alive (the
// good import registers it again; stopping twice stops nothing more).
PyMethodDef exit_stop_def = {"_stop_consumers", stop_consumers, METH_NOARGS,
                             "_stop_consumers() -> None\n\n"
                             "Stops every running consumer thread (run at interpreter exit)."};

} // namespace

bool register_exit_stop(PyObject * /*module*/) {
    Ref register_at_exit = py::import_attr("atexit", "register");
    Ref stop_all = register_at_exit ? Ref::steal(PyCFunction_New(&exit_stop_def, nullptr)) : Ref();
    Ref registered = stop_all ? Ref::steal(PyObject_CallOneArg(register_at_exit.get(), stop_all.get())) : Ref();
    return static_cast<bool>(registered);
}

PyObject *forget_parent_consumers(PyObject * /*module*/, PyObject * /*unused*/) {
    forget_parent_runs();
    Py_RETURN_NONE;
}

bool register_fork_handlers(PyObject *module) {
    static bool installed = false; // once per process, whatever the imports
    if (!installed) {
        if (int error = pthread_atfork(hold_queues_for_fork, release_queues_in_parent, renew_queues_in_child)) {
            errno = error;
            PyErr_SetFromErrno(PyExc_OSError);
            return false;
        }
        installed = true;
    }
    Ref register_at_fork = py::import_attr("os", "register_at_fork");
    Ref forget = register_at_fork ? Ref::steal(PyObject_GetAttrString(module, "_forget_parent_consumers")) : Ref();
    Ref keywords = forget ? Ref::steal(Py_BuildValue("{s:O}", "after_in_child", forget.get())) : Ref();
    Ref registered = keywords ? py::call_with_keywords(register_at_fork.get(), keywords.get()) : Ref();
    return static_cast<bool>(registered);
}

} // namespace buscore
