// velmora.exchange_profile.venuecal: the session value classes over the
// calendar core, the exchange profiles, the profile enums, the module
// functions and the C-level exports other modules bind to.
#include "exchange_profile/venuecal_internal.h"

#include <cstddef>

#include "venuecore/exchange_profile.h"
#include "calendar/local_utc_offset.h"
#include "calendar/session_datetime.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/datetime_api.h"
#include "pyapi/import_into.h"
#include "pyapi/method.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace venuecal {

using py::Ref;

namespace {

// ---- module functions ----

double c_local_utc_offset_seconds() { return c_ex_profile_local_utc_offset_seconds(); }

// A datetime of the wall clock of `unix_ts` at the active profile, carrying
// the active profile's time zone; null with ValueError when out of range.
PyObject *c_unix_to_datetime(double unix_ts) {
    session_datetime_t r{};
    if (c_ex_profile_session_datetime_from_unix(unix_ts, &r) != 0) {
        Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
        if (!text) return nullptr;
        PyErr_Format(PyExc_ValueError, "unix_ts: %R out of range.", text.get());
        return nullptr;
    }
    Ref zone = Ref::steal(active_time_zone());
    if (!zone) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(r.date.year, r.date.month, r.date.day, r.time.hour, r.time.minute,
                                                   r.time.second, static_cast<int>(r.time.nanosecond / 1000u),
                                                   zone.get(), PyDateTimeAPI->DateTimeType);
}

PyObject *local_utc_offset_seconds(PyObject *, PyObject *) {
    return PyFloat_FromDouble(c_local_utc_offset_seconds());
}

PyObject *unix_to_datetime(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "unix_to_datetime", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    return c_unix_to_datetime(unix_ts);
}

PyMethodDef module_functions[] = {
    {"local_utc_offset_seconds", local_utc_offset_seconds, METH_NOARGS, "local_utc_offset_seconds() -> float"},
    py::method<METH_FASTCALL | METH_KEYWORDS>("unix_to_datetime", unix_to_datetime,
        "unix_to_datetime(double unix_ts) -> datetime"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, VENUECAL_MODULE,
    "Session value classes, profile enums and the exchange-profile exports.", -1, module_functions,
    nullptr, nullptr, nullptr, nullptr,
};

// ---- capsule table ----

bool publish_exports(PyObject *module) {
    State &s = state();
    const py::CapiEntry exports[] = {
        {"PROFILE", VENUECAL_PROFILE_VARIABLE_TEXT, &s.PROFILE},
        {"PROFILE_CN", VENUECAL_PROFILE_VARIABLE_TEXT, &s.PROFILE_CN},
        {"PROFILE_DEFAULT", VENUECAL_PROFILE_VARIABLE_TEXT, &s.PROFILE_DEFAULT},
        {"unix_to_datetime", "PyObject *(double)", reinterpret_cast<void *>(c_unix_to_datetime)},
        {"local_utc_offset_seconds", "double (void)", reinterpret_cast<void *>(c_local_utc_offset_seconds)},
        {"c_ex_profile_unix_to_datetime", "int (double, session_datetime_t *)",
         reinterpret_cast<void *>(c_ex_profile_unix_to_datetime)},
    };
    return py::capi_publish(module, exports);
}

// ---- standard objects ----

// The interpreter's __debug__ (false under -O), read once: the query
// methods check their preconditions only while it is true.
bool read_debug_flag() {
    Ref debug = py::import_attr("builtins", "__debug__");
    if (!debug) return false;
    const int enabled = PyObject_IsTrue(debug.get());
    if (enabled < 0) return false;
    state().checks_enabled = enabled != 0;
    return true;
}

// enum, datetime's timezone and the package's LOGGER: the module's code looks
// timezone and LOGGER up in its namespace at each call.
bool import_standard_objects(PyObject *module) {
    Ref enum_module = py::import_into(module, "enum");
    if (!enum_module) return false;
    py::replace_field(state().enum_module, enum_module.get());
    return py::import_into(module, "datetime", "timezone") &&
           py::import_into(module, "velmora.exchange_profile", "LOGGER");
}

// ---- enums ----

struct EnumMember {
    const char *name;
    long value;
};

constexpr EnumMember kSessionTypeMembers[] = {
    {"NON_TRADING", SESSION_TYPE_NON_TRADING}, {"NORMINAL", SESSION_TYPE_NORMINAL},
    {"SUSPENDED", SESSION_TYPE_SUSPENDED},     {"HALF_DAY", SESSION_TYPE_HALF_DAY},
    {"CIRCUIT_BREAK", SESSION_TYPE_CIRCUIT_BREAK},
};

constexpr EnumMember kSessionPhaseMembers[] = {
    {"UNKNOWN", SESSION_PHASE_UNKNOWN},   {"PREOPEN", SESSION_PHASE_PREOPEN},
    {"OPEN_AUCTION", SESSION_PHASE_OPEN_AUCTION}, {"CONTINUOUS", SESSION_PHASE_CONTINUOUS},
    {"BREAK", SESSION_PHASE_BREAK},       {"SUSPENDED", SESSION_PHASE_SUSPENDED},
    {"CLOSE_AUCTION", SESSION_PHASE_CLOSE_AUCTION}, {"CLOSED", SESSION_PHASE_CLOSED},
};

constexpr EnumMember kAuctionPhaseMembers[] = {
    {"ACTIVE", AUCTION_PHASE_ACTIVE},   {"NO_CANCEL", AUCTION_PHASE_NO_CANCEL}, {"FROZEN", AUCTION_PHASE_FROZEN},
    {"UNCROSSING", AUCTION_PHASE_UNCROSSING}, {"DONE", AUCTION_PHASE_DONE},
};

// Defines `name` as an enum.IntEnum of this module with the members in
// order, fills `out` with it and its value -> member map, and sets it as a
// module attribute.
template <size_t N>
bool define_int_enum(PyObject *module, const char *name, const EnumMember (&members)[N],
                     IntEnumClass &out) {
    Ref pairs = Ref::steal(PyList_New(0));
    if (!pairs) return false;
    for (const EnumMember &member : members) {
        Ref pair = Ref::steal(Py_BuildValue("(sl)", member.name, member.value));
        if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return false;
    }
    Ref int_enum = Ref::steal(PyObject_GetAttrString(state().enum_module, "IntEnum"));
    if (!int_enum) return false;
    Ref args = Ref::steal(Py_BuildValue("(sO)", name, pairs.get()));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:s,s:s}", "module", VENUECAL_MODULE, "qualname", name));
    if (!args || !kwargs) return false;
    Ref cls = Ref::steal(PyObject_Call(int_enum.get(), args.get(), kwargs.get()));
    if (!cls) return false;

    Ref by_value = Ref::steal(PyDict_New());
    Ref iterator = Ref::steal(PyObject_GetIter(cls.get()));
    if (!by_value || !iterator) return false;
    while (Ref member = Ref::steal(PyIter_Next(iterator.get()))) {
        Ref value = Ref::steal(PyNumber_Long(member.get()));
        if (!value || PyDict_SetItem(by_value.get(), value.get(), member.get()) < 0) return false;
    }
    if (PyErr_Occurred()) return false;

    py::replace_field(out.cls, cls.get());
    py::replace_field(out.members_by_value, by_value.get());
    return PyModule_AddObjectRef(module, name, cls.get()) == 0;
}

bool define_enums(PyObject *module) {
    return define_int_enum(module, "SessionType", kSessionTypeMembers, state().session_type) &&
           define_int_enum(module, "SessionPhase", kSessionPhaseMembers, state().session_phase) &&
           define_int_enum(module, "AuctionPhase", kAuctionPhaseMembers, state().auction_phase);
}

// ---- profile objects ----

// Stores a new profile object (stolen; null when making it failed) in its
// C-level variable; false when there is none.
bool store_profile(PyObject *&variable, PyObject *made) {
    Ref profile = Ref::steal(made);
    if (!profile) return false;
    py::replace_field(variable, profile.get());
    return true;
}

// PROFILE, PROFILE_DEFAULT and PROFILE_CN: each stored in its C-level
// variable first, then set as the module attribute.
bool make_profiles(PyObject *module) {
    State &s = state();
    if (!store_profile(s.PROFILE, exchange_profile_vtable.c_new_bound_instance()) ||
        PyModule_AddObjectRef(module, "PROFILE", s.PROFILE) < 0) {
        return false;
    }
    if (!store_profile(s.PROFILE_DEFAULT, exchange_profile_vtable.c_from_header(&EX_PROFILE_DEFAULT)) ||
        PyModule_AddObjectRef(module, "PROFILE_DEFAULT", s.PROFILE_DEFAULT) < 0) {
        return false;
    }
    if (!store_profile(s.PROFILE_CN, exchange_profile_vtable.c_from_header(&EX_PROFILE_CN))) return false;
    // The library lays the calendar out here; the result is its own.
    (void)c_ex_profile_cn_get_calendar();
    return PyModule_AddObjectRef(module, "PROFILE_CN", s.PROFILE_CN) == 0;
}

// ---- start-up ----

bool import_module(PyObject *module) {
    // The profile variables hold None until the import has made the profiles.
    State &s = state();
    py::replace_field(s.PROFILE, Py_None);
    py::replace_field(s.PROFILE_DEFAULT, Py_None);
    py::replace_field(s.PROFILE_CN, Py_None);
    py::replace_field(s.module_dict, PyModule_GetDict(module));
    if (!publish_exports(module)) return false;

    if (!ready_session_time(module) || !ready_session_time_range(module)) return false;

    // The date classes sit on datetime.date; the datetime C API also gives
    // the standard time, datetime, timedelta and tzinfo types.
    if (!py::import_datetime()) return false;
    if (!ready_session_date(module, PyDateTimeAPI->DateType) || !ready_session_date_ex(module) ||
        !ready_session_date_range(module) || !ready_session_datetime(module)) {
        return false;
    }
    if (!ready_call_auction(module) || !ready_session_break(module) ||
        !ready_exchange_profile(module)) {
        return false;
    }

    if (!import_standard_objects(module) || !read_debug_flag()) return false;

    if (c_ex_profile_promote_globals() != 0) {
        PyErr_SetString(PyExc_ImportError, "exchange_profile globals not promoted \u2014 build issue");
        return false;
    }
    if (!define_enums(module)) return false;

    if (!make_profiles(module)) return false;

    Ref test = Ref::steal(PyDict_New());
    return test && PyModule_AddObjectRef(module, "__test__", test.get()) == 0;
}

} // namespace

} // namespace venuecal

PyMODINIT_FUNC PyInit_venuecal() noexcept {
    return py::init_module(venuecal::module_def, venuecal::import_module, venuecal::clear_state);
}
