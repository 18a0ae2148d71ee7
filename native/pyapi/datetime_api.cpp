/*
 * Holds each module's single datetime API pointer, bound on first call and reused after.
 */
#include "pyapi/datetime_api.h"

namespace py {

PyDateTime_CAPI *datetime_capi = nullptr;

bool import_datetime() {
    if (datetime_capi != nullptr) return true;
    datetime_capi = static_cast<PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    return datetime_capi != nullptr;
}

} // namespace py
