// Small pieces the simulator's files share: the module's namespace, class
// names and conversion checks, headers taken only from objects of the right
// class, holds on working orders' headers, and the refusal of operations
// started inside a running one.
#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"

namespace fillwright {

using py::Ref;

namespace {

PyObject *kept_namespace = nullptr; // the module's dict, kept for the life of the process

} // namespace

void keep_module_namespace(PyObject *module) {
    kept_namespace = Ref::borrow(PyModule_GetDict(module)).release();
}

PyObject *module_namespace() { return kept_namespace; }

Ref module_global(const char *name) {
    PyObject *found = kept_namespace != nullptr ? PyDict_GetItemString(kept_namespace, name) : nullptr;
    if (found == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        return {};
    }
    return Ref::borrow(found);
}

Ref class_name(PyObject *self) { return Ref::steal(PyType_GetName(Py_TYPE(self))); }

Ref format_object(PyObject *obj, const char *format_text) {
    Ref format_text_object = Ref::steal(PyUnicode_FromString(format_text));
    return format_text_object ? Ref::steal(PyObject_Format(obj, format_text_object.get())) : Ref();
}

PyObject *interned(const char *text, PyObject *&cache) {
    if (cache == nullptr) cache = PyUnicode_InternFromString(text);
    return cache;
}

// The text of a failed conversion of a value the module made itself (a
// filled topic template, a new hook), as opposed to a caller's argument.
bool check_converts(PyObject *obj, PyTypeObject *type) {
    if (PyObject_TypeCheck(obj, type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name,
                 py::short_type_name(type));
    return false;
}

md_trade_instruction *instruction_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, outside.trade_instruction)) return nullptr;
    md_variant *header = reinterpret_cast<MarketDataObject *>(obj)->header;
    if (header == nullptr || header->meta.dtype != DTYPE_TRADE_INSTRUCTION) return nullptr;
    return &header->trade_instruction;
}

const md_variant *market_data_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, outside.market_data)) return nullptr;
    return reinterpret_cast<MarketDataObject *>(obj)->header;
}

int hold_order_header(const md_trade_instruction *header) {
    return outside.hold_record(reinterpret_cast<const md_variant *>(header));
}

void release_order_header(const md_trade_instruction *header) {
    outside.release_record(reinterpret_cast<const md_variant *>(header));
}

namespace {

bool raise_busy(SimMatchExObject *self, const char *method) {
    Ref name = class_name(as_object(self));
    if (!name) return false;
    PyErr_Format(PyExc_RuntimeError, "%U.%s() cannot run while the simulator notifies its listeners or publishes",
                 name.get(), method);
    return false;
}

} // namespace

bool ensure_not_busy(SimMatchExObject *self, const char *method) {
    if (self->context == nullptr || !c_sim_is_busy_here(self->context)) return true;
    return raise_busy(self, method);
}

bool check_not_busy_result(SimMatchExObject *self, int rc, const char *method) {
    return rc != SIM_ERR_BUSY || raise_busy(self, method);
}

} // namespace fillwright
