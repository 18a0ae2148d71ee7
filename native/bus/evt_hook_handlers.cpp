/*
 * Keeps a hook's handler array sized to its entry count. Each append grows the array by one entry,
 * and each removal shrinks it or frees it when none are left.
 */
#include <cstdlib>
#include <cstring>

#include "bus/evt_hook_handlers.h"

extern "C" {

int c_evt_hook_append(evt_hook *hook, int32_t kind, evt_handler_fn fn, void *user) {
    if (hook == nullptr) return EVT_HOOK_ERR_ARGUMENT;
    size_t grown = static_cast<size_t>(hook->n_handlers) + 1;
    // realloc of a null array acts as malloc, so a hook with no entries needs no special case.
    auto *handlers = static_cast<evt_hook_handler *>(std::realloc(hook->handlers, grown * sizeof(evt_hook_handler)));
    if (handlers == nullptr) return EVT_HOOK_ERR_NO_MEMORY;
    handlers[grown - 1] = evt_hook_handler{kind, fn, user};
    hook->handlers = handlers;
    hook->n_handlers = grown;
    return EVT_HOOK_OK;
}

int c_evt_hook_remove_at(evt_hook *hook, uint64_t index) {
    if (hook == nullptr) return EVT_HOOK_ERR_ARGUMENT;
    if (index >= hook->n_handlers) return EVT_HOOK_ERR_MISSING;
    uint64_t left = hook->n_handlers - 1;
    // Example: with 5 entries and index 1, left is 4, so entries 2 to 4 (three of them) move down
    // one place.
    std::memmove(&hook->handlers[index], &hook->handlers[index + 1], (left - index) * sizeof(evt_hook_handler));
    hook->n_handlers = left;
    if (left == 0) {
        std::free(hook->handlers);
        hook->handlers = nullptr;
        return EVT_HOOK_OK;
    }
    auto *shrunk = static_cast<evt_hook_handler *>(std::realloc(hook->handlers, left * sizeof(evt_hook_handler)));
    // A failed shrink leaves the old, larger array in place, and it still holds every kept entry.
    if (shrunk != nullptr) hook->handlers = shrunk;
    return EVT_HOOK_OK;
}

void c_evt_hook_release(evt_hook *hook) {
    if (hook == nullptr) return;
    std::free(hook->handlers);
    hook->handlers = nullptr;
    hook->n_handlers = 0;
}

} // extern "C"
