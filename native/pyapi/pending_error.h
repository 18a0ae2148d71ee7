// Setting a pending exception aside while cleanup code runs.
//
// Deallocators and listeners may run while an exception propagates; code
// that calls back into the interpreter there must not clobber it:
//
//     {
//         py::PendingError aside;      // takes the pending exception (if any)
//         release_record(...);         // may set and clear errors of its own
//     }                                // puts the first exception back
//
// This is the one place that knows how the running interpreter stores a
// pending exception.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

class PendingError {
public:
    PendingError() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exception_, &traceback_);
        PyErr_NormalizeException(&type_, &exception_, &traceback_);
        if (exception_ != nullptr && traceback_ != nullptr) PyException_SetTraceback(exception_, traceback_);
#endif
    }
    // Drops whatever the code in between raised and restores the exception
    // set aside, if there was one.
    ~PendingError() {
        PyErr_Clear();
        if (exception_ == nullptr) return;
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exception_);
#else
        PyErr_Restore(type_, exception_, traceback_);
#endif
    }
    PendingError(const PendingError &) = delete;
    PendingError &operator=(const PendingError &) = delete;

    // The exception set aside (borrowed), or null when none was pending.
    PyObject *exception() const noexcept { return exception_; }

private:
    PyObject *exception_ = nullptr;
#if PY_VERSION_HEX < 0x030C0000
    PyObject *type_ = nullptr;
    PyObject *traceback_ = nullptr;
#endif
};

// Takes the pending exception (which must be set) as a normalized object,
// for code that reports it (unraisable hooks, printing) rather than restoring it.
inline PyObject *take_pending_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    Ref dropped_type = Ref::steal(type), dropped_traceback = Ref::steal(traceback);
    return value;
#endif
}

// Sets `exception` (a normalized exception object; the reference is taken)
// as the pending one.
inline void restore_exception(PyObject *exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    if (exception == nullptr) return;
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(exception));
    PyErr_Restore(Py_NewRef(type), exception, PyException_GetTraceback(exception));
#endif
}

} // namespace py
