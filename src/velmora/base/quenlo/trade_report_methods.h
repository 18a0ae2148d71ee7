// TradeReport's methods, comparison, repr and C-level table entries
// (trade_report_methods.cpp), used by the class definition in
// trade_report.cpp.
#pragma once

#include <Python.h>

namespace dealkit {

extern PyMethodDef report_methods[];
PyObject *report_repr(PyObject *self);
PyObject *report_richcompare(PyObject *self, PyObject *other, int op);

} // namespace dealkit
