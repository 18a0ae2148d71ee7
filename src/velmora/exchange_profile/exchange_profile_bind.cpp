// Binding ExchangeProfile objects to profile records: the snapshot fields
// taken at each bind, the two factories, and the activation listener that
// keeps the bound instance (the module's PROFILE) on the active profile.
#include "exchange_profile/exchange_profile_internal.h"

#include <cstring>

#include "calendar/local_utc_offset.h"
#include "calendar/profile_activation.h"
#include "pyapi/keyword_call.h"
#include "pyapi/logger.h"
#include "pyapi/module_global.h"
#include "pyapi/pending_error.h"
#include "pyapi/ref.h"
#include "pyapi/unraisable.h"

using py::Ref;

namespace venuecal {

namespace {

constexpr const char *kListenerContext = "velmora.exchange_profile.venuecal.ExchangeProfile.c_listener_adapter";

// The profile's name, decoded as UTF-8 up to its NUL (never past its array).
PyObject *decode_profile_id(const exchange_profile_t &profile) {
    const size_t length = strnlen(profile.profile_id, sizeof profile.profile_id);
    return PyUnicode_DecodeUTF8(profile.profile_id, static_cast<Py_ssize_t>(length), nullptr);
}

PyObject *auction_view(call_auction_t *auction) {
    if (auction == nullptr) Py_RETURN_NONE;
    return call_auction_vtable.c_from_header(auction);
}

// One SessionBreak view per break of the chain, in chain order.
PyObject *break_views(session_break_t *first) {
    Py_ssize_t count = 0;
    for (session_break_t *b = first; b != nullptr; b = b->next_break) ++count;
    Ref views = Ref::steal(PyTuple_New(count));
    if (!views) return nullptr;
    Py_ssize_t i = 0;
    for (session_break_t *b = first; b != nullptr; b = b->next_break) {
        PyObject *view = session_break_vtable.c_from_header(b);
        if (view == nullptr) return nullptr;
        PyTuple_SET_ITEM(views.get(), i++, view);
    }
    return views.release();
}

// The profile's zone: None at the machine's own offset, else
// timezone(offset=timedelta(seconds=<offset truncated>), name=<zone name>).
PyObject *time_zone_of(const exchange_profile_t &profile, PyObject *profile_id) {
    if (profile.tz_offset_seconds == c_ex_profile_local_utc_offset_seconds()) Py_RETURN_NONE;
    // PyLong_FromDouble truncates toward zero and refuses NaN and infinities.
    Ref seconds = Ref::steal(PyLong_FromDouble(profile.tz_offset_seconds));
    if (!seconds) return nullptr;
    Ref delta_kwargs = Ref::steal(PyDict_New());
    if (!delta_kwargs || PyDict_SetItemString(delta_kwargs.get(), "seconds", seconds.get()) < 0) return nullptr;
    Ref offset = py::call_with_keywords(reinterpret_cast<PyObject *>(PyDateTimeAPI->DeltaType), delta_kwargs.get());
    if (!offset) return nullptr;
    Ref name = Ref::steal(profile.tz_name != nullptr
                              ? PyUnicode_DecodeUTF8(profile.tz_name, static_cast<Py_ssize_t>(std::strlen(profile.tz_name)),
                                                     nullptr)
                              : PyUnicode_FromFormat("%S Specific TimeZone", profile_id));
    if (!name) return nullptr;
    Ref zone_kwargs = Ref::steal(PyDict_New());
    if (!zone_kwargs || PyDict_SetItemString(zone_kwargs.get(), "offset", offset.get()) < 0 ||
        PyDict_SetItemString(zone_kwargs.get(), "name", name.get()) < 0) {
        return nullptr;
    }
    // The module's global `timezone` (imported from datetime at start-up),
    // so that a rebinding from Python is seen; held, as the call may rebind it.
    Ref zone_class = py::module_global(state().module_dict, "timezone");
    return zone_class ? py::call_with_keywords(zone_class.get(), zone_kwargs.get()).release() : nullptr;
}

// Stores a new value in a field; false (the field unchanged) when making the
// value failed.
bool store(PyObject *&field, PyObject *new_value) {
    Ref value = Ref::steal(new_value);
    if (!value) return false;
    py::replace_field(field, value.get());
    return true;
}

// A bare object of exactly this class: no record, no listener, fields None.
PyObject *alloc_unbound() {
    return ExchangeProfile_Type.tp_new(&ExchangeProfile_Type, nullptr, nullptr);
}

// Logs the switch through the module's LOGGER, looked up at each call.
void log_switch(const exchange_profile_t *old_profile, const exchange_profile_t &new_profile) {
    // No profile was active only before the core's globals were promoted.
    Ref old_id = Ref::steal(old_profile != nullptr ? decode_profile_id(*old_profile) : PyUnicode_FromString("None"));
    if (!old_id) return;
    Ref new_id = Ref::steal(decode_profile_id(new_profile));
    if (!new_id) return;
    Ref text = Ref::steal(PyUnicode_FromFormat("Active ExchangeProfile switched: %U -> %U", old_id.get(), new_id.get()));
    py::log(state().module_dict, "info", text.get()); // its error, if any, is the caller's to report
}

} // namespace

void c_bind(ExchangeProfileObject *self, exchange_profile_t *profile) {
    self->header = profile;
    if (!store(self->profile_id, decode_profile_id(*profile))) return;
    if (!store(self->session_start, session_time_view(&profile->session_start, nullptr))) return;
    if (!store(self->session_end, session_time_view(&profile->session_end, nullptr))) return;
    if (!store(self->open_call_auction, auction_view(profile->open_call_auction))) return;
    if (!store(self->close_call_auction, auction_view(profile->close_call_auction))) return;
    if (!store(self->session_breaks, break_views(profile->session_breaks))) return;
    store(self->time_zone, time_zone_of(*profile, self->profile_id));
}

PyObject *c_from_header(exchange_profile_t *profile) {
    Ref self = Ref::steal(alloc_unbound());
    if (!self) return nullptr;
    c_bind(as_profile(self.get()), profile);
    if (PyErr_Occurred()) return nullptr;
    return self.release();
}

PyObject *c_new_bound_instance() {
    exchange_profile_t *active = EX_PROFILE;
    if (active == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no exchange profile is active");
        return nullptr;
    }
    PyObject *self = c_from_header(active);
    if (self == nullptr) return nullptr;
    // The node borrows the object: destroying the object removes the node.
    void *id = c_ex_profile_add_listener(c_listener_adapter, self);
    as_profile(self)->listener_id = reinterpret_cast<uintptr_t>(id);
    return self;
}

void c_listener_adapter(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data) {
    // The activating code may itself be unwinding an exception; keep it out
    // of this call's error test and hand it back unchanged.
    if (new_profile == nullptr || user_data == nullptr) return; // the core passes neither as null
    py::PendingError aside;
    Ref self = Ref::borrow(static_cast<PyObject *>(user_data));
    c_bind(as_profile(self.get()), new_profile);
    if (!PyErr_Occurred()) log_switch(old_profile, *new_profile);
    // The error is printed with its traceback to standard error, then handed
    // to the unraisable-exception hook with the listener's context text.
    // SystemExit is printed like any other exception: a listener never ends
    // the process.
    if (PyErr_Occurred()) py::report_unraisable(kListenerContext, nullptr, py::Echo::printed_first);
}

} // namespace venuecal
