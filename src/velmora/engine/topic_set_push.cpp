// TopicSet.push: the realtime topic of a market-data record, made once per
// ticker and data type with `realtime.format(ticker=..., dtype=...)` and
// then served from `push_topic_map`.
#include <cstring>

#include "engine/topicbus_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace topicbus {

namespace {

using py::Ref;

// The per-ticker dictionary of `map`, stored empty first when absent.
Ref per_ticker_cache(PyObject *map, PyObject *ticker) {
    if (!PyDict_Check(map)) {
        PyErr_SetString(PyExc_TypeError, "TopicSet.push_topic_map is not a dict");
        return {};
    }
    if (PyObject *found = PyDict_GetItemWithError(map, ticker)) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    Ref fresh = Ref::steal(PyDict_New());
    if (!fresh || PyDict_SetItem(map, ticker, fresh.get()) < 0) return {};
    return fresh;
}

// The value cached under `code`: a new reference, or empty (with no error
// set when the code is simply absent).
Ref cached_topic(PyObject *cache, PyObject *code) {
    if (PyDict_Check(cache)) return Ref::borrow(PyDict_GetItemWithError(cache, code));
    Ref found = Ref::steal(PyObject_GetItem(cache, code));
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    return found;
}

// realtime.format(ticker=ticker, dtype=dtype_name)
Ref format_realtime(PyObject *realtime, PyObject *ticker, PyObject *dtype_name) {
    const State &s = state();
    PyObject *call[] = {realtime, ticker, dtype_name};
    return Ref::steal(
        PyObject_VectorcallMethod(s.names.format, call, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, s.ticker_dtype_keywords));
}

// Whether the record still holds a header of data type `dtype` whose ticker
// text is `ticker` (a str decoded from a header's ticker); -1 with an error.
int holds_kind(const MarketDataObject *record, PyObject *ticker, md_data_type dtype) {
    const md_variant *header = record->header;
    if (header == nullptr || header->meta.dtype != dtype) return 0;
    const char *expected = PyUnicode_AsUTF8(ticker);
    if (expected == nullptr) return -1;
    const char *now = header->meta.ticker != nullptr ? header->meta.ticker : "";
    return std::strcmp(now, expected) == 0 ? 1 : 0;
}

} // namespace

PyObject *push_record(TopicSetObject *self, PyObject *market_data) {
    if (!py::check_arg_type(market_data, state().market_data, "market_data", false)) return nullptr;
    auto *record = reinterpret_cast<MarketDataObject *>(market_data);
    const md_variant *header = record->header;
    if (header == nullptr) {
        return PyErr_Format(PyExc_ValueError, "%s object has no header", py::short_type_name(Py_TYPE(market_data)));
    }
    const char *ticker_text = header->meta.ticker != nullptr ? header->meta.ticker : "";
    const md_data_type code_value = header->meta.dtype;
    Ref ticker = Ref::steal(
        PyUnicode_DecodeUTF8(ticker_text, static_cast<Py_ssize_t>(std::strlen(ticker_text)), nullptr));
    Ref code = ticker ? Ref::steal(PyLong_FromLong(static_cast<long>(code_value))) : Ref();
    Ref keep_map = code ? Ref::borrow(self->push_topic_map) : Ref();
    Ref cache = keep_map ? per_ticker_cache(keep_map.get(), ticker.get()) : Ref();
    if (!cache) return nullptr;
    if (Ref cached = cached_topic(cache.get(), code.get())) return cached.release();
    if (PyErr_Occurred()) return nullptr;

    // The record's own table: subclasses keep the base's first slots.
    const MarketDataVtable *table = record->vtable != nullptr ? record->vtable : state().market_data_table;
    Ref dtype_name = Ref::steal(table->c_dtype_name(record));
    if (!dtype_name) return nullptr;
    // The lookups above may run Python code (a cache's own __getitem__, the
    // collector) that re-initialises the record, and the name is read from
    // the header it holds now: a topic is made and cached only for the
    // ticker and data type it is filed under.
    const int unchanged = holds_kind(record, ticker.get(), code_value);
    if (unchanged < 0) return nullptr;
    if (unchanged == 0) {
        return PyErr_Format(PyExc_RuntimeError, "%s object was re-initialised while its topic was looked up",
                            py::short_type_name(Py_TYPE(market_data)));
    }
    Ref keep_realtime = Ref::borrow(self->realtime);
    Ref topic = format_realtime(keep_realtime.get(), ticker.get(), dtype_name.get());
    if (!topic) return nullptr;
    if (topic.get() != Py_None && !PyObject_TypeCheck(topic.get(), state().topic)) {
        return PyErr_Format(PyExc_TypeError, "Expected %.200s, got %.200s", state().topic->tp_name,
                            Py_TYPE(topic.get())->tp_name);
    }
    if (PyObject_SetItem(cache.get(), code.get(), topic.get()) < 0) return nullptr;
    return topic.release();
}

} // namespace topicbus
