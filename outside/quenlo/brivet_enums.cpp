// The enumerations of `brivet`. They are ordinary IntEnum classes of the
// package's `_brivet_enums.py`; this file gives that module the readers of
// the shared side table behind `side_name` and `sign` (one source for them)
// and publishes the classes as brivet's attributes.
#include "pyapi/import_into.h"
#include "pyapi/ref.h"
#include "quenlo/brivet_internal.h"
#include "records/md_side.h"

namespace quenlo::brivet {

namespace {

using py::Ref;

constexpr const char *kEnumModule = "velmora.base.quenlo._brivet_enums";

// The classes brivet publishes, and where its State keeps the two its own
// code uses.
struct EnumClass {
    const char *name;
    PyObject *State::*kept; // null: published only
};

constexpr EnumClass kEnumClasses[] = {
    {"TransactionDirection", nullptr},
    {"TransactionOffset", nullptr},
    {"TransactionSide", &State::TransactionSide},
    {"OrderType", &State::OrderType},
};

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
    Ref enums = Ref::steal(PyImport_ImportModule(kEnumModule));
    Ref name_fn = enums ? Ref::steal(PyCFunction_New(&side_name_def, nullptr)) : Ref();
    Ref sign_fn = name_fn ? Ref::steal(PyCFunction_New(&side_sign_def, nullptr)) : Ref();
    if (!sign_fn || PyObject_SetAttrString(enums.get(), "_side_name", name_fn.get()) < 0 ||
        PyObject_SetAttrString(enums.get(), "_side_sign", sign_fn.get()) < 0) {
        return false;
    }
    // `from ._brivet_enums import ...`, once the readers are bound.
    for (const EnumClass &entry : kEnumClasses) {
        Ref cls = py::import_into(module, kEnumModule, entry.name);
        if (!cls) return false;
        if (entry.kept != nullptr) py::replace_field(state().*entry.kept, cls.get());
    }
    return true;
}

PyObject *enum_member(PyObject *enum_class, long code) { return PyObject_CallFunction(enum_class, "l", code); }

} // namespace quenlo::brivet
