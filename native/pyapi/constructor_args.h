// What the record constructors share beyond the binder: the ticker text they
// hand to the header, and the keywords they do not declare.
//
//     const char *ticker;
//     if (!py::ticker_text(v[0], py::TickerType::any_str, &ticker)) return -1;
//     ...
//     return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
#pragma once

#include <Python.h>

#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace py {

// Which objects a constructor takes as its `ticker`, as each class documents
// it. The trade records (TradeReport, TradeInstruction) declare it as exactly
// str: a str subclass is refused like None and any other type, the way an
// argument typed `str` in a compiled signature is checked, and callers rely
// on that TypeError. The market-data records (ticks, the outside records)
// check with isinstance: they only read the text, so any str, a subclass
// included, will do.
enum class TickerType { exact_str, any_str };

// The UTF-8 text of `value` (valid while `value` lives); the standard
// argument TypeError naming "ticker" for anything else, None included.
inline bool ticker_text(PyObject *value, TickerType accepted, const char **text) {
    if (!check_arg_type(value, &PyUnicode_Type, "ticker", /*none_ok=*/false,
                        /*exact=*/accepted == TickerType::exact_str)) {
        return false;
    }
    *text = PyUnicode_AsUTF8(value);
    return *text != nullptr;
}

// Sets the undeclared constructor keywords (a dict, or null) as attributes in
// the object's __dict__, made on first use; an error of the update is the
// caller's. The one-keyword form serves a parser that meets them one by one.
inline bool store_extra_keywords(PyObject *self, PyObject *extra) {
    if (extra == nullptr || PyDict_GET_SIZE(extra) == 0) return true;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_Update(dict.get(), extra) == 0;
}

inline bool store_extra_keyword(PyObject *self, PyObject *key, PyObject *value) {
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_SetItem(dict.get(), key, value) == 0;
}

} // namespace py
