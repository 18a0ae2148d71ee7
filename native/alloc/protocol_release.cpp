// Checked release of protocol buffers and the return of their memory.
#include <cerrno>
#include <cstdlib>

#include "alloc/allocator_protocol.h"
#include "alloc/block_pool.h"
#include "alloc/optional_lock.h"
#include "alloc/vigilant.h"

using namespace velmora::alloc;

namespace {

// The header sits directly before the payload, so stepping back one header from the buffer finds
// it; nothing is checked here.
allocator_protocol *header_of(void *buffer) { return static_cast<allocator_protocol *>(buffer) - 1; }

// Runs the header's free hooks. A hook that releases the buffer itself frees
// the remaining hook nodes with it, so the magic is checked after every call,
// before the next node is touched.
void run_free_hooks(allocator_protocol *header, void *buffer) {
    for (ap_hook *hook = header->hooks; hook != nullptr;) {
        ap_hook *next = hook->next;
        if (hook->fn != nullptr) {
            hook->fn(AP_HOOK_EVENT_FREE, buffer, hook->user_data);
            if (header->magic != AP_MAGIC) abort_released_during_free(buffer, header->magic);
        }
        hook = next;
    }
}

// Takes the header out of its owner's child list; its own sibling links stay.
void unlink_from_owner(allocator_protocol *header) {
    // A header with no owner is left untouched. When the header heads its owner's list, the
    // owner's first child moves on to the header's next sibling; otherwise the previous sibling
    // skips over it.
    allocator_protocol *owner = header->parent;
    if (owner == nullptr) return;
    if (owner->first_child == header) {
        owner->first_child = header->next_sibling;
    } else if (header->prev_sibling != nullptr) {
        header->prev_sibling->next_sibling = header->next_sibling;
    }
    // The next sibling's back link gets the header's previous sibling, which is null when the
    // header was the first child.
    if (header->next_sibling != nullptr) header->next_sibling->prev_sibling = header->prev_sibling;
    header->parent = nullptr;
}

void free_hook_nodes(allocator_protocol *header) {
    for (ap_hook *hook = header->hooks; hook != nullptr;) {
        ap_hook *next = hook->next;
        std::free(hook);
        hook = next;
    }
    // The cleared list means a second release of the same header frees no node twice.
    header->hooks = nullptr;
}

void return_shared_block(allocator_protocol *header, ap_block_header *block) {
    auto *page = static_cast<shm_page *>(block->page);
    // A block whose page or page context is missing goes back to no list; errno is set to EINVAL
    // and the call returns quietly.
    if (page == nullptr || page->ctx == nullptr) {
        errno = EINVAL;
        return;
    }
    // The lock comes from the header's own context when it has one, otherwise from the page's, but
    // the block always goes onto the page context's lists.
    shm_allocator_ctx *lock_owner = header->shm_ctx != nullptr ? header->shm_ctx : page->ctx;
    OptionalLock guard(header->with_lock ? &lock_owner->lock : nullptr);
    push_free_block(page->ctx->free_lists, block);
}

void return_heap_block(allocator_protocol *header, ap_block_header *block) {
    auto *page = static_cast<heap_page *>(block->page);
    if (page == nullptr || page->allocator == nullptr) {
        errno = EINVAL;
        return;
    }
    heap_allocator *lock_owner = header->heap != nullptr ? header->heap : page->allocator;
    OptionalLock guard(header->with_lock ? &lock_owner->lock : nullptr);
    push_free_block(page->allocator->free_lists, block);
}

} // namespace

extern "C" allocator_protocol *c_ap_protocol_from_ptr(void *buffer) {
    if (buffer == nullptr) return nullptr;
    allocator_protocol *header = header_of(buffer);
    // Released headers carry AP_DEALLOC_MAGIC, so passing a freed buffer aborts here.
    if (header->magic != AP_MAGIC) abort_not_live_buffer(buffer, header->magic);
    return header;
}

namespace {

// The release step behind both entry points, inline into the checked release.
inline void release_header(allocator_protocol *header) {
    free_hook_nodes(header);
    header->magic = AP_DEALLOC_MAGIC;
    // Exactly one back-end flag may be set; with neither, the header came from std::calloc and
    // goes back with std::free.
    if (header->with_shm && header->with_freelist) abort_both_back_ends();
    if (!header->with_shm && !header->with_freelist) {
        std::free(header);
        return;
    }
    // Back-end blocks keep their block header immediately before the protocol header.
    auto *block = reinterpret_cast<ap_block_header *>(header) - 1;
    if (header->with_shm) {
        return_shared_block(header, block);
    } else {
        return_heap_block(header, block);
    }
}

} // namespace

extern "C" void c_ap_free(void *buffer) {
    if (buffer == nullptr) return;
    allocator_protocol *header = c_ap_protocol_from_ptr(buffer);
    // Hooks run while the header is still live; only after them are the magic, a reference count
    // above 1 and remaining children checked.
    run_free_hooks(header, buffer);
    if (header->magic != AP_MAGIC) abort_released_during_free(buffer, header->magic);
    if (header->ref_count > 1) abort_release_of_shared_buffer();
    if (header->first_child != nullptr) abort_release_of_owner();
    unlink_from_owner(header);
    header->ref_count = 0;
    release_header(header);
}

extern "C" void c_ap_allocator_protocol_free(allocator_protocol *header) {
    // Skips the hooks, the checks and the unlinking.
    if (header != nullptr) release_header(header);
}
