/*
 * Appends a hook node to a protocol header's hook list, keeping hooks in the order they were
 * attached.
 */
#include <cerrno>
#include <cstdlib>

#include "alloc/makers/allocator_makers.h"

extern "C" ap_hook *c_ap_attach_hook(allocator_protocol *header, ap_hook_fn fn, void *user_data,
                                     uintptr_t owner_word) {
    if (header == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // calloc: the core releases nodes with free() together with their header.
    auto *hook = static_cast<ap_hook *>(std::calloc(1, sizeof(ap_hook)));
    // errno is whatever calloc left.
    if (hook == nullptr) return nullptr;
    hook->fn = fn;
    hook->user_data = user_data;
    hook->owner_word = owner_word;
    // Walking to the tail costs one step per hook already attached. It keeps the list in the order
    // the hooks run.
    ap_hook **tail = &header->hooks;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = hook;
    return hook;
}
