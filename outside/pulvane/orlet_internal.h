// What the files of `pulvane.orlet` share.
#pragma once

#include "pulvane/pulvane_capi.h"
#include "pyapi/capi_table.h"

namespace orlet {

// Every topic record is requested through this root (plain calloc back end,
// locking flag set: matchers request their step nodes through a record's
// header from any thread). Lives as long as the process.
extern allocator_protocol *topic_protocol;

extern PyTypeObject Topic_Type;

bool ready_topic(PyObject *module);

} // namespace orlet
