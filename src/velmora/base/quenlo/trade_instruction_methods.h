// TradeInstruction's methods, comparison, repr and C-level table entries,
// used by the class definition in trade_instruction.cpp. Filling
// (trade_instruction_fill.cpp) changes the state only through the table's
// `set_order_state` entry.
#pragma once

#include <Python.h>

#include "base/quenlo/dealkit_capi.h"

namespace dealkit {

extern PyMethodDef instruction_methods[];
PyObject *instruction_repr(PyObject *self);
PyObject *instruction_richcompare(PyObject *self, PyObject *other, int op);

// fill and add_trade as Python methods (the table's override check compares
// against these) and as table entries 10 and 11.
PyObject *instruction_fill_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *instruction_add_trade_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *instruction_table_fill(TradeInstructionObject *self, TradeReportObject *trade_report);
PyObject *instruction_table_add_trade(TradeInstructionObject *self, TradeReportObject *trade_report);

} // namespace dealkit
