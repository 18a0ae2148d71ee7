// `TopicSet`: the bus topics of the system, made once per set, and the cache
// of realtime topics per ticker and data type. The ten named fields are
// read-only; the cache dict itself is mutable.
#include <iterator>

#include "engine/topicbus_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"

namespace topicbus {

namespace {

using py::Ref;

// The cast holds for TopicSet and its subclasses, whose instances begin with the TopicSetObject
// layout.
TopicSetObject *as_set(PyObject *self) { return reinterpret_cast<TopicSetObject *>(self); }

// Pairs a topic template text with the field it fills; topic_set_new builds each Topic from the
// text, and topic_set_repr prints the fields in this order.
struct StandardTopic {
    const char *text;
    PyObject *TopicSetObject::*field;
};

// Nine entries, one per Topic field; push_topic_map is absent because it holds a dict, not a
// Topic.
constexpr StandardTopic kStandardTopics[] = {
    {"on_order", &TopicSetObject::on_order},
    {"on_report", &TopicSetObject::on_report},
    {"eod", &TopicSetObject::eod},
    {"eod_done", &TopicSetObject::eod_done},
    {"bod", &TopicSetObject::bod},
    {"bod_done", &TopicSetObject::bod_done},
    {"launch_order.{ticker}", &TopicSetObject::launch_order},
    {"cancel_order.{ticker}", &TopicSetObject::cancel_order},
    {"realtime.{ticker}.{dtype}", &TopicSetObject::realtime},
};

// All ten object fields: the nine topics plus push_topic_map. New, traverse, clear and dealloc
// walk this list, so a field left out of it is never visited, cleared or released.
PyObject *TopicSetObject::*const kObjectFields[] = {
    &TopicSetObject::on_order,     &TopicSetObject::on_report, &TopicSetObject::eod,
    &TopicSetObject::eod_done,     &TopicSetObject::bod,       &TopicSetObject::bod_done,
    &TopicSetObject::launch_order, &TopicSetObject::cancel_order, &TopicSetObject::realtime,
    &TopicSetObject::push_topic_map,
};

// ---- table entries: a Python subclass's override runs ----

PyObject *push_method(PyObject *self, PyObject *market_data);
// Declared ahead because table_push and table_parse hand these to py::Override before they are
// defined.
PyObject *parse_method(PyObject *self, PyObject *topic);

// Slot 0 gives a Topic, or None when None was cached for the record's kind.
PyObject *table_push(TopicSetObject *self, PyObject *market_data) {
    // When absent() holds, push_record runs directly; otherwise the override's result is checked
    // against Topic, and the true flag matches the None allowed for slot 0, unlike slot 1's false.
    py::Override override(self, &TopicSet_Type, "push", push_method);
    if (override.absent()) return push_record(self, market_data);
    return py::checked_result(override.call(market_data), state().topic, true).release();
}

// Slot 1 always gives a dict.
PyObject *table_parse(TopicSetObject *self, PyObject *topic) {
    py::Override override(self, &TopicSet_Type, "parse", parse_method);
    if (override.absent()) return parse_topic(self, topic);
    return py::checked_result(override.call(topic), &PyDict_Type, false).release();
}

PyObject *push_method(PyObject *self, PyObject *market_data) { return push_record(as_set(self), market_data); }
PyObject *parse_method(PyObject *self, PyObject *topic) { return parse_topic(as_set(self), topic); }

// ---- life cycle ----

PyObject *topic_set_new(PyTypeObject *type, PyObject * /*args*/, PyObject * /*kwds*/) {
    // Arguments are ignored, so subclasses may take their own.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    // From here on, each early return drops the partly built object through the Ref.
    if (!self) return nullptr;
    TopicSetObject *set = as_set(self.get());
    set->vtable = &topic_set_vtable;
    // Every field holds a reference to None before any Topic is made, so a failure part-way leaves
    // only real references for dealloc to release.
    for (PyObject *TopicSetObject::*field : kObjectFields) set->*field = Py_NewRef(Py_None);
    set->dict = PyDict_New();
    if (set->dict == nullptr) return nullptr;
    for (const StandardTopic &standard : kStandardTopics) {
        // Each template text, such as "realtime.{ticker}.{dtype}", goes to the Topic type as its
        // one str argument.
        Ref topic = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(state().topic), "s", standard.text));
        if (!topic) return nullptr;
        // replace_field swaps out the None stored in the field above.
        py::replace_field(set->*standard.field, topic.get());
    }
    // The cache starts empty; push_record adds a per-ticker dict on first use.
    Ref map = Ref::steal(PyDict_New());
    if (!map) return nullptr;
    py::replace_field(set->push_topic_map, map.get());
    return self.release();
}

// Arguments are accepted and ignored here too, matching topic_set_new.
int topic_set_init(PyObject * /*self*/, PyObject * /*args*/, PyObject * /*kwds*/) { return 0; }

int topic_set_traverse(PyObject *self, visitproc visit, void *arg) {
    TopicSetObject *set = as_set(self);
    // The instance __dict__ is visited because attributes stored there can form reference cycles.
    Py_VISIT(set->dict);
    for (PyObject *TopicSetObject::*field : kObjectFields) Py_VISIT(set->*field);
    return 0;
}

int topic_set_clear(PyObject *self) {
    TopicSetObject *set = as_set(self);
    // Topic fields become None rather than null after a collector clear, so the getters and repr
    // keep working on the object.
    py::replace_field(set->dict, nullptr);
    for (PyObject *TopicSetObject::*field : kObjectFields) py::replace_field(set->*field, Py_None);
    return 0;
}

void topic_set_dealloc(PyObject *self) {
    // Untracked first so the collector never visits the object while its fields are being
    // released.
    PyObject_GC_UnTrack(self);
    TopicSetObject *set = as_set(self);
    py::replace_field(set->dict, nullptr);
    // Unlike clear, fields end null here because the object is about to be freed.
    for (PyObject *TopicSetObject::*field : kObjectFields) py::replace_field(set->*field, nullptr);
    Py_TYPE(self)->tp_free(self);
}

// "<TopicSet>(on_order, on_report, ..., realtime.{ticker}.{dtype})": the
// texts of the standard topics in field order (None for a field cleared by
// the garbage collector).
PyObject *topic_set_repr(PyObject *self) {
    // Texts are gathered in a list and then joined with ", ".
    Ref texts = Ref::steal(PyList_New(0));
    if (!texts) return nullptr;
    for (const StandardTopic &standard : kStandardTopics) {
        PyObject *topic = as_set(self)->*standard.field;
        Ref text = Ref::steal(PyObject_Str(topic != nullptr ? topic : Py_None));
        if (!text || PyList_Append(texts.get(), text.get()) < 0) return nullptr;
    }
    Ref separator = Ref::steal(PyUnicode_FromString(", "));
    if (!separator) return nullptr;
    Ref joined = Ref::steal(PyUnicode_Join(separator.get(), texts.get()));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("<%s>(%U)", py::short_type_name(Py_TYPE(self)), joined.get());
}

// ---- properties ----

template <PyObject *TopicSetObject::*Field>
PyObject *get_field(PyObject *self, void *) {
    // A null field reads as None, so a getter never returns null without an error.
    PyObject *value = as_set(self)->*Field;
    return Py_NewRef(value != nullptr ? value : Py_None);
}

// push and parse call the C routines directly, without the override check; a Python subclass's own
// method of the same name shadows these entries. Both pickling hooks go to py::refuse_pickling.
PyMethodDef topic_set_methods[] = {
    {"push", push_method, METH_O, "TopicSet.push(self, MarketData market_data) -> Topic"},
    {"parse", parse_method, METH_O, "TopicSet.parse(self, Topic topic) -> dict"},
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "TopicSet.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "TopicSet.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Every field has a null setter, so they are read-only from Python, while __dict__ uses the
// generic getter and setter.
PyGetSetDef topic_set_getset[] = {
    {"on_order", get_field<&TopicSetObject::on_order>, nullptr, "TopicSet.on_order: Topic", nullptr},
    {"on_report", get_field<&TopicSetObject::on_report>, nullptr, "TopicSet.on_report: Topic", nullptr},
    {"eod", get_field<&TopicSetObject::eod>, nullptr, "TopicSet.eod: Topic", nullptr},
    {"eod_done", get_field<&TopicSetObject::eod_done>, nullptr, "TopicSet.eod_done: Topic", nullptr},
    {"bod", get_field<&TopicSetObject::bod>, nullptr, "TopicSet.bod: Topic", nullptr},
    {"bod_done", get_field<&TopicSetObject::bod_done>, nullptr, "TopicSet.bod_done: Topic", nullptr},
    {"launch_order", get_field<&TopicSetObject::launch_order>, nullptr, "TopicSet.launch_order: Topic", nullptr},
    {"cancel_order", get_field<&TopicSetObject::cancel_order>, nullptr, "TopicSet.cancel_order: Topic", nullptr},
    {"realtime", get_field<&TopicSetObject::realtime>, nullptr, "TopicSet.realtime: Topic", nullptr},
    {"push_topic_map", get_field<&TopicSetObject::push_topic_map>, nullptr, "TopicSet.push_topic_map: dict",
     nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Slot order, push then parse, must match TopicSetVtable, since other modules call through this
// table.
TopicSetVtable topic_set_vtable = {table_push, table_parse};

// BASETYPE lets Python subclasses supply the overrides the table entries look for; HAVE_GC pairs
// with the traverse and clear routines above.
PyTypeObject TopicSet_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.engine.topicbus.TopicSet",
    .tp_basicsize = sizeof(TopicSetObject),
    .tp_dealloc = topic_set_dealloc,
    .tp_repr = topic_set_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TopicSet(*args, **kwargs)\n\nThe bus topics of the system and the cache of realtime topics.",
    .tp_traverse = topic_set_traverse,
    .tp_clear = topic_set_clear,
    .tp_methods = topic_set_methods,
    .tp_getset = topic_set_getset,
    .tp_dictoffset = offsetof(TopicSetObject, dict),
    .tp_init = topic_set_init,
    .tp_new = topic_set_new,
};

// Adds the type to the module together with its method table under the vtable's capsule type text.
bool ready_topic_set(PyObject *module) {
    return py::add_type(module, &TopicSet_Type, &topic_set_vtable, TOPICBUS_VTABLE_TYPE_TEXT);
}

} // namespace topicbus
