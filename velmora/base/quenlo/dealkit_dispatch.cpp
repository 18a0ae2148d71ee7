// Table entries that are also Python methods run a Python subclass's
// override of the same name when C code calls them, so subclass hooks (a
// `set_order_state` that watches every state change) see C-level calls too.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/override.h"

namespace dealkit {

using py::Ref;

PyObject *call_override(PyObject *self, PyTypeObject *base, const char *name, void *base_impl, PyObject *const *args,
                        size_t nargs, PyTypeObject *result_type, bool *overridden) {
    *overridden = false;
    Ref override = py::find_override(self, base, name, base_impl);
    if (!override) return nullptr;
    *overridden = true;
    Ref result = Ref::steal(PyObject_Vectorcall(override.get(), args, nargs, nullptr));
    if (!result || !check_result(result.get(), result_type)) return nullptr;
    return result.release();
}

} // namespace dealkit
