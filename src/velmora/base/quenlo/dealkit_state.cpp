/*
 * Keeps the module's one State and fills or empties it. init_state takes a strong reference to the
 * module's dict, makes the NO_DEFAULT sentinel as a bare object() and interns every name listed in
 * kNames into the matching Names field. clear_state is its reverse: it drops each reference the
 * state holds, releases the venuecal imports and then resets the whole struct, with any pending
 * exception set aside while it runs.
 */
#include "base/quenlo/dealkit_state.h"

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"

namespace dealkit {

namespace {

State the_state;

// Each entry pairs a text with the Names field that receives its interned str; a Names field with
// no entry here stays null after init_state.
constexpr py::InternedName<Names> kNames[] = {
    {"json", &Names::json},
    {"dumps", &Names::dumps},
    {"loads", &Names::loads},
    {"time", &Names::time},
    {"uuid", &Names::uuid},
    {"uuid4", &Names::uuid4},
    {"OrderState", &Names::OrderState},
    {"OrderType", &Names::OrderType},
    {"TransactionSide", &Names::TransactionSide},
    {"ticker", &Names::ticker},
    {"timestamp", &Names::timestamp},
    {"side", &Names::side},
    {"side_int", &Names::side_int},
    {"volume", &Names::volume},
    {"price", &Names::price},
    {"notional", &Names::notional},
    {"multiplier", &Names::multiplier},
    {"fee", &Names::fee},
    {"order_id", &Names::order_id},
    {"trade_id", &Names::trade_id},
    {"transaction_id", &Names::transaction_id},
    {"order_type", &Names::order_type},
    {"order_type_int", &Names::order_type_int},
    {"limit_price", &Names::limit_price},
    {"market_time", &Names::market_time},
    {"state_name", &Names::state_name},
    {"get", &Names::get},
    {"clear", &Names::clear},
    {"values", &Names::values},
    {"strftime", &Names::strftime},
    {"format", &Names::format},
};

} // namespace

State &state() { return the_state; }

bool init_state(PyObject *module) {
    State &s = the_state;
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    s.module_dict = Py_NewRef(dict);
    // A fresh object() instance compares equal only to itself, so a caller can't pass it by
    // accident, and an id argument that is this object means no id was given.
    s.no_default = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    if (s.no_default == nullptr) return false;
    return py::intern_names(s.names, kNames);
}

void clear_state() {
    // The pending exception is saved here and put back when this guard leaves scope, so the
    // clean-up below can run on a failed import without losing its error.
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.market_data, nullptr);
    py::replace_field(s.transaction_data, nullptr);
    venuecal_release(s.venuecal);
    py::replace_field(s.module_dict, nullptr);
    py::replace_field(s.no_default, nullptr);
    py::clear_names(s.names, kNames);
    py::replace_field(s.report_json_keys, nullptr);
    py::replace_field(s.instruction_json_keys, nullptr);
    py::replace_field(s.trade_json_keys, nullptr);
    s = State{}; // the tables and the addresses of quenlo's variables
}

} // namespace dealkit
