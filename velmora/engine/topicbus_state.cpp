#include "engine/topicbus_state.h"

#include "pyapi/pending_error.h"

namespace topicbus {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

bool init_state() {
    State &s = the_state;
    s.TOPIC = Py_NewRef(Py_None);
    s.PULVANE = Py_NewRef(Py_None);
    s.format = PyUnicode_InternFromString("format");
    if (s.format == nullptr) return false;
    s.ticker_dtype_keywords = Py_BuildValue("(ss)", "ticker", "dtype");
    if (s.ticker_dtype_keywords == nullptr) return false;
    s.empty_text = PyUnicode_FromString("");
    return s.empty_text != nullptr;
}

void clear_state() {
    // Releasing the engine and the topic set runs their destructors, which
    // must not see the import's error as their own.
    py::PendingError aside;
    State &s = the_state;
    Py_CLEAR(s.TOPIC);
    Py_CLEAR(s.PULVANE);
    Py_CLEAR(s.topic);
    Py_CLEAR(s.pulvane_ex);
    Py_CLEAR(s.market_data);
    venuecal_release(s.venuecal);
    Py_CLEAR(s.format);
    Py_CLEAR(s.ticker_dtype_keywords);
    Py_CLEAR(s.empty_text);
    s = State{}; // MarketData's table
}

} // namespace topicbus
