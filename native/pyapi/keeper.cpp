/*
 * Implements keepers as a private Python type that cannot be instantiated from Python, whose
 * dealloc hands a still-held record to its release function. keeper_new readies the type lazily
 * and stores the record with its release function. keeper_forget nulls the record, so dealloc
 * skips the release and keeper_record returns null from then on.
 */
#include "pyapi/keeper.h"

namespace py {

namespace {

struct KeeperObject {
    PyObject_HEAD
    void *record;
    ReleaseRecord release;
};

KeeperObject *as_keeper(PyObject *obj) { return reinterpret_cast<KeeperObject *>(obj); }

void keeper_dealloc(PyObject *self) {
    KeeperObject *keeper = as_keeper(self);
    if (keeper->record != nullptr && keeper->release != nullptr) keeper->release(keeper->record);
    keeper->record = nullptr;
    Py_TYPE(self)->tp_free(self);
}

// One type per extension module (each links its own copy of this library);
// readied at the first keeper the module makes. Not callable from Python.
PyTypeObject Keeper_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.RecordKeeper",
    .tp_basicsize = sizeof(KeeperObject),
    .tp_dealloc = keeper_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = "Holds one C record for the objects that share it.",
};

} // namespace

PyObject *keeper_new(void *record, ReleaseRecord release) {
    // Readied at first use, so module init need not do it; the READY flag check skips PyType_Ready
    // on later calls.
    if (!PyType_HasFeature(&Keeper_Type, Py_TPFLAGS_READY) && PyType_Ready(&Keeper_Type) < 0) return nullptr;
    PyObject *self = PyType_GenericAlloc(&Keeper_Type, 0);
    if (self == nullptr) return nullptr;
    as_keeper(self)->record = record;
    as_keeper(self)->release = release;
    return self;
}

// Exact type match: the type lacks Py_TPFLAGS_BASETYPE, so no subclass exists to allow for.
bool is_keeper(PyObject *obj) { return obj != nullptr && Py_IS_TYPE(obj, &Keeper_Type); }

void *keeper_record(PyObject *keeper) { return is_keeper(keeper) ? as_keeper(keeper)->record : nullptr; }

void keeper_forget(PyObject *keeper) {
    if (is_keeper(keeper)) as_keeper(keeper)->record = nullptr;
}

} // namespace py
