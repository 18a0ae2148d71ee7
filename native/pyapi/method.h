// Method-table entries for functions the interpreter calls with another C
// type than PyCFunction.
//
// A PyMethodDef keeps every function as a PyCFunction, so a METH_FASTCALL or
// METH_KEYWORDS function goes in cast, and the interpreter calls it back as
// the type its flags name. A cast that does not match the flags builds and
// then breaks at the first call; py::method makes the entry from the flags
// and refuses, at compile time, a function of any other type:
//
//     PyMethodDef book_methods[] = {
//         py::method<METH_FASTCALL | METH_KEYWORDS>("at_price", py_at_price, "OrderBook.at_price(...)"),
//         py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_bytes", book_from_bytes, "..."),
//         {"sort", py_sort, METH_NOARGS, "OrderBook.sort(self) -> None"},   // already a PyCFunction
//         {nullptr, nullptr, 0, nullptr},
//     };
#pragma once

#include <Python.h>

#include <type_traits>

namespace py {

namespace method_detail {

// The flags that choose how the interpreter calls the function (METH_CLASS,
// METH_STATIC and METH_COEXIST do not).
constexpr int kCallFlags = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD;

// The function type the interpreter calls for each combination it accepts;
// any other combination has no type and does not compile.
template <int CallFlags>
struct FunctionOf;
template <>
struct FunctionOf<METH_NOARGS> {
    using type = PyObject *(*)(PyObject *, PyObject *);
};
template <>
struct FunctionOf<METH_O> {
    using type = PyObject *(*)(PyObject *, PyObject *);
};
template <>
struct FunctionOf<METH_VARARGS> {
    using type = PyObject *(*)(PyObject *, PyObject *);
};
template <>
struct FunctionOf<METH_VARARGS | METH_KEYWORDS> {
    using type = PyObject *(*)(PyObject *, PyObject *, PyObject *);
};
template <>
struct FunctionOf<METH_FASTCALL> {
    using type = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t);
};
template <>
struct FunctionOf<METH_FASTCALL | METH_KEYWORDS> {
    using type = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);
};
template <>
struct FunctionOf<METH_METHOD | METH_FASTCALL | METH_KEYWORDS> {
    using type = PyObject *(*)(PyObject *, PyTypeObject *, PyObject *const *, size_t, PyObject *);
};

} // namespace method_detail

// The entry {name, function, Flags, doc}: `function` must have the type
// that Flags has the interpreter call it as.
template <int Flags, class Function>
PyMethodDef method(const char *name, Function *function, const char *doc) {
    using Expected = typename method_detail::FunctionOf<Flags & method_detail::kCallFlags>::type;
    static_assert(std::is_same_v<Function *, Expected>, "the function's type is not the one its flags call it as");
    // Through void (*)(): a direct cast between function types is what the
    // compiler warns about (-Wcast-function-type).
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), Flags, doc};
}

} // namespace py
