// The interpreter's standard argument-check errors, with the same texts, for
// arguments declared with a class or with a C integer width.
//
//     if (!py::check_arg_type(obj, &SessionDate_Type, "other", /*none_ok=*/false)) return nullptr;
//     uint8_t hour;
//     if (!py::to_c_int(obj, &hour, "uint8_t")) return nullptr;   // OverflowError outside 0..255
//     double ts;
//     if (!py::to_c_double(obj, &ts)) return nullptr;             // TypeError for a non-number
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace py {

// The class name for an error text or a repr: the class's __name__, as
// type(obj).__name__ gives it ("TradeReport", a Python subclass's own name),
// without making an object. A static type's tp_name carries its module path,
// which is cut off; a class made by a class statement keeps its __name__ in
// tp_name as it is (a dot in it included). The text lives as long as the
// class keeps that name: format it at once, before any Python code runs.
inline const char *short_type_name(PyTypeObject *type) {
    const char *name = type->tp_name;
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return name;
    for (const char *at = name; *at != '\0'; ++at) {
        if (*at == '.') name = at + 1;
    }
    return name;
}

// How the argument check names the two classes in its text: as their
// type names say (the module path included for the extension classes), or
// without the module path where the caller's documented text has it so
// ("expected TradeReport, got TradeInstruction").
enum class TypeNames { full, short_names };

// The one argument type check: TypeError "Argument 'name' has incorrect
// type (expected T, got U)" unless `obj` is an instance of `expected` (None
// passes only when `none_ok`; with `exact`, subclasses are refused too, as
// for arguments declared `str`).
inline bool check_arg_type(PyObject *obj, PyTypeObject *expected, const char *name, bool none_ok, bool exact = false,
                           TypeNames names = TypeNames::full) {
    if (obj == Py_None && none_ok) return true;
    if (exact ? Py_IS_TYPE(obj, expected) : PyObject_TypeCheck(obj, expected)) return true;
    const bool short_names = names == TypeNames::short_names;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 short_names ? short_type_name(expected) : expected->tp_name,
                 short_names ? short_type_name(Py_TYPE(obj)) : Py_TYPE(obj)->tp_name);
    return false;
}

// check_arg_type naming both classes without their module path.
inline bool check_arg_type_short(PyObject *obj, PyTypeObject *expected, const char *name, bool none_ok) {
    return check_arg_type(obj, expected, name, none_ok, /*exact=*/false, TypeNames::short_names);
}

// The one conversion check of a value the code was handed back or made
// itself (an override's result, a filled topic template, a decoded object),
// as opposed to a caller's argument: TypeError "Cannot convert U to T"
// unless `obj` is an instance of `type` (None passes only when `none_ok`).
// `value_names` and `type_names` say how U and T are named in the text.
//
//     if (!py::check_converts(hook.get(), state().event_hook, false, py::TypeNames::full,
//                             py::TypeNames::short_names)) return {};
inline bool check_converts(PyObject *obj, PyTypeObject *type, bool none_ok = false,
                           TypeNames value_names = TypeNames::full, TypeNames type_names = TypeNames::full) {
    if ((none_ok && obj == Py_None) || PyObject_TypeCheck(obj, type)) return true;
    PyTypeObject *value_type = Py_TYPE(obj);
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s",
                 value_names == TypeNames::short_names ? short_type_name(value_type) : value_type->tp_name,
                 type_names == TypeNames::short_names ? short_type_name(type) : type->tp_name);
    return false;
}

inline void raise_negative(const char *c_type) {
    PyErr_Format(PyExc_OverflowError, "can't convert negative value to %.200s", c_type);
}

inline void raise_too_large(const char *c_type) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %.200s", c_type);
}

// Converts an int-like object into the integer type T, refusing values outside
// T's range with the standard OverflowError naming `c_type`. TypeError for
// non-integers comes from the interpreter's own conversion.
template <typename T>
bool to_c_int(PyObject *obj, T *out, const char *c_type) {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (value == -1 && PyErr_Occurred()) return false;
        if (overflow < 0 || value < static_cast<long long>(std::numeric_limits<T>::min())) {
            raise_too_large(c_type);  // the interpreter says "too large" for both directions of signed types
            return false;
        }
        if (overflow > 0 || value > static_cast<long long>(std::numeric_limits<T>::max())) {
            raise_too_large(c_type);
            return false;
        }
        *out = static_cast<T>(value);
        return true;
    } else {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (value == -1 && PyErr_Occurred()) return false;
        if (overflow < 0 || (overflow == 0 && value < 0)) {
            raise_negative(c_type);
            return false;
        }
        unsigned long long wide = static_cast<unsigned long long>(value);
        if (overflow > 0) {
            Ref as_int = Ref::steal(PyNumber_Index(obj));
            if (!as_int) return false;
            wide = PyLong_AsUnsignedLongLong(as_int.get());
            if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                raise_too_large(c_type);
                return false;
            }
        }
        if (wide > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
            raise_too_large(c_type);
            return false;
        }
        *out = static_cast<T>(wide);
        return true;
    }
}

// Converts an argument declared as a C double, as the interpreter does
// (floats, ints and objects with __float__ or __index__); false with the
// conversion's TypeError.
inline bool to_c_double(PyObject *obj, double *out) {
    if (PyFloat_CheckExact(obj)) {
        *out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

// An optional parameter declared as a C number with a default: `fallback`
// where the argument is absent (null, as the binder leaves it), else the
// value converted as to_c_double / to_c_int do (None is no number and is
// refused like any other non-number).
//
//     if (!py::number_or(v[kSig.slot("timestamp")], 0.0, &timestamp) ||
//         !py::number_or(v[kSig.slot("side")], 0, &side, "int32_t")) {
//         return -1;
//     }
inline bool number_or(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return to_c_double(value, out);
}

template <std::integral T>
bool number_or(PyObject *value, std::type_identity_t<T> fallback, T *out, const char *c_type) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return to_c_int(value, out, c_type);
}

} // namespace py
