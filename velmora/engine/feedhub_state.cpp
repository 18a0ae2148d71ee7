#include "engine/feedhub_state.h"

#include "pyapi/pending_error.h"

namespace feedhub {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

bool init_state(PyObject *module) {
    State &s = the_state;
    s.MDS = Py_NewRef(Py_None);
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    s.module_dict = Py_NewRef(dict);
    s.enabled = PyUnicode_InternFromString("enabled");
    if (s.enabled == nullptr) return false;
    s.call = PyUnicode_InternFromString("__call__");
    return s.call != nullptr;
}

void clear_state() {
    // Releasing the service runs its destructor, which must not see the
    // import's error as its own.
    py::PendingError aside;
    State &s = the_state;
    Py_CLEAR(s.MDS);
    Py_CLEAR(s.market_data);
    Py_CLEAR(s.internal_data);
    Py_CLEAR(s.tick_data);
    Py_CLEAR(s.order_book);
    venuecal_release(s.venuecal);
    Py_CLEAR(s.module_dict);
    Py_CLEAR(s.enabled);
    Py_CLEAR(s.call);
    s = State{}; // MarketData's table
}

} // namespace feedhub
