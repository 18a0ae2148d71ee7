// What the binding files of `velmora.base.quenlo.brivet` share.
#pragma once

#include <Python.h>

#include "quenlo/brivet_state.h"
#include "records/md_variant.h"

namespace quenlo::brivet {

extern PyTypeObject TransactionData_Type;
extern PyTypeObject TradeData_Type;
extern PyTypeObject OrderData_Type;
extern PyTypeObject BarData_Type;

// Imports TransactionDirection, TransactionOffset, TransactionSide and
// OrderType from the package's _brivet_enums.py, binds the side-table
// readers they use and adds them to the module; the State keeps
// TransactionSide and OrderType.
bool add_enums(PyObject *module);

// The member of `enum_class` for `code` (the enumeration's own ValueError
// for a code that is no member).
PyObject *enum_member(PyObject *enum_class, long code);

PyObject *transaction_from_header(md_variant *header, int owner);
PyObject *order_from_header(md_variant *header, int owner);
PyObject *bar_from_header(md_variant *header, int owner);

} // namespace quenlo::brivet
