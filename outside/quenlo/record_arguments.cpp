#include "quenlo/record_arguments.h"


#include "pyapi/arg_errors.h"

namespace quenlo {

using py::Ref;

const char *short_type_name(PyObject *self) { return py::short_type_name(Py_TYPE(self)); }

bool ticker_text(PyObject *value, const char **text) {
    if (!py::check_arg_type(value, &PyUnicode_Type, "ticker", /*none_ok=*/false)) return false;
    *text = PyUnicode_AsUTF8(value);
    return *text != nullptr;
}

bool to_double(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_double(value, out);
}

bool to_int32(PyObject *value, int32_t fallback, int32_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "int32_t");
}

bool to_uint64(PyObject *value, uint64_t fallback, uint64_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "uint64_t");
}

bool store_extra_keywords(PyObject *self, PyObject *extra) {
    if (extra == nullptr || PyDict_GET_SIZE(extra) == 0) return true;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_Update(dict.get(), extra) == 0;
}

} // namespace quenlo
