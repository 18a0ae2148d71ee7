// Requests through the allocator protocol: a fresh header in front of every
// buffer, made by the back end the protocol header names.
#include <cerrno>
#include <cstdlib>

#include "alloc/allocator_protocol.h"
#include "alloc/checked_size.h"
#include "alloc/heap_back_end.h"
#include "alloc/vigilant.h"

using namespace velmora::alloc;

namespace {

// Memory for a header and `total` - 96 payload bytes from the protocol's back
// end, with the back-end references copied into the new header.
allocator_protocol *request_from_back_end(const allocator_protocol *protocol, size_t total) {
    if (protocol->with_shm) {
        CRITICAL_SECTION *lock = nullptr;
        if (protocol->with_lock) {
            if (protocol->shm_ctx == nullptr) {
                errno = EINVAL;
                return nullptr;
            }
            lock = &protocol->shm_ctx->lock;
        }
        auto *header = static_cast<allocator_protocol *>(c_shm_request(protocol->shm_allocator, total, lock));
        if (header == nullptr) return nullptr;
        header->shm_ctx = protocol->shm_ctx;
        header->shm_allocator = protocol->shm_allocator;
        header->with_shm = 1;
        return header;
    }
    if (protocol->with_freelist) {
        heap_allocator *heap = protocol->heap;
        // The heap record begins with its lock, so the record is the lock.
        CRITICAL_SECTION *lock = protocol->with_lock && heap != nullptr ? &heap->lock : nullptr;
        auto *header = static_cast<allocator_protocol *>(request_heap_block(heap, total, lock));
        if (header == nullptr) return nullptr;
        header->heap = heap;
        header->with_freelist = 1;
        return header;
    }
    return static_cast<allocator_protocol *>(std::calloc(1, total));
}

bool has_tree_links(const allocator_protocol *header) {
    return header->parent != nullptr || header->first_child != nullptr || header->next_sibling != nullptr ||
           header->prev_sibling != nullptr;
}

void run_request_hooks(allocator_protocol *protocol) {
    void *protocol_buffer = protocol + 1;
    for (ap_hook *hook = protocol->hooks; hook != nullptr;) {
        ap_hook *next = hook->next; // read before the call: the hook may change the list
        if (hook->fn != nullptr) hook->fn(AP_HOOK_EVENT_REQUEST, protocol_buffer, hook->user_data);
        hook = next;
    }
}

} // namespace

extern "C" void *c_ap_request(size_t size, allocator_protocol *protocol) {
    uint64_t total;
    if (!checked_add(size, AP_HEADER_SIZE, &total)) {
        errno = EINVAL;
        return nullptr;
    }
    allocator_protocol *header =
        protocol != nullptr ? request_from_back_end(protocol, total)
                            : static_cast<allocator_protocol *>(std::calloc(1, total));
    if (header == nullptr) return nullptr;
    if (protocol != nullptr) header->with_lock = protocol->with_lock;
    header->size = size;

    // Every back end hands out zeroed memory; links here mean a block was
    // handed out twice or written after release.
    if (has_tree_links(header)) abort_fresh_header_not_zeroed();
    header->ref_count = 1;
    header->magic = AP_MAGIC;

    if (protocol != nullptr) run_request_hooks(protocol);
    return header + 1;
}
