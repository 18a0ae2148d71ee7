// Binding to velmora.exchange_profile.venuecal from another extension
// module: its nine classes, each checked for the instance size this module
// is compiled against and with its C-level method table fetched (type text
// checked), and its three profile variables from the capsule table.
//
//     static VenuecalImports venuecal;       // kept for the life of the process
//     if (!venuecal_import(venuecal)) return nullptr;   // ImportError etc. set
//     PyObject *active = *venuecal.PROFILE;  // read the variable at each use
#pragma once

#include <Python.h>

#include "py_call_auction.h"
#include "py_exchange_profile.h"
#include "py_session_break.h"
#include "py_session_date.h"
#include "py_session_date_ex.h"
#include "py_session_date_range.h"
#include "py_session_datetime.h"
#include "py_session_time.h"
#include "py_session_time_range.h"

#include "pyapi/capi_table.h"

#include <cstddef>

#define VENUECAL_MODULE "velmora.exchange_profile.venuecal"
#define VENUECAL_PROFILE_VARIABLE_TEXT "struct ExchangeProfileObject *"

struct VenuecalImports {
    PyTypeObject *SessionTime = nullptr;
    PyTypeObject *SessionTimeRange = nullptr;
    PyTypeObject *SessionDate = nullptr;
    PyTypeObject *SessionDateEx = nullptr;
    PyTypeObject *SessionDateRange = nullptr;
    PyTypeObject *SessionDateTime = nullptr;
    PyTypeObject *CallAuction = nullptr;
    PyTypeObject *SessionBreak = nullptr;
    PyTypeObject *ExchangeProfile = nullptr;

    SessionTimeVtable *session_time_table = nullptr;
    SessionTimeRangeVtable *session_time_range_table = nullptr;
    SessionDateVtable *session_date_table = nullptr;
    SessionDateExVtable *session_date_ex_table = nullptr;
    SessionDateRangeVtable *session_date_range_table = nullptr;
    SessionDateTimeVtable *session_datetime_table = nullptr;
    CallAuctionVtable *call_auction_table = nullptr;
    SessionBreakVtable *session_break_table = nullptr;
    ExchangeProfileVtable *exchange_profile_table = nullptr;

    // Addresses of venuecal's C-level variables (each an ExchangeProfile, or
    // None before venuecal's import made it).
    PyObject **PROFILE = nullptr;
    PyObject **PROFILE_CN = nullptr;
    PyObject **PROFILE_DEFAULT = nullptr;
};

namespace venuecal_binding {

// One class: imported, size-checked, its table fetched into `table`.
template <class Table>
bool bind_class(const char *name, Py_ssize_t size, const char *table_text, PyTypeObject *&type, Table *&table) {
    type = py::class_import(VENUECAL_MODULE, name, size, table_text, &table);
    return type != nullptr;
}

inline bool bind_variable(const char *name, PyObject **&address) {
    address = static_cast<PyObject **>(py::capi_import(VENUECAL_MODULE, name, VENUECAL_PROFILE_VARIABLE_TEXT));
    return address != nullptr;
}

} // namespace venuecal_binding

// Fills `out`; false with the exception of the first binding that failed.
inline bool venuecal_import(VenuecalImports &out) {
    using venuecal_binding::bind_class;
    using venuecal_binding::bind_variable;
    return bind_class("SessionTime", sizeof(SessionTimeObject), SESSION_TIME_VTABLE_TEXT, out.SessionTime,
                      out.session_time_table) &&
           bind_class("SessionTimeRange", sizeof(SessionTimeRangeObject), SESSION_TIME_RANGE_VTABLE_TEXT,
                      out.SessionTimeRange, out.session_time_range_table) &&
           bind_class("SessionDate", sizeof(SessionDateObject), SESSION_DATE_VTABLE_TEXT, out.SessionDate,
                      out.session_date_table) &&
           bind_class("SessionDateEx", sizeof(SessionDateExObject), SESSION_DATE_EX_VTABLE_TEXT, out.SessionDateEx,
                      out.session_date_ex_table) &&
           bind_class("SessionDateRange", sizeof(SessionDateRangeObject), SESSION_DATE_RANGE_VTABLE_TEXT,
                      out.SessionDateRange, out.session_date_range_table) &&
           bind_class("SessionDateTime", sizeof(SessionDateTimeObject), SESSION_DATETIME_VTABLE_TEXT,
                      out.SessionDateTime, out.session_datetime_table) &&
           bind_class("CallAuction", sizeof(CallAuctionObject), CALL_AUCTION_VTABLE_TEXT, out.CallAuction,
                      out.call_auction_table) &&
           bind_class("SessionBreak", sizeof(SessionBreakObject), SESSION_BREAK_VTABLE_TEXT, out.SessionBreak,
                      out.session_break_table) &&
           bind_class("ExchangeProfile", sizeof(ExchangeProfileObject), EXCHANGE_PROFILE_VTABLE_TEXT,
                      out.ExchangeProfile, out.exchange_profile_table) &&
           bind_variable("PROFILE", out.PROFILE) && bind_variable("PROFILE_CN", out.PROFILE_CN) &&
           bind_variable("PROFILE_DEFAULT", out.PROFILE_DEFAULT);
}
