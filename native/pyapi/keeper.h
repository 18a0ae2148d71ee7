// One record shared by Python objects.
//
// An object that owns a C record (a tick's header, a calendar value) puts it
// in a keeper when it gets it; the owner and every view of the record hold
// the keeper, so the record is released exactly once, by the last of them
// to go, and no view ever outlives it:
//
//     py::Ref keeper = py::Ref::steal(py::keeper_new(header, release_header));
//     if (!keeper) return nullptr;                      // the header is still the caller's
//     view->keeper = Py_NewRef(keeper.get());           // a view shares it
//     auto *shown = static_cast<md_variant *>(py::keeper_record(view->keeper));
//
// A keeper made without a release function lends a record that someone else
// frees: the lender calls `keeper_forget` when the record is about to go, and
// every holder then reads null instead of freed memory.
//
// A keeper holds no Python objects, so no reference cycle can pass through
// it and its type is not tracked by the collector. A holder that is a GC type
// for other reasons (SessionDate, OrderBook, TickDataLite) still visits its
// keeper in tp_traverse, which keeps its traversal complete and costs nothing;
// a holder with no other object references (SessionDateEx) needs no GC
// support at all.
#pragma once

#include <Python.h>

namespace py {

using ReleaseRecord = void (*)(void *record);

// A new keeper of `record` (not null), released through `release` when the
// keeper goes (null: never, a lent record). On failure null with the
// exception set; the record then stays with the caller.
PyObject *keeper_new(void *record, ReleaseRecord release);

// Whether `obj` is a keeper.
bool is_keeper(PyObject *obj);

// The record a keeper holds; null for a null keeper or a forgotten record.
void *keeper_record(PyObject *keeper);

// Lets go of a lent record without releasing it: every holder reads null
// from now on.
void keeper_forget(PyObject *keeper);

} // namespace py
