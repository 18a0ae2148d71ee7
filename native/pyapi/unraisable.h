// Reporting an error that nobody can be handed, without losing Ctrl-C.
//
// Code that must swallow what it calls raises (a listener inside an
// operation whose caller never sees its errors, a destructor) hands each
// error to sys.unraisablehook with a context saying where it happened:
//
//     if (!Ref::steal(PyObject_CallOneArg(callback, event))) {
//         py::report_unraisable("Owner.callback", event);  // "Owner.callback for <repr(event)>"
//     }
//
// Every unraisable error goes through here (tests/python/test_source_rules.py
// keeps PyErr_WriteUnraisable and PyErr_Display out of other files).
//
// A KeyboardInterrupt swallowed that way would leave Ctrl-C without effect,
// so reporting one also owes the interrupt: it is set pending again (as if
// SIGINT arrived once more) when the thread leaves its outermost
// InterruptDeferral, or at once when the thread is in none. An operation
// that calls such code several times opens a deferral around the whole of
// it, so that the interrupt is raised at its caller's next step and not
// inside the next callback while the operation is still half done:
//
//     PyObject *method(PyObject *self, ...) {
//         py::InterruptDeferral deferral;  // first thing: spans every callback
//         ...
//     }
//
// Set pending again means what a SIGINT arriving does: the main thread, the
// only one that runs Python's signal handlers, handles it at its next check
// (between two steps of Python code, or in a call that checks for signals;
// a main thread blocked in a wait sees it only once the wait returns). With
// Python's default handler that raises KeyboardInterrupt there; a handler
// the program installed is called instead, and with SIGINT ignored or left
// to the system nothing happens. When the swallowing thread is the main
// thread, that is its caller's next step.
//
// On any other thread (an engine's consumer thread, a thread of the
// program's own that calls drain()) the interrupt is owed all the same and
// goes to the main thread, never to the thread that swallowed it, which
// goes on (a consumer with its next message). A consumer thread has no
// caller to hand it to, and a KeyboardInterrupt asks the program to stop:
// the main thread is where a program handles that, and a handler that
// raises it interrupts the program alike whether the main thread or a
// consumer dispatched the message.
#pragma once

#include <Python.h>

namespace py {

// Hands the pending exception (if any) to sys.unraisablehook with `context`
// as the object it names (null: None); the exception is consumed. A
// KeyboardInterrupt is owed again (above).
void report_unraisable(PyObject *context) noexcept;

// Whether the report also prints the exception with its traceback to
// standard error before the hook sees it (where the error must show even
// under a hook that keeps quiet: a profile listener, a destructor).
enum class Echo { hook_only, printed_first };

// The same with the context text "<where> for <repr(subject)>", made while
// the exception is set aside; "<where>" alone for a null subject or a
// subject whose repr fails.
void report_unraisable(const char *where, PyObject *subject, Echo echo = Echo::hook_only) noexcept;

// Defers the interrupts owed on this thread while at least one deferral
// lives; the last one to end sets them pending again (once).
class InterruptDeferral {
public:
    InterruptDeferral() noexcept;
    ~InterruptDeferral();
    InterruptDeferral(const InterruptDeferral &) = delete;
    InterruptDeferral &operator=(const InterruptDeferral &) = delete;

    // A KeyboardInterrupt was swallowed on this thread.
    static void owe() noexcept;

    // A thread's open deferrals and owed interrupt (unraisable.cpp).
    struct ThreadDeferrals;

private:
    // This thread's, found once when the deferral opens: the operations
    // that open one run for every record and message.
    ThreadDeferrals *const thread_;
};

} // namespace py
