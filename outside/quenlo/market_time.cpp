// `market_time`: the datetime of a record's timestamp. The exchange-profile
// module's `unix_to_datetime` (bound through its `__capi__`) gives it at the
// active profile, in the profile's time zone. That module is bound at first
// use rather than at import: quenlo does not need it to load. Where it is
// not installed at all, the header's own session view (made at the active
// profile when the header was made) gives a naive datetime.
#include "pyapi/capi_table.h"
#include "pyapi/import_into.h"
#include "pyapi/pending_error.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_internal.h"

#include <cstring>

namespace quenlo {

namespace {

using py::Ref;

constexpr const char *kVenuecal = "velmora.exchange_profile.venuecal";
constexpr const char *kUnixToDatetimeText = "PyObject *(double)";

// True when the pending error says that the exchange-profile module itself
// is not installed (a missing module it imports is a real error).
bool pending_error_is_missing_venuecal() {
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return false;
    // Read the error's `name` with the error set aside; it stays pending.
    py::PendingError pending;
    Ref name = Ref::steal(PyObject_GetAttrString(pending.exception(), "name"));
    if (!name || !PyUnicode_Check(name.get())) return false;
    const char *text = PyUnicode_AsUTF8(name.get());
    return text != nullptr && std::strcmp(text, kVenuecal) == 0;
}

bool bind_venuecal() {
    State &s = state();
    if (s.venuecal != VenuecalBinding::not_tried) return true;
    Ref module = Ref::steal(PyImport_ImportModule(kVenuecal));
    if (!module) {
        if (!pending_error_is_missing_venuecal()) return false;
        PyErr_Clear();
        s.venuecal = VenuecalBinding::module_absent;
        return true;
    }
    void *function = py::capi_import(kVenuecal, "unix_to_datetime", kUnixToDatetimeText);
    if (function == nullptr) return false;
    s.unix_to_datetime = reinterpret_cast<UnixToDatetime>(function);
    s.venuecal = VenuecalBinding::bound;
    return true;
}

PyObject *datetime_of_session_view(const session_datetime_t &view) {
    Ref datetime_class = py::import_attr("datetime", "datetime");
    if (!datetime_class) return nullptr;
    return PyObject_CallFunction(datetime_class.get(), "iiiiiii", view.date.year, view.date.month, view.date.day,
                                 view.time.hour, view.time.minute, view.time.second,
                                 static_cast<int>(view.time.nanosecond / 1000));
}

} // namespace

PyObject *header_market_time(const md_variant *header) {
    // Read before any Python code runs: binding at first use imports the
    // exchange-profile module, and the fallback imports datetime at each
    // call; either may run code (an import hook, the collector) that
    // re-initialises the record and frees this header.
    const double timestamp = header->meta.timestamp;
    const session_datetime_t view = header->meta.session_datetime;
    if (!bind_venuecal()) return nullptr;
    if (state().venuecal == VenuecalBinding::bound) return state().unix_to_datetime(timestamp);
    return datetime_of_session_view(view);
}

} // namespace quenlo
