#include "engine/topicbus_state.h"

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"

namespace topicbus {

namespace {

State the_state;

constexpr py::InternedName<Names> kNames[] = {{"format", &Names::format}};

} // namespace

State &state() { return the_state; }

bool init_state() {
    State &s = the_state;
    s.TOPIC = Py_NewRef(Py_None);
    s.PULVANE = Py_NewRef(Py_None);
    if (!py::intern_names(s.names, kNames)) return false;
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
    py::replace_field(s.TOPIC, nullptr);
    py::replace_field(s.PULVANE, nullptr);
    py::replace_field(s.topic, nullptr);
    py::replace_field(s.pulvane_ex, nullptr);
    py::replace_field(s.market_data, nullptr);
    venuecal_release(s.venuecal);
    py::clear_names(s.names, kNames);
    py::replace_field(s.ticker_dtype_keywords, nullptr);
    py::replace_field(s.empty_text, nullptr);
    s = State{}; // MarketData's table
}

} // namespace topicbus
