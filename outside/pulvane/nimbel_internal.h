// What the files of `pulvane.nimbel` share.
#pragma once

#include "pulvane/nimbel_state.h"
#include "pulvane/pulvane_capi.h"
#include "pyapi/capi_table.h"

namespace nimbel {

extern PyTypeObject EventHook_Type;
extern EventHookVtable event_hook_vtable;

bool ready_event_hook(PyObject *module);

// Hook table entries (hook_handlers.cpp, hook_fire.cpp).
int hook_add_handler(EventHookObject *self, PyObject *handler);
int hook_remove_handler(EventHookObject *self, PyObject *handler);
void hook_fire(EventHookObject *self, evt_message_payload *payload);
// Drops every Python handler entry (C entries stay).
void hook_drop_python_handlers(EventHookObject *self);

} // namespace nimbel
