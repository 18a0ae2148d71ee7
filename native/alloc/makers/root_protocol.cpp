// Root protocols: live headers through which buffers are requested from a
// chosen back end. A root is itself requested through a bare header that
// only carries the back-end references and flags.
#include <cerrno>

#include "alloc/makers/allocator_makers.h"

namespace {

allocator_protocol *request_root(const allocator_protocol &bare) {
    void *buffer = c_ap_request(0, const_cast<allocator_protocol *>(&bare));
    return buffer != nullptr ? static_cast<allocator_protocol *>(buffer) - 1 : nullptr;
}

} // namespace

extern "C" {

allocator_protocol *c_ap_root_heap(heap_allocator *heap, int with_lock) {
    if (heap == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    allocator_protocol bare{};
    bare.heap = heap;
    bare.with_freelist = 1;
    bare.with_lock = with_lock != 0;
    return request_root(bare);
}

allocator_protocol *c_ap_root_shm(shm_allocator *handle, int with_lock) {
    if (handle == nullptr || handle->ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    allocator_protocol bare{};
    bare.shm_ctx = handle->ctx;
    bare.shm_allocator = handle;
    bare.with_shm = 1;
    bare.with_lock = with_lock != 0;
    return request_root(bare);
}

allocator_protocol *c_ap_root_calloc(int with_lock) {
    allocator_protocol bare{};
    bare.with_lock = with_lock != 0;
    return request_root(bare);
}

void *c_ap_root_buffer(allocator_protocol *root) { return root != nullptr ? root + 1 : nullptr; }

} // extern "C"
