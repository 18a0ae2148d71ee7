// The enumerations of `brivet`. They are ordinary IntEnum classes, written
// in Python and run once at import in a namespace of their own; the side
// names and signs come from the shared side table, so there is one source
// for them.
#include "pyapi/ref.h"
#include "quenlo/brivet_internal.h"
#include "records/md_side.h"

namespace quenlo::brivet {

PyObject *TransactionSide = nullptr;
PyObject *OrderType = nullptr;

namespace {

using py::Ref;

constexpr const char *kEnumSource = R"PY(
import enum


class TransactionDirection(enum.IntEnum):
    """Direction of a side code (its two low bits): the book it rests on."""
    DIRECTION_SHORT = 0
    DIRECTION_UNKNOWN = 1
    DIRECTION_LONG = 2


class TransactionOffset(enum.IntEnum):
    """What a side code does beyond its direction; direction | offset is a side."""
    OFFSET_CANCEL = 0
    OFFSET_ORDER = 4
    OFFSET_OPEN = 8
    OFFSET_CLOSE = 16


class TransactionSide(enum.IntEnum):
    """Side codes of trades and orders; member names follow the display names."""
    CANCEL_ASK = 0
    CANCEL = 1
    CANCEL_BID = 2
    ASK = 4
    BID = 6
    SHORT = 8
    BUY = 10
    OPEN = 11
    SELL = 16
    COVER = 18
    CLOSE = 19

    @property
    def sign(self):
        """TransactionSide.sign -> int: -1, 0 or +1, how a trade of this side moves the position."""
        return _side_sign(self.value)

    @property
    def side_name(self):
        """TransactionSide.side_name -> str: the display name ("buy", "cancel ask", ...)."""
        return _side_name(self.value)


class OrderType(enum.IntEnum):
    """Order-type codes of trade instructions."""
    ORDER_GENERIC = 0
    ORDER_CANCEL = 1
    ORDER_LIMIT = 10
    ORDER_LIMIT_MAKER = 11
    ORDER_MARKET = 20
    ORDER_FOK = 21
    ORDER_FAK = 22
    ORDER_IOC = 23
)PY";

constexpr const char *kEnumNames[] = {"TransactionDirection", "TransactionOffset", "TransactionSide", "OrderType"};

int side_code(PyObject *code, int32_t *out) {
    long value = PyLong_AsLong(code);
    if (value == -1 && PyErr_Occurred()) return -1;
    *out = static_cast<int32_t>(value);
    return 0;
}

PyObject *side_name(PyObject * /*module*/, PyObject *code) {
    int32_t side;
    if (side_code(code, &side) < 0) return nullptr;
    return PyUnicode_FromString(md_side_name(side));
}

PyObject *side_sign(PyObject * /*module*/, PyObject *code) {
    int32_t side;
    if (side_code(code, &side) < 0) return nullptr;
    return PyLong_FromLong(md_side_sign_of(side));
}

PyMethodDef side_name_def = {"_side_name", side_name, METH_O, "_side_name(int side) -> str"};
PyMethodDef side_sign_def = {"_side_sign", side_sign, METH_O, "_side_sign(int side) -> int"};

} // namespace

bool add_enums(PyObject *module) {
    // The classes are made in a namespace of their own, named after the
    // module so that their members pickle by reference to it; the module
    // receives only the four classes.
    Ref namespace_dict = Ref::steal(PyDict_New());
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    Ref name_fn = Ref::steal(PyCFunction_New(&side_name_def, nullptr));
    Ref sign_fn = Ref::steal(PyCFunction_New(&side_sign_def, nullptr));
    if (!namespace_dict || !module_name || !name_fn || !sign_fn) return false;
    PyObject *ns = namespace_dict.get();
    if (PyDict_SetItemString(ns, "__name__", module_name.get()) < 0 ||
        PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins()) < 0 ||
        PyDict_SetItemString(ns, "_side_name", name_fn.get()) < 0 ||
        PyDict_SetItemString(ns, "_side_sign", sign_fn.get()) < 0) {
        return false;
    }
    Ref ran = Ref::steal(PyRun_String(kEnumSource, Py_file_input, ns, ns));
    if (!ran) return false;
    for (const char *name : kEnumNames) {
        PyObject *cls = PyDict_GetItemString(ns, name); // borrowed
        if (cls == nullptr || PyModule_AddObjectRef(module, name, cls) < 0) return false;
    }
    TransactionSide = Ref::borrow(PyDict_GetItemString(ns, "TransactionSide")).release();
    OrderType = Ref::borrow(PyDict_GetItemString(ns, "OrderType")).release();
    return true;
}

PyObject *enum_member(PyObject *enum_class, long code) { return PyObject_CallFunction(enum_class, "l", code); }

} // namespace quenlo::brivet
