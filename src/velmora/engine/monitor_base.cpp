// MarketDataMonitor: the abstract base class of user monitors, a plain
// abc.ABCMeta class in the package's `_monitor_base.py`. This file gives that
// module the shared argument check and this module's namespace (where the
// monitors' methods look `uuid` up at each call), then publishes the class
// as this module's attribute.
#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/import_into.h"
#include "pyapi/method.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

constexpr const char *kMonitorBaseModule = "velmora.engine._monitor_base";

// _check_arg(obj, cls, name, exact): the standard TypeError unless `obj` is
// an instance of `cls` (exactly `cls` when `exact`); None is refused.
PyObject *check_arg(PyObject * /*module*/, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 4 || !PyType_Check(args[1]) || !PyUnicode_Check(args[2])) {
        PyErr_SetString(PyExc_TypeError, "_check_arg(obj, cls, name, exact)");
        return nullptr;
    }
    const char *name = PyUnicode_AsUTF8(args[2]);
    if (name == nullptr) return nullptr;
    const int exact = PyObject_IsTrue(args[3]);
    if (exact < 0) return nullptr;
    auto *expected = reinterpret_cast<PyTypeObject *>(args[1]);
    if (!py::check_arg_type(args[0], expected, name, /*none_ok=*/false, exact != 0)) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef check_arg_def =
    py::method<METH_FASTCALL>("_check_arg", check_arg, "_check_arg(obj, cls, name, exact) -> None");

} // namespace

bool define_monitor_base(PyObject *module) {
    Ref source = Ref::steal(PyImport_ImportModule(kMonitorBaseModule));
    Ref checker = source ? Ref::steal(PyCFunction_NewEx(&check_arg_def, nullptr, nullptr)) : Ref();
    if (!checker || PyObject_SetAttrString(source.get(), "_check_arg", checker.get()) < 0 ||
        PyObject_SetAttrString(source.get(), "_feedhub_globals", PyModule_GetDict(module)) < 0) {
        return false;
    }
    return static_cast<bool>(py::import_into(module, kMonitorBaseModule, "MarketDataMonitor"));
}

} // namespace feedhub
