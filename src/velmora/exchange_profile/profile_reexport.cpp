// One of the two modules that give a profile object of venuecal a fixed
// import path: built twice, as velmora.exchange_profile.venueanchor
// (PROFILE_DEFAULT) and velmora.exchange_profile.venueswitch (PROFILE).
//
// Compile with REEXPORT_MODULE set to the module's short name and
// REEXPORT_NAME to the name it takes from venuecal. The module publishes the
// very object venuecal holds: PROFILE is rebound in place on every
// activation, so the re-exported name follows the active profile.
#include "exchange_profile/profile_reexport_state.h"
#include "exchange_profile/venuecal_capi.h"

#include "pyapi/module_init.h"
#include "pyapi/ref.h"

#if !defined(REEXPORT_MODULE) || !defined(REEXPORT_NAME)
#error "REEXPORT_MODULE and REEXPORT_NAME name the module and the object it re-exports"
#endif

#define REEXPORT_TEXT(x) #x
#define REEXPORT_STRING(x) REEXPORT_TEXT(x)
#define REEXPORT_JOIN(a, b) a##b
#define REEXPORT_INIT(name) REEXPORT_JOIN(PyInit_, name)

using py::Ref;

namespace {

constexpr const char *kModuleName = "velmora.exchange_profile." REEXPORT_STRING(REEXPORT_MODULE);
constexpr const char *kName = REEXPORT_STRING(REEXPORT_NAME);

// venuecal as the re-export reads it: the loaded module when it already
// holds the name, else whatever importing it gives.
PyObject *source_module() {
    Ref module_name = Ref::steal(PyUnicode_FromString(VENUECAL_MODULE));
    if (!module_name) return nullptr;
    Ref loaded = Ref::steal(PyImport_GetModule(module_name.get()));
    if (loaded && PyObject_HasAttrString(loaded.get(), kName)) return loaded.release();
    if (PyErr_Occurred()) return nullptr;
    return PyImport_ImportModule(VENUECAL_MODULE);
}

// The object named kName in venuecal; failing that, a loaded submodule of
// that name; else ImportError "cannot import name <name>".
PyObject *import_name(PyObject *source) {
    PyObject *value = PyObject_GetAttrString(source, kName);
    if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    Ref full_name = Ref::steal(PyUnicode_FromFormat("%s.%s", VENUECAL_MODULE, kName));
    if (!full_name) return nullptr;
    PyObject *submodule = PyImport_GetModule(full_name.get());
    if (submodule != nullptr || PyErr_Occurred()) return submodule;
    Ref name = Ref::steal(PyUnicode_FromString(kName));
    if (!name) return nullptr;
    PyErr_Format(PyExc_ImportError, "cannot import name %S", name.get());
    return nullptr;
}

bool import_module(PyObject *module) {
    if (!venuecal_import(profile_reexport::state().venuecal)) return false;
    Ref source = Ref::steal(source_module());
    if (!source) return false;
    Ref value = Ref::steal(import_name(source.get()));
    if (!value || PyModule_AddObjectRef(module, kName, value.get()) < 0) return false;
    Ref test = Ref::steal(PyDict_New());
    return test && PyModule_AddObjectRef(module, "__test__", test.get()) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, kModuleName, "Re-exports one profile object of velmora.exchange_profile.venuecal.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC REEXPORT_INIT(REEXPORT_MODULE)() noexcept {
    return py::init_module(module_def, import_module, profile_reexport::clear_state);
}
