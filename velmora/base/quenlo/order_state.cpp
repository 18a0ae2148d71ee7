// OrderState: the IntEnum of instruction states, written in Python and run
// once at import in a namespace of its own. Its state sets and names come
// from the shared state table, so the enumeration, the instruction's
// properties and the matching core classify states from one source.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "records/md_order_state.h"

namespace dealkit {

namespace {

using py::Ref;

constexpr const char *kOrderStateSource = R"PY(
import enum


class OrderState(enum.IntEnum):
    """Life-cycle states of a trade instruction. Working: sent, placed,
    part-filled, canceling; placed: placed, part-filled, canceling; done:
    rejected, invalid, filled, canceled."""
    STATE_UNKNOWN = 0
    STATE_REJECTED = 1
    STATE_INVALID = 2
    STATE_PENDING = 3
    STATE_SENT = 4
    STATE_PLACED = 5
    STATE_PARTFILLED = 6
    STATE_FILLED = 7
    STATE_CANCELING = 8
    STATE_CANCELED = 9

    UNKNOWN = STATE_UNKNOWN
    Rejected = STATE_REJECTED
    Invalid = STATE_INVALID
    Pending = STATE_PENDING
    Sent = STATE_SENT
    Placed = STATE_PLACED
    PartFilled = STATE_PARTFILLED
    Filled = STATE_FILLED
    Canceling = STATE_CANCELING
    Canceled = STATE_CANCELED

    def __hash__(self):
        """OrderState.__hash__(self) -> int: the value, so a member and its integer share a dict entry"""
        return self.value

    @property
    def is_working(self):
        """OrderState.is_working -> bool: live at the venue (sent, placed, part-filled, canceling)"""
        return _state_is_working(self.value)

    @property
    def is_placed(self):
        """OrderState.is_placed -> bool: placed, part-filled or canceling"""
        return _state_is_placed(self.value)

    @property
    def is_done(self):
        """OrderState.is_done -> bool: rejected, invalid, filled or canceled"""
        return _state_is_done(self.value)

    @property
    def state_name(self):
        """OrderState.state_name -> str: the display name ("part-filled", ...)"""
        return _state_name(self.value)
)PY";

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
    // Made in a namespace named after the module, so that members pickle by
    // reference to it; the module receives only the class.
    Ref ns = Ref::steal(PyDict_New());
    Ref module_name = ns ? Ref::steal(PyModule_GetNameObject(module)) : Ref();
    if (!module_name || PyDict_SetItemString(ns.get(), "__name__", module_name.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins()) < 0) {
        return false;
    }
    for (PyMethodDef &helper : kHelpers) {
        Ref function = Ref::steal(PyCFunction_New(&helper, nullptr));
        if (!function || PyDict_SetItemString(ns.get(), helper.ml_name, function.get()) < 0) return false;
    }
    if (!Ref::steal(PyRun_String(kOrderStateSource, Py_file_input, ns.get(), ns.get()))) return false;
    PyObject *order_state = PyDict_GetItemString(ns.get(), "OrderState"); // borrowed
    return order_state != nullptr && PyModule_AddObjectRef(module, "OrderState", order_state) == 0;
}

} // namespace dealkit
