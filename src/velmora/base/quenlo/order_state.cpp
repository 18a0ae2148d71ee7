// OrderState: the IntEnum of instruction states in the package's
// `_order_state.py`. Its state sets and names come from the shared state
// table, whose readers this file gives that module, so the enumeration, the
// instruction's properties and the matching core classify states from one
// source.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/import_into.h"
#include "records/md_order_state.h"

namespace dealkit {

namespace {

using py::Ref;

constexpr const char *kOrderStateModule = "velmora.base.quenlo._order_state";

// The value as an md_order_state; OverflowError outside 32 bits.
bool state_code(PyObject *value, md_order_state *out) { return py::to_c_int(value, out, "int32_t"); }

PyObject *state_is_working(PyObject *, PyObject *value) {
    md_order_state state;
    return state_code(value, &state) ? PyBool_FromLong(md_state_is_working(state)) : nullptr;
}

PyObject *state_is_placed(PyObject *, PyObject *value) {
    md_order_state state;
    return state_code(value, &state) ? PyBool_FromLong(md_state_is_placed(state)) : nullptr;
}

PyObject *state_is_done(PyObject *, PyObject *value) {
    md_order_state state;
    return state_code(value, &state) ? PyBool_FromLong(md_state_is_done(state)) : nullptr;
}

PyObject *state_name(PyObject *, PyObject *value) {
    md_order_state state;
    return state_code(value, &state) ? PyUnicode_FromString(md_order_state_name(state)) : nullptr;
}

PyMethodDef kHelpers[] = {
    {"_state_is_working", state_is_working, METH_O, "_state_is_working(int32_t state) -> bool"},
    {"_state_is_placed", state_is_placed, METH_O, "_state_is_placed(int32_t state) -> bool"},
    {"_state_is_done", state_is_done, METH_O, "_state_is_done(int32_t state) -> bool"},
    {"_state_name", state_name, METH_O, "_state_name(int32_t state) -> str"},
};

} // namespace

bool define_order_state(PyObject *module) {
    Ref states = Ref::steal(PyImport_ImportModule(kOrderStateModule));
    if (!states) return false;
    for (PyMethodDef &helper : kHelpers) {
        Ref function = Ref::steal(PyCFunction_New(&helper, nullptr));
        if (!function || PyObject_SetAttrString(states.get(), helper.ml_name, function.get()) < 0) return false;
    }
    return static_cast<bool>(py::import_into(module, kOrderStateModule, "OrderState"));
}

} // namespace dealkit
