/*
 * Thin wrappers over py helpers: a short type name, ticker text of any str kind, and numbers with
 * a fallback.
 */
#include "quenlo/record_arguments.h"

namespace quenlo {

const char *short_type_name(PyObject *self) { return py::short_type_name(Py_TYPE(self)); }

bool ticker_text(PyObject *value, const char **text) { return py::ticker_text(value, py::TickerType::any_str, text); }

bool to_double(PyObject *value, double fallback, double *out) { return py::number_or(value, fallback, out); }

} // namespace quenlo
