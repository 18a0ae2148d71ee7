/*
 * Fills and empties the module's single State. init_state takes a strong reference to the module
 * dict, interns every name in kNames into the Names fields, then packs the keyword tuples and the
 * empty args and kwargs from those interned objects. clear_state drops all of these, plus the
 * bound types and venuecal's imports, keeping any pending exception, and then resets the struct to
 * its defaults. init_state must run before any path reads a name or tuple.
 */
#include "backtest/fillwright_state.h"

#include <initializer_list>

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace fillwright {

namespace state_detail {
State the_state;
} // namespace state_detail

namespace {

// Each entry pairs a name's text with the Names member it fills. intern_names and clear_names both
// walk this table, so a new name needs an entry here as well as a field.
constexpr py::InternedName<Names> kNames[] = {
    {"order_id", &Names::order_id},
    {"limit_price", &Names::limit_price},
    {"order_type_int", &Names::order_type_int},
    {"transaction_count_at_placement", &Names::transaction_count_at_placement},
    {"topic", &Names::topic},
    {"order", &Names::order},
    {"report", &Names::report},
    {"market_data", &Names::market_data},
    {"put", &Names::put},
    {"on_order", &Names::on_order},
    {"on_report", &Names::on_report},
    {"py_random", &Names::py_random},
};

} // namespace

bool init_state(PyObject *module) {
    State &s = state();
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    s.module_dict = Py_NewRef(dict);
    if (!py::intern_names(s.names, kNames)) return false;
    const Names &n = s.names;
    s.order_keyword = PyTuple_Pack(1, n.order);
    s.report_keyword = PyTuple_Pack(1, n.report);
    s.topic_order_keywords = PyTuple_Pack(2, n.topic, n.order);
    s.topic_report_keywords = PyTuple_Pack(2, n.topic, n.report);
    s.empty_args = PyTuple_New(0);
    s.empty_kwargs = PyDict_New();
    // Every tuple is attempted even after an earlier one failed. A failed one stays null, which
    // this test reports, and clear_state later releases whichever succeeded.
    return s.order_keyword != nullptr && s.report_keyword != nullptr && s.topic_order_keywords != nullptr &&
           s.topic_report_keywords != nullptr && s.empty_args != nullptr && s.empty_kwargs != nullptr;
}

void clear_state() {
    py::PendingError aside;
    State &s = state();
    for (PyTypeObject **type : {&s.market_data, &s.trade_report, &s.trade_instruction, &s.topic, &s.event_hook,
                                &s.pulvane, &s.topic_set}) {
        py::replace_field(*type, nullptr);
    }
    venuecal_release(s.venuecal);
    py::replace_field(s.module_dict, nullptr);
    py::clear_names(s.names, kNames);
    for (PyObject **field : {&s.order_keyword, &s.report_keyword, &s.topic_order_keywords, &s.topic_report_keywords,
                             &s.empty_args, &s.empty_kwargs}) {
        py::replace_field(*field, nullptr);
    }
    s = State{}; // the tables, the variables' addresses and quenlo's functions
}

} // namespace fillwright
