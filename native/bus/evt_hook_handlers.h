// Appending and removing handler entries of a hook. The array is grown and
// shrunk with realloc and released with free, as every writer of a hook's
// handler array does.
#pragma once

#include "bus/evt_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVT_HOOK_OK 0
#define EVT_HOOK_ERR_ARGUMENT (-1)
#define EVT_HOOK_ERR_MISSING (-4)
#define EVT_HOOK_ERR_NO_MEMORY (-7)

// Appends {kind, fn, user}; EVT_HOOK_ERR_NO_MEMORY leaves the hook unchanged.
int c_evt_hook_append(evt_hook *hook, int32_t kind, evt_handler_fn fn, void *user);
// Removes entry `index`, moving later entries down; the array is freed when
// it empties and shrunk otherwise (kept as it is when shrinking fails).
int c_evt_hook_remove_at(evt_hook *hook, uint64_t index);
// Frees the array; entries are not looked at.
void c_evt_hook_release(evt_hook *hook);

#ifdef __cplusplus
}
#endif
