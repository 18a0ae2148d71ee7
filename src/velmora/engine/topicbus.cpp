// velmora.engine.topicbus: the system's bus topics (`TopicSet`) and its one
// bus engine. Start-up makes the state and publishes its two C-level
// variables (None at first), readies TopicSet, binds what the module is
// built against, then makes PULVANE (a PulvaneEx) and TOPIC (a TopicSet).
// Nothing is started: the engine's consumer thread only runs once someone
// calls its start(). A failed start-up clears the state.
#include "engine/topicbus_internal.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;
using topicbus::state;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, TOPICBUS_MODULE, "The bus topics of the system and its bus engine.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool publish_variables(PyObject *module) {
    const py::CapiEntry exports[] = {
        {"TOPIC", TOPICBUS_TOPIC_TYPE_TEXT, &state().TOPIC},
        {"PULVANE", TOPICBUS_PULVANE_TYPE_TEXT, &state().PULVANE},
        {"c_match_topics", TOPICBUS_MATCH_TOPICS_TYPE_TEXT, reinterpret_cast<void *>(topicbus::c_match_topics)},
        {"c_match_results_free", TOPICBUS_MATCH_RESULTS_FREE_TYPE_TEXT,
         reinterpret_cast<void *>(topicbus::match_results_free)},
    };
    return py::capi_publish(module, exports);
}

bool make_singletons(PyObject *module) {
    topicbus::State &s = state();
    Ref engine = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(s.pulvane_ex)));
    if (!engine) return false;
    py::replace_field(s.PULVANE, engine.get());
    Ref topics = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&topicbus::TopicSet_Type)));
    if (!topics) return false;
    py::replace_field(s.TOPIC, topics.get());
    return PyModule_AddObjectRef(module, "PULVANE", s.PULVANE) == 0 &&
           PyModule_AddObjectRef(module, "TOPIC", s.TOPIC) == 0;
}

bool start_up(PyObject *module) {
    if (!topicbus::init_state() || !publish_variables(module) || !topicbus::ready_topic_set(module) ||
        !topicbus::bind_outside() || !make_singletons(module)) {
        return false;
    }
    Ref test = Ref::steal(PyDict_New());
    return test && PyModule_AddObjectRef(module, "__test__", test.get()) == 0;
}

} // namespace

PyMODINIT_FUNC PyInit_topicbus() noexcept { return py::init_module(module_def, start_up, topicbus::clear_state); }
