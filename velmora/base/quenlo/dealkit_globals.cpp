// The module's namespace at run time: names looked up in it at each use
// (LOGGER, json, time, uuid and the enumerations), the private NO_DEFAULT
// sentinel, and the active profile's clock conversion.
#include "base/quenlo/dealkit_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/logger.h"

namespace dealkit {

using py::Ref;

// A plain object() made by init_module_state, whose identity marks an omitted argument apart from
// None; null until that call.
PyObject *NO_DEFAULT = nullptr;

namespace {

// module_global reads this, so init_module_state must run before any global lookup, warning or
// enum conversion.
PyObject *module_namespace = nullptr; // the module's dict, kept for the process

// Each Name is turned into an interned str by name_object on first use and then reused.
Name kUuid{"uuid"}, kUuid4{"uuid4"};
Name kTime{"time"};
Name kTransactionSide{"TransactionSide"};
Name kOrderType{"OrderType"};
Name kOrderState{"OrderState"};

// getattr(module_global(owner), method)(*args).
Ref call_global_method(Name &owner, Name &method, PyObject *arg) {
    Ref object = module_global(owner);
    PyObject *method_name = object ? name_object(method) : nullptr;
    if (method_name == nullptr) return {};
    PyObject *args[] = {object.get(), arg};
    const size_t nargs = arg != nullptr ? 2 : 1;
    return Ref::steal(PyObject_VectorcallMethod(method_name, args, nargs, nullptr));
}

// The member is found by calling the enum class with the integer, e.g. OrderState(5); a code with
// no member fails with the class's own error.
PyObject *enum_member(Name &enum_name, int code) {
    Ref enum_class = module_global(enum_name);
    if (!enum_class) return nullptr;
    Ref value = Ref::steal(PyLong_FromLong(code));
    return value ? PyObject_CallOneArg(enum_class.get(), value.get()) : nullptr;
}

} // namespace

// Returns false with the Python error set if the dict or the sentinel cannot be made.
bool init_module_state(PyObject *module) {
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    module_namespace = Ref::borrow(dict).release();
    NO_DEFAULT = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    return NO_DEFAULT != nullptr;
}

PyObject *name_object(Name &name) {
    // If interning fails the field stays null with the error set, and the next call tries again.
    if (name.object == nullptr) name.object = PyUnicode_InternFromString(name.text); // kept for the process
    return name.object;
}

Ref get_attribute(PyObject *obj, Name &name) {
    PyObject *key = name_object(name);
    return key != nullptr ? Ref::steal(PyObject_GetAttr(obj, key)) : Ref();
}

Ref module_global(Name &name) {
    PyObject *key = name_object(name);
    if (key == nullptr) return {};
    // A null result means either a missing key or a failed lookup; PyErr_Occurred separates them,
    // and only a missing key becomes NameError.
    PyObject *value = PyDict_GetItemWithError(module_namespace, key); // borrowed
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.text);
        return {};
    }
    return Ref::borrow(value);
}

Ref fresh_uuid() { return call_global_method(kUuid, kUuid4, nullptr); }

bool time_now(double *out) {
    Ref now = call_global_method(kTime, kTime, nullptr);
    if (!now) return false;
    const double value = PyFloat_AsDouble(now.get());
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool log_warning(PyObject *text) { return py::log(module_namespace, "warning", text); }

// The profile is read at every call, so replacing it takes effect at once; a null or foreign
// profile raises RuntimeError.
PyObject *profile_datetime(double unix_seconds) {
    Ref profile = Ref::borrow(*outside.profile);
    if (!profile || !PyObject_TypeCheck(profile.get(), outside.exchange_profile)) {
        PyErr_SetString(PyExc_RuntimeError, "the active profile PROFILE is not an ExchangeProfile");
        return nullptr;
    }
    auto *active = reinterpret_cast<ExchangeProfileObject *>(profile.get());
    return active->vtable->c_timestamp_to_datetime(active, unix_seconds);
}

PyObject *transaction_side_member(int code) { return enum_member(kTransactionSide, code); }
PyObject *order_type_member(int code) { return enum_member(kOrderType, code); }
PyObject *order_state_member(int code) { return enum_member(kOrderState, code); }

} // namespace dealkit
