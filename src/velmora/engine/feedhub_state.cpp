#include "engine/feedhub_state.h"

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"

namespace feedhub {

namespace {

State the_state;

constexpr py::InternedName<Names> kNames[] = {{"enabled", &Names::enabled}, {"__call__", &Names::call}};

} // namespace

State &state() { return the_state; }

bool init_state(PyObject *module) {
    State &s = the_state;
    s.MDS = Py_NewRef(Py_None);
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    s.module_dict = Py_NewRef(dict);
    return py::intern_names(s.names, kNames);
}

void clear_state() {
    // Releasing the service runs its destructor, which must not see the
    // import's error as its own.
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.MDS, nullptr);
    py::replace_field(s.market_data, nullptr);
    py::replace_field(s.internal_data, nullptr);
    py::replace_field(s.tick_data, nullptr);
    py::replace_field(s.order_book, nullptr);
    venuecal_release(s.venuecal);
    py::replace_field(s.module_dict, nullptr);
    py::clear_names(s.names, kNames);
    s = State{}; // MarketData's table
}

} // namespace feedhub
