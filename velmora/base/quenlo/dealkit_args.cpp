// Argument conversions of the trade classes: the ticker and numeric
// conversions, the result type check and the undeclared constructor keywords.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"

namespace dealkit {

using py::Ref;

// Only an exact str passes, not a subclass and not None; the returned text belongs to the string
// object, so it stays usable only while `value` is alive.
bool ticker_text(PyObject *value, const char **text) {
    if (!py::check_arg_type(value, &PyUnicode_Type, "ticker", /*none_ok=*/false, /*exact=*/true)) return false;
    *text = PyUnicode_AsUTF8(value);
    return *text != nullptr;
}

// Only a null `value` (argument not given) takes the fallback; None and every other object go
// through the double conversion.
bool double_or(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_double(value, out);
}

bool int32_or(PyObject *value, int32_t fallback, int32_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "int32_t");
}

// None always passes, and instances of subclasses of `type` pass through PyObject_TypeCheck.
bool check_result(PyObject *obj, PyTypeObject *type) {
    if (obj == Py_None || PyObject_TypeCheck(obj, type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", py::short_type_name(Py_TYPE(obj)),
                 py::short_type_name(type));
    return false;
}

// Keywords left over after the declared ones are merged into the instance's __dict__, overwriting
// attributes of the same name; with none there is no dict lookup at all.
bool store_extra_keywords(PyObject *self, PyObject *extra) {
    if (extra == nullptr || PyDict_GET_SIZE(extra) == 0) return true;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_Update(dict.get(), extra) == 0;
}

} // namespace dealkit
