// The module's namespace at run time: names looked up in it at each use
// (LOGGER, json, time, uuid and the enumerations), and the active profile's
// clock conversion.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/logger.h"
#include "pyapi/module_global.h"

namespace dealkit {

using py::Ref;

namespace {

// getattr(<the module's global `owner`>, method)(*args).
Ref call_global_method(PyObject *owner, PyObject *method, PyObject *arg) {
    // The owner is looked up in the module's dict on every call, so a rebound module attribute
    // takes effect on the next use.
    Ref object = py::module_global(state().module_dict, owner);
    if (!object) return {};
    PyObject *args[] = {object.get(), arg};
    // args[0] is the receiver. With no argument, nargs is 1, so for example fresh_uuid calls
    // uuid.uuid4() with no arguments.
    const size_t nargs = arg != nullptr ? 2 : 1;
    return Ref::steal(PyObject_VectorcallMethod(method, args, nargs, nullptr));
}

PyObject *enum_member(PyObject *enum_name, int code) {
    Ref enum_class = py::module_global(state().module_dict, enum_name);
    if (!enum_class) return nullptr;
    Ref value = Ref::steal(PyLong_FromLong(code));
    // Calls EnumClass(code), which looks the member up by value. For example, order_type_member(1)
    // is OrderType(1).
    return value ? PyObject_CallOneArg(enum_class.get(), value.get()) : nullptr;
}

} // namespace

Ref get_attribute(PyObject *obj, PyObject *name) { return Ref::steal(PyObject_GetAttr(obj, name)); }

Ref fresh_uuid() { return call_global_method(state().names.uuid, state().names.uuid4, nullptr); }

bool time_now(double *out) {
    // Both owner and method are the `time` name, which gives time.time().
    Ref now = call_global_method(state().names.time, state().names.time, nullptr);
    if (!now) return false;
    const double value = PyFloat_AsDouble(now.get());
    // -1.0 is a valid time value, so it only counts as failure when an exception is also set.
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool log_warning(PyObject *text) { return py::log(state().module_dict, "warning", text); }

PyObject *profile_datetime(double unix_seconds) {
    // PROFILE is read through its variable at each call, so the currently active profile is used.
    // The borrowed reference keeps it alive through the conversion, even if the variable is
    // rebound meanwhile.
    Ref profile = Ref::borrow(*state().venuecal.PROFILE);
    // A null or unset PROFILE fails here with the same RuntimeError as a profile of the wrong
    // class.
    if (!profile || !PyObject_TypeCheck(profile.get(), state().venuecal.ExchangeProfile)) {
        PyErr_SetString(PyExc_RuntimeError, "the active profile PROFILE is not an ExchangeProfile");
        return nullptr;
    }
    auto *active = reinterpret_cast<ExchangeProfileObject *>(profile.get());
    return active->vtable->c_timestamp_to_datetime(active, unix_seconds);
}

PyObject *transaction_side_member(int code) { return enum_member(state().names.TransactionSide, code); }
PyObject *order_type_member(int code) { return enum_member(state().names.OrderType, code); }
PyObject *order_state_member(int code) { return enum_member(state().names.OrderState, code); }

} // namespace dealkit
