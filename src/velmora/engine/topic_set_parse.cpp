// TopicSet.parse: the placeholder values of an exact realtime topic, read
// from the steps of matching the `realtime` template against it.
#include <memory>

#include "engine/topicbus_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace topicbus {

namespace {

using py::Ref;

struct StepsDeleter {
    void operator()(evt_topic_match *steps) const { match_results_free(steps); }
};
// The step list is released on every path, raising ones included.
using Steps = std::unique_ptr<evt_topic_match, StepsDeleter>;

// format(obj, "")
Ref text_form(PyObject *object) { return Ref::steal(PyObject_Format(object, state().empty_text)); }

Ref decode(const char *text, size_t length) {
    return Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr));
}

} // namespace

PyObject *parse_topic(TopicSetObject *self, PyObject *topic) {
    if (!py::check_arg_type(topic, state().topic, "topic", false)) return nullptr;
    Ref realtime = Ref::borrow(self->realtime);
    if (!PyObject_TypeCheck(realtime.get(), state().topic)) {
        PyErr_SetString(PyExc_TypeError, "TopicSet.realtime is not a Topic");
        return nullptr;
    }
    Steps steps(c_match_topics(record_of(realtime.get()), record_of(topic)));

    Ref is_exact = Ref::steal(PyObject_GetAttrString(topic, "is_exact"));
    int exact = is_exact ? PyObject_IsTrue(is_exact.get()) : -1;
    if (exact < 0) return nullptr;
    if (!exact) {
        Ref text = text_form(topic);
        return text ? PyErr_Format(PyExc_ValueError, "Topic %U is not an exact topic.", text.get()) : nullptr;
    }

    Ref values = Ref::steal(PyDict_New());
    if (!values) return nullptr;
    for (const evt_topic_match *step = steps.get(); step != nullptr; step = step->next) {
        if (!step->matched) {
            Ref text = text_form(topic);
            Ref template_text = text ? text_form(realtime.get()) : Ref();
            if (!template_text) return nullptr;
            return PyErr_Format(PyExc_ValueError, "Topic %U not match with %U", text.get(), template_text.get());
        }
        const evt_topic_part *part_a = step->part_a;
        const evt_topic_part *part_b = step->part_b;
        // Placeholder parts give name -> value. Range and pattern parts hold
        // no single text to name the entry by, and the exact topic's parts
        // are all literal text.
        if (part_a == nullptr || part_a->kind != EVT_PART_ANY || part_b == nullptr || part_b->kind != EVT_PART_EXACT) {
            continue;
        }
        Ref name = decode(part_a->text, part_a->length);
        Ref value = name ? decode(part_b->text, part_b->length) : Ref();
        if (!value || PyDict_SetItem(values.get(), name.get(), value.get()) < 0) return nullptr;
    }
    return values.release();
}

} // namespace topicbus
