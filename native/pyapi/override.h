// Table entries that are callable from C and from Python run a Python
// subclass's override of the same name when C code calls them, so that a
// subclass hook sees C-level calls too.
//
// An entry looks the override up once, runs the C body when there is none,
// and otherwise calls it (a failed lookup reads as an override whose call
// failed, so an entry needs no third branch unless it builds arguments):
//
//     PyObject *table_at_price(OrderBookObject *self, double price) {
//         py::Override override(self, &OrderBook_Type, "at_price", py_at_price);
//         if (override.absent()) return at_price_impl(self, price);
//         if (override.failed()) return nullptr;
//         py::Ref value = py::Ref::steal(PyFloat_FromDouble(price));
//         return value ? override.call(value.get()).release() : nullptr;
//     }
//
// The Python-level methods call their C bodies directly: the interpreter's
// own lookup has already chosen the method.
#pragma once

#include <Python.h>

#include <type_traits>

#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace py {

class Override {
public:
    // Looks up `name` on `self` (a PyObject, or the object struct of an
    // instance of `base`); `base_method` is the C function behind the method
    // of that name in `base`'s method table (any of its C types).
    template <class Self, class Method>
        requires std::is_class_v<Self> && std::is_function_v<Method>
    Override(Self *self, PyTypeObject *base, const char *name, Method *base_method)
        : bound_(lookup(reinterpret_cast<PyObject *>(self), base, name, reinterpret_cast<void *>(base_method))),
          failed_(!bound_ && PyErr_Occurred() != nullptr) {}

    // No override, and the lookup raised nothing: the C body runs.
    bool absent() const { return !bound_ && !failed_; }
    // The lookup raised; the exception is set.
    bool failed() const { return failed_; }

    // Calls the override with positional arguments: its result; empty with
    // the exception set when the call raised or the lookup failed, and empty
    // with none when there is no override.
    template <class... Args>
    Ref call(Args *...args) const {
        if (!bound_) return {};
        // A free slot before the arguments lets a bound method call on
        // without copying them.
        PyObject *argv[] = {nullptr, args...};
        const size_t nargs = sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET;
        return Ref::steal(PyObject_Vectorcall(bound_.get(), argv + 1, nargs, nullptr));
    }

    // The same with `nargs` arguments in `args` (a count known only at run
    // time) and keyword names for the values after them.
    Ref vectorcall(PyObject *const *args, size_t nargs, PyObject *kwnames = nullptr) const {
        if (!bound_) return {};
        return Ref::steal(PyObject_Vectorcall(bound_.get(), args, nargs, kwnames));
    }

private:
    // The bound override of `name` when `self`'s class is a Python subclass of
    // `base` whose attribute is not the base's own C method `base_impl`; empty
    // otherwise (and on error, with the exception set).
    static Ref lookup(PyObject *self, PyTypeObject *base, const char *name, void *base_impl) {
        PyTypeObject *type = Py_TYPE(self);
        // Only classes made by Python code can hold Python overrides.
        if (type == base || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return {};
        Ref attr = Ref::steal(PyObject_GetAttrString(self, name));
        if (!attr) return {};
        if (PyCFunction_Check(attr.get()) &&
            reinterpret_cast<void *>(PyCFunction_GET_FUNCTION(attr.get())) == base_impl) {
            return {};
        }
        return attr;
    }

    Ref bound_;
    bool failed_;
};

// An override's result, for entries whose C callers use it as they would the
// C body's: `result` when it is a `type` (or None, where the C body may give
// None), else TypeError "Cannot convert U to T". An empty result stays empty.
inline Ref checked_result(Ref result, PyTypeObject *type, bool none_ok) {
    if (!result || check_converts(result.get(), type, none_ok, TypeNames::short_names, TypeNames::short_names)) {
        return result;
    }
    return {};
}

} // namespace py
