#include "pyapi/keyword_plans.h"

#include "pyapi/ref.h"

namespace py::detail {

KeywordPlan keyword_plans[kKeywordPlans];

void remember_keyword_plan(const char *const *names, PyObject *kwnames, const Py_ssize_t *at) {
    KeywordPlan &plan = keyword_plan_slot(names, kwnames);
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    Py_ssize_t lowest = count > 0 ? at[0] : 0;
    for (Py_ssize_t k = 0; k < count; ++k) {
        plan.at[k] = static_cast<unsigned char>(at[k]);
        if (at[k] < lowest) lowest = at[k];
    }
    plan.lowest = lowest;
    plan.names = names;
    // The old tuple goes last: releasing it runs no Python code, but the
    // slot is whole before it does.
    replace_field(plan.kwnames, kwnames);
}

} // namespace py::detail
