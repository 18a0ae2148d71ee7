// The static price functions of SimMatchEx: the best and the worst of some
// prices for a side, skipping prices that are missing or not finite.
#include <cmath>
#include <new>
#include <vector>

#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/signature.h"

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

// Prices come by position, any number of them; `side` is keyword-only and
// required. The binder sees only the keywords (they follow the prices in
// `args`), so that every positional argument is a price.
PyObject *pick_price(Pick pick, const py::Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames) {
    PyObject *side = nullptr;
    if (!py::bind(signature, args + nargs, 0, kwnames, &side)) return nullptr;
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

constexpr const char *kSideName[] = {"side"};
constexpr py::Signature kBestPrice{.function = "best_price", .names = kSideName, .required = 1, .positional = 0};
constexpr py::Signature kWorstPrice{.function = "worst_price", .names = kSideName, .required = 1, .positional = 0};

} // namespace

PyObject *sim_best_price(PyObject * /*unused*/, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return pick_price(Pick::best, kBestPrice, args, PyVectorcall_NARGS(nargs), kwnames);
}

PyObject *sim_worst_price(PyObject * /*unused*/, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return pick_price(Pick::worst, kWorstPrice, args, PyVectorcall_NARGS(nargs), kwnames);
}

} // namespace fillwright
