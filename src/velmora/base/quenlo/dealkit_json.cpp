// The JSON forms both trade classes share: a dict read through the object's
// attributes, the choice between that dict and its text, and the mapping
// that from_json reads (a dict as given, or the dict that JSON text holds).
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/keyword_call.h"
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
        return Py_NewRef(json_dict);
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

namespace {

// mapping[key] (KeyError when absent; TypeError for None).
Ref json_required(PyObject *mapping, PyObject *key) { return Ref::steal(PyObject_GetItem(mapping, key)); }

// mapping.get(key, fallback).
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

Ref default_value(const JsonDefault &entry) {
    switch (entry.kind) {
    case JsonDefault::Kind::integer: return Ref::steal(PyLong_FromLong(static_cast<long>(entry.number)));
    case JsonDefault::Kind::real: return Ref::steal(PyFloat_FromDouble(entry.number));
    case JsonDefault::Kind::none: break;
    }
    return Ref::borrow(Py_None);
}

} // namespace

PyObject *object_from_json(const JsonFromForm &form, PyObject *json_dict) {
    const Names &n = state().names;
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return nullptr;
    for (size_t i = 0; i < form.required_count; ++i) {
        PyObject *key = n.*form.required[i];
        Ref value = json_required(json_dict, key);
        if (!value || !set_keyword(kwargs.get(), key, value.get())) return nullptr;
    }
    // The defaults are made before any optional key is read.
    Ref defaults[kMaxJsonDefaults];
    for (size_t i = 0; i < form.optional_count; ++i) {
        defaults[i] = default_value(form.optional[i]);
        if (!defaults[i]) return nullptr;
    }
    for (size_t i = 0; i < form.optional_count; ++i) {
        PyObject *key = n.*form.optional[i].key;
        Ref value = json_optional(json_dict, key, defaults[i].get());
        if (!value || !set_keyword(kwargs.get(), key, value.get())) return nullptr;
    }
    return py::call_with_keywords(reinterpret_cast<PyObject *>(form.type), kwargs.get()).release();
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
