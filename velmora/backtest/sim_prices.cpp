// The static price functions of SimMatchEx: the best and the worst of some
// prices for a side, skipping prices that are missing or not finite.
#include <cmath>
#include <new>
#include <vector>

#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"

namespace fillwright {

using py::Ref;

namespace {

enum class Pick { best, worst };

// For a buy (sign >= 1) the best price is the lowest, for a sell (sign <= -1)
// the highest; the worst is the other way round.
bool keeps_new(Pick pick, int sign, double candidate, double current) {
    const bool lower = candidate < current;
    const bool want_lower = (pick == Pick::best) == (sign >= 1);
    return want_lower ? lower : candidate > current;
}

PyObject *pick_price(Pick pick, const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // Prices come by position; `side` is keyword-only and required.
    PyObject *side = nullptr;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_CompareWithASCIIString(name, "side") != 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
            return nullptr;
        }
        side = args[nargs + i];
    }
    if (side == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument side", function);
        return nullptr;
    }
    Ref sign_object = Ref::steal(PyObject_GetAttrString(side, "sign"));
    int8_t sign = 0;
    if (!sign_object || !py::to_c_int(sign_object.get(), &sign, "int8_t")) return nullptr;

    std::vector<double> prices;
    try {
        prices.resize(static_cast<size_t>(nargs));
    } catch (const std::bad_alloc &) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate %zd price slots", nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        if (args[i] == Py_None) {
            prices[i] = NAN;
            continue;
        }
        prices[i] = PyFloat_AsDouble(args[i]);
        if (prices[i] == -1.0 && PyErr_Occurred()) return nullptr;
    }

    bool found = false;
    double result = NAN;
    for (double price : prices) {
        if (!std::isfinite(price)) continue;
        if (!found) {
            found = true;
            result = price;
            continue;
        }
        if (sign == 0) {
            Ref text = format_object(side);
            if (text) PyErr_Format(PyExc_ValueError, "Invalid side %U!", text.get());
            return nullptr;
        }
        if (keeps_new(pick, sign, price, result)) result = price;
    }
    if (!found) {
        PyErr_SetString(PyExc_ValueError, "No valid prices provided");
        return nullptr;
    }
    return PyFloat_FromDouble(result);
}

} // namespace

PyObject *sim_best_price(PyObject * /*unused*/, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return pick_price(Pick::best, "best_price", args, PyVectorcall_NARGS(nargs), kwnames);
}

PyObject *sim_worst_price(PyObject * /*unused*/, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return pick_price(Pick::worst, "worst_price", args, PyVectorcall_NARGS(nargs), kwnames);
}

} // namespace fillwright
