// The JSON forms both trade classes share: a dict read through the object's
// attributes, the choice between that dict and its text, and the mapping
// that from_json reads (a dict as given, or the dict that JSON text holds).
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/module_global.h"
#include "pyapi/signature.h"

namespace dealkit {

using py::Ref;

namespace {

// getattr(json, name), json being the module attribute at this moment.
Ref json_function(PyObject *name) {
    Ref json = py::module_global(state().module_dict, state().names.json);
    return json ? get_attribute(json.get(), name) : Ref();
}

bool refuse_non_dict(PyObject *value) {
    PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", "dict", Py_TYPE(value)->tp_name);
    return false;
}

} // namespace

PyObject *json_dict_from_attributes(PyObject *self, const JsonForm &form, const md_variant *exact_header) {
    State &s = state();
    PyObject *&keys = s.*form.keys;
    if (keys == nullptr) {
        Ref made = Ref::steal(PyDict_New());
        if (!made) return nullptr;
        for (size_t i = 0; i < form.count; ++i) {
            if (!set_keyword(made.get(), s.names.*form.fields[i].key, Py_None)) return nullptr;
        }
        keys = made.release();
    }
    // Only the kind is kept of the header given: making the dict and each
    // value may run Python code (the collector, an id's class) that
    // re-initialises the object, so each direct field is read from the
    // header the object holds at that moment. One that is gone or of
    // another kind is read through the attribute, which raises for it.
    const md_data_type kind = exact_header != nullptr ? exact_header->meta.dtype : DTYPE_GENERIC;
    Ref dict = Ref::steal(PyDict_Copy(keys));
    if (!dict) return nullptr;
    for (size_t i = 0; i < form.count; ++i) {
        const JsonField &field = form.fields[i];
        const md_variant *header = exact_header != nullptr ? as_record(self)->header : nullptr;
        const HeaderReader direct = header != nullptr && header->meta.dtype == kind ? field.direct : nullptr;
        Ref value =
            direct != nullptr ? Ref::steal(direct(header)) : get_attribute(self, s.names.*field.attribute);
        if (!value || !set_keyword(dict.get(), s.names.*field.key, value.get())) return nullptr;
    }
    return dict.release();
}

bool set_keyword(PyObject *kwargs, PyObject *key, PyObject *value) { return PyDict_SetItem(kwargs, key, value) == 0; }

PyObject *finish_to_json(PyObject *json_dict, PyObject *fmt, PyObject *kwargs) {
    if (fmt == nullptr || (PyUnicode_Check(fmt) && PyUnicode_CompareWithASCIIString(fmt, "str") == 0)) {
        Ref dumps = json_function(state().names.dumps);
        if (!dumps) return nullptr;
        Ref args = Ref::steal(PyTuple_Pack(1, json_dict));
        return args ? PyObject_Call(dumps.get(), args.get(), kwargs) : nullptr;
    }
    if (PyUnicode_Check(fmt) && PyUnicode_CompareWithASCIIString(fmt, "dict") == 0) {
        return Ref::borrow(json_dict).release();
    }
    PyErr_Format(PyExc_ValueError, "Invalid format %S, except \"dict\" or \"str\".", fmt);
    return nullptr;
}

Ref json_mapping(PyObject *json_data) {
    if (PyDict_Check(json_data)) {
        if (!PyDict_CheckExact(json_data) && !refuse_non_dict(json_data)) return {};
        return Ref::borrow(json_data);
    }
    Ref loads = json_function(state().names.loads);
    if (!loads) return {};
    Ref parsed = Ref::steal(PyObject_CallOneArg(loads.get(), json_data));
    if (!parsed) return {};
    if (parsed.get() != Py_None && !PyDict_CheckExact(parsed.get()) && !refuse_non_dict(parsed.get())) return {};
    return parsed;
}

Ref json_required(PyObject *mapping, PyObject *key) { return Ref::steal(PyObject_GetItem(mapping, key)); }

Ref json_optional(PyObject *mapping, PyObject *key, PyObject *fallback) {
    if (!PyDict_Check(mapping)) {
        // Only a dict reaches here through from_json; a C caller's other
        // mapping is read with its own `get`.
        Ref get = get_attribute(mapping, state().names.get);
        return get ? Ref::steal(PyObject_CallFunctionObjArgs(get.get(), key, fallback, nullptr)) : Ref();
    }
    PyObject *value = PyDict_GetItemWithError(mapping, key); // borrowed
    if (value == nullptr && PyErr_Occurred()) return {};
    return Ref::borrow(value != nullptr ? value : fallback);
}

PyObject *to_json_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       PyObject *(*make_dict)(PyObject *self)) {
    // to_json(self, fmt='str', **kwargs): the other keywords go to json.dumps.
    static constexpr const char *kNames[] = {"fmt"};
    static constexpr py::Signature kSignature{.function = "to_json", .names = kNames, .var_keywords = true};
    PyObject *fmt;
    Ref kwargs;
    if (!py::bind(kSignature, args, nargs, kwnames, &fmt, &kwargs)) return nullptr;
    if (fmt != nullptr && !py::check_arg_type_short(fmt, &PyUnicode_Type, "fmt", true)) return nullptr;
    Ref json_dict = Ref::steal(make_dict(self));
    if (!json_dict) return nullptr;
    return finish_to_json(json_dict.get(), fmt, kwargs.get());
}

PyObject *from_json_call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         PyObject *(*from_dict)(PyObject *json_dict)) {
    static constexpr const char *kNames[] = {"json_data"};
    static constexpr py::Signature kSignature{.function = "from_json", .names = kNames, .required = 1};
    PyObject *json_data;
    if (!py::bind(kSignature, args, nargs, kwnames, &json_data)) return nullptr;
    Ref mapping = json_mapping(json_data);
    return mapping ? from_dict(mapping.get()) : nullptr;
}

} // namespace dealkit
