// `Topic`: a bus topic over its `evt_topic` record. Made from a topic text
// (see topics/topic_build.h for the syntax) or by filling placeholders of a
// template with `format` / a call; either way the object owns one record.
#include <new>
#include <vector>

#include "pulvane/orlet_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/dict_items.h"
#include "pyapi/method.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"
#include "topics/topic_build.h"

namespace orlet {

namespace {

using py::Ref;

TopicObject *as_topic(PyObject *self) { return reinterpret_cast<TopicObject *>(self); }

PyObject *topic_c_format(TopicObject *self, PyObject *kwargs);
TopicVtable topic_vtable = {topic_c_format};

// Serial numbers of the records made here. An engine remembers how it routed
// a topic by record address and serial: an address may be reused once its
// record is freed, a serial never is. Handed out under the interpreter lock.
uint64_t last_serial = 0;

// A new object of `type` owning `record` (released here on failure). `text`
// may be null: the key is the text.
PyObject *wrap_record(PyTypeObject *type, evt_topic *record, PyObject *text) {
    Ref owned_text = text != nullptr ? Ref::borrow(text)
                                     : Ref::steal(PyUnicode_FromStringAndSize(
                                           record->key, static_cast<Py_ssize_t>(record->key_len)));
    Ref self = owned_text ? Ref::steal(type->tp_alloc(type, 0)) : Ref();
    if (!self) {
        c_evt_topic_free(record);
        return nullptr;
    }
    TopicObject *topic = as_topic(self.get());
    topic->vtable = &topic_vtable;
    record->serial = ++last_serial;
    topic->record = record;
    topic->text = owned_text.release();
    return self.release();
}

PyObject *topic_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"topic"};
    static constexpr py::Signature kSig{.function = "Topic", .names = kNames, .required = 1};
    PyObject *text;
    if (!py::bind_tuple(kSig, args, kwds, &text) || !py::check_arg_type(text, &PyUnicode_Type, "topic", false)) {
        return nullptr;
    }
    Py_ssize_t length = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &length);
    if (utf8 == nullptr) return nullptr;
    evt_topic *record = nullptr;
    size_t error_at = 0;
    int rc = c_evt_topic_parse(utf8, static_cast<size_t>(length), topic_protocol, &record, &error_at);
    if (rc == EVT_TOPIC_ERR_NO_MEMORY) return PyErr_NoMemory();
    if (rc != EVT_TOPIC_OK) {
        return PyErr_Format(PyExc_ValueError, "Invalid topic %R: malformed at byte %zu", text, error_at);
    }
    return wrap_record(type, record, text);
}

void topic_dealloc(PyObject *self) {
    TopicObject *topic = as_topic(self);
    c_evt_topic_free(topic->record);
    topic->record = nullptr;
    py::replace_field(topic->text, nullptr);
    Py_TYPE(self)->tp_free(self);
}

PyObject *topic_c_format(TopicObject *self, PyObject *kwargs) {
    try {
        std::vector<evt_topic_value> values;
        std::vector<Ref> names, texts; // keep the UTF-8 of each name and value alive
        // str(value) may run code that changes a dict the caller still holds.
        const bool ok = kwargs == nullptr || py::for_each_item(kwargs, [&](PyObject *name, PyObject *value) {
            Py_ssize_t name_len = 0;
            const char *name_utf8 = PyUnicode_AsUTF8AndSize(name, &name_len);
            if (name_utf8 == nullptr) return false;
            names.push_back(Ref::borrow(name));
            Ref text = Ref::steal(PyObject_Str(value));
            if (!text) return false;
            Py_ssize_t text_len = 0;
            const char *text_utf8 = PyUnicode_AsUTF8AndSize(text.get(), &text_len);
            if (text_utf8 == nullptr) return false;
            values.push_back({name_utf8, static_cast<size_t>(name_len), text_utf8, static_cast<size_t>(text_len)});
            texts.push_back(std::move(text));
            return true;
        });
        if (!ok) return nullptr;
        evt_topic *record = nullptr;
        int rc = c_evt_topic_fill(self->record, values.data(), values.size(), topic_protocol, &record);
        if (rc == EVT_TOPIC_ERR_NO_MEMORY) return PyErr_NoMemory();
        if (rc != EVT_TOPIC_OK) {
            PyErr_SetString(PyExc_ValueError, "topic values must not contain NUL characters");
            return nullptr;
        }
        return wrap_record(&Topic_Type, record, nullptr);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

// format(**kwargs), also the topic's call. The keywords dict is the call's own.
PyObject *topic_format(PyObject *self, PyObject *args, PyObject *kwargs) {
    static constexpr py::Signature<0> kSig{.function = "format", .var_keywords = true};
    if (!py::bind_tuple(kSig, args, kwargs)) return nullptr;
    return topic_c_format(as_topic(self), kwargs);
}

PyObject *topic_str(PyObject *self) { return Py_NewRef(as_topic(self)->text); }

PyObject *topic_repr(PyObject *self) { return PyUnicode_FromFormat("Topic(%R)", as_topic(self)->text); }

PyObject *topic_get_is_exact(PyObject *self, void *) { return PyBool_FromLong(as_topic(self)->record->exact != 0); }

PyMethodDef topic_methods[] = {
    py::method<METH_VARARGS | METH_KEYWORDS>("format", topic_format, "Topic.format(self, **kwargs) -> Topic"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef topic_getset[] = {
    {"is_exact", topic_get_is_exact, nullptr, "Topic.is_exact: bool (every part is literal text)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

allocator_protocol *topic_protocol = nullptr;

PyTypeObject Topic_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "pulvane.orlet.Topic",
    .tp_basicsize = sizeof(TopicObject),
    .tp_dealloc = topic_dealloc,
    .tp_repr = topic_repr,
    .tp_call = topic_format,
    .tp_str = topic_str,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Topic(str topic)\n\nA bus topic: parts separated by '.', each literal text, a placeholder "
              "{name}, a range (a|b) or a pattern /regex/. Calling a topic is the same as format().",
    .tp_methods = topic_methods,
    .tp_getset = topic_getset,
    .tp_new = topic_new,
};

bool ready_topic(PyObject *module) {
    return py::add_type(module, &Topic_Type, &topic_vtable, PULVANE_TOPIC_VTABLE_TEXT);
}

} // namespace orlet
