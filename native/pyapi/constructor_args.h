// What the record constructors share beyond the binder: the ticker text they
// hand to the header, and the keywords they do not declare.
//
//     const char *ticker;
//     if (!py::ticker_text(v[kSig.slot("ticker")], py::TickerType::any_str, &ticker)) return -1;
//     ...
//     return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
#pragma once

#include <Python.h>

#include <cstring>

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
// argument TypeError naming "ticker" for anything else, None included. The
// header keeps the ticker as a NUL-terminated C string, so a str with a NUL
// inside is refused with the interpreter's own ValueError for such C strings
// rather than cut short at the NUL ("X\0Y" would otherwise become "X").
inline bool ticker_text(PyObject *value, TickerType accepted, const char **text) {
    if (!check_arg_type(value, &PyUnicode_Type, "ticker", /*none_ok=*/false,
                        /*exact=*/accepted == TickerType::exact_str)) {
        return false;
    }
    Py_ssize_t length = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(value, &length);
    if (utf8 == nullptr) return false;
    if (std::strlen(utf8) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return false;
    }
    *text = utf8;
    return true;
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
