// Unraisable errors and owed interrupts (unraisable.h).
#include "pyapi/unraisable.h"

#include <utility>

#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace py {

// This thread's open deferrals, and whether an interrupt waits for the last
// one to end. Each extension module links its own copy: a deferral covers
// the callbacks of the module that opened it.
struct InterruptDeferral::ThreadDeferrals {
    unsigned open = 0;
    bool interrupt_owed = false;
};

namespace {

thread_local InterruptDeferral::ThreadDeferrals this_thread;

bool is_interrupt(PyObject *exception) {
    return exception != nullptr && PyErr_GivenExceptionMatches(exception, PyExc_KeyboardInterrupt);
}

// "<where> for <repr(subject)>", or "<where>"; never leaves an exception set
// (an interrupt that cut the repr short is owed like the reported one).
Ref context_text(const char *where, PyObject *subject) {
    if (subject != nullptr) {
        Ref text = Ref::steal(PyUnicode_FromFormat("%s for %R", where, subject));
        if (text) return text;
        if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) InterruptDeferral::owe();
        PyErr_Clear();
    }
    Ref text = Ref::steal(PyUnicode_FromString(where));
    if (!text) PyErr_Clear(); // reported with None as its context
    return text;
}

void write(Ref exception, PyObject *context) {
    const bool interrupted = is_interrupt(exception.get());
    restore_exception(exception.release());
    PyErr_WriteUnraisable(context != nullptr ? context : Py_None);
    if (interrupted) InterruptDeferral::owe();
}

} // namespace

void report_unraisable(PyObject *context) noexcept {
    if (!PyErr_Occurred()) return;
    write(Ref::steal(take_pending_exception()), context);
}

void report_unraisable(const char *where, PyObject *subject, Echo echo) noexcept {
    if (!PyErr_Occurred()) return;
    // The repr and the printing are Python code: they run with nothing pending.
    Ref exception = Ref::steal(take_pending_exception());
    if (echo == Echo::printed_first) {
        Ref traceback = Ref::steal(PyException_GetTraceback(exception.get()));
        PyErr_Display(reinterpret_cast<PyObject *>(Py_TYPE(exception.get())), exception.get(), traceback.get());
    }
    Ref context = context_text(where, subject);
    write(std::move(exception), context.get());
}

InterruptDeferral::InterruptDeferral() noexcept : thread_(&this_thread) { ++thread_->open; }

InterruptDeferral::~InterruptDeferral() {
    if (--thread_->open != 0 || !thread_->interrupt_owed) return;
    thread_->interrupt_owed = false;
    PyErr_SetInterrupt();
}

void InterruptDeferral::owe() noexcept {
    ThreadDeferrals &mine = this_thread;
    if (mine.open == 0) {
        PyErr_SetInterrupt();
    } else {
        mine.interrupt_owed = true;
    }
}

} // namespace py
