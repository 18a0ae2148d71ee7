/*
 * Keeps the extension's process-wide state in one State object: the module dict, a private
 * sentinel object, the interned name strings, and owned references such as market data and the
 * JSON key tables. init_state fills the name strings by walking kNames, whose entries point at the
 * fields of Names, so adding a name means adding both a field and an entry. clear_state releases
 * every owned reference and then resets the whole object to its defaults.
 */
#include "base/quenlo/dealkit_state.h"

#include <iterator>

#include "pyapi/pending_error.h"

namespace dealkit {

namespace {

State the_state;

// `field` points at the member of Names that receives the interned string for `text`.
struct NameEntry {
    const char *text;
    Name field;
};

// The entry count must equal the number of pointer-sized fields in Names, as the static_assert
// below checks.
constexpr NameEntry kNames[] = {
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

// Every field of Names has its entry.
static_assert(std::size(kNames) * sizeof(PyObject *) == sizeof(Names), "a name without its text");

} // namespace

State &state() { return the_state; }

// On failure it returns false with the error set, keeping what was made so far; clear_state can
// still release it, because Py_CLEAR ignores null fields.
bool init_state(PyObject *module) {
    State &s = the_state;
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    s.module_dict = Py_NewRef(dict);
    s.no_default = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    if (s.no_default == nullptr) return false;
    // The member pointer selects which field of s.names this entry fills.
    for (const NameEntry &entry : kNames) {
        PyObject *&name = s.names.*entry.field;
        name = PyUnicode_InternFromString(entry.text);
        if (name == nullptr) return false;
    }
    return true;
}

void clear_state() {
    py::PendingError aside;
    State &s = the_state;
    Py_CLEAR(s.market_data);
    Py_CLEAR(s.transaction_data);
    venuecal_release(s.venuecal);
    Py_CLEAR(s.module_dict);
    Py_CLEAR(s.no_default);
    for (const NameEntry &entry : kNames) Py_CLEAR(s.names.*entry.field);
    Py_CLEAR(s.report_json_keys);
    Py_CLEAR(s.instruction_json_keys);
    Py_CLEAR(s.trade_json_keys);
    // This must come after the Py_CLEAR calls; resetting first would drop the references without
    // releasing them.
    s = State{}; // the tables and the addresses of quenlo's variables
}

} // namespace dealkit
