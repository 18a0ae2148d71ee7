// The system's topic matcher: the interpreter-free matching core, with the
// pattern test done by Python's `re`. The matcher may be entered with or
// without the interpreter lock; the test takes the lock itself
// (re-entrantly) for each call into `re`: compile, search, drop the pattern.
// The searched text is exactly the part's (text, length).
#include "engine/topicbus_internal.h"
#include "pyapi/import_into.h"
#include "pyapi/ref.h"
#include "topics/topic_match.h"

namespace topicbus {

namespace {

using py::Ref;

// Holds the interpreter lock for one step.
class Interpreter {
public:
    Interpreter() : state_(PyGILState_Ensure()) {}
    ~Interpreter() { PyGILState_Release(state_); }
    Interpreter(const Interpreter &) = delete;
    Interpreter &operator=(const Interpreter &) = delete;

private:
    PyGILState_STATE state_;
};

int search_with_re(const char *expression, const char *text, size_t length, void * /*user*/) {
    // Carried between the lock's steps; dropped in the last one, under the
    // lock (a Ref left null needs no lock to go).
    Ref compiled;
    {
        Interpreter held;
        Ref compile = py::import_attr("re", "compile");
        if (compile) compiled = Ref::steal(PyObject_CallFunction(compile.get(), "s", expression));
        if (!compiled) PyErr_Clear();
    }
    if (!compiled) return 0;
    int found = 0;
    {
        Interpreter held;
        Ref subject = Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr));
        Ref result = subject ? Ref::steal(PyObject_CallMethod(compiled.get(), "search", "O", subject.get())) : Ref();
        if (result) {
            found = result.get() != Py_None;
        } else {
            PyErr_Clear();
        }
    }
    {
        Interpreter held;
        compiled.reset();
    }
    return found;
}

} // namespace

evt_topic_match *c_match_topics(const evt_topic *template_topic, const evt_topic *topic) {
    return c_match_topics_core(template_topic, topic, search_with_re, nullptr);
}

void match_results_free(evt_topic_match *steps) { c_match_results_free(steps); }

} // namespace topicbus
