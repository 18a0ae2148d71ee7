// Helpers shared by the allocator tests: owned allocator records and views of
// the block and header in front of a protocol buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>

#include "alloc/allocator_protocol.h"
#include "alloc/makers/allocator_makers.h"

namespace alloc_test {

inline allocator_protocol *header_of(void *buffer) { return static_cast<allocator_protocol *>(buffer) - 1; }

inline ap_block_header *block_of(void *buffer) {
    return reinterpret_cast<ap_block_header *>(header_of(buffer)) - 1;
}

// Payload size whose protocol request gets a block of exactly `capacity`.
inline size_t payload_for_capacity(size_t capacity) { return capacity - AP_HEADER_SIZE; }

struct HeapDeleter {
    void operator()(heap_allocator *heap) const { c_heap_allocator_delete(heap); }
};
using HeapPtr = std::unique_ptr<heap_allocator, HeapDeleter>;

inline HeapPtr make_heap(size_t min_page_size = 1 << 20, size_t page_align = 4096,
                         size_t max_page_size = 1 << 30) {
    return HeapPtr(c_heap_allocator_new(min_page_size, page_align, max_page_size));
}

// A shared-memory context with a prefix unique to this process and test, and
// one handle over it.
class SharedAllocator {
public:
    explicit SharedAllocator(size_t min_page_size = 1 << 16, size_t max_page_size = 1 << 24,
                             size_t page_align = 4096, const std::string &lead = "")
        : prefix_(lead + unique_prefix()),
          ctx_(c_shm_allocator_ctx_new(prefix_.c_str(), min_page_size, max_page_size, page_align)),
          handle_(c_shm_allocator_new(ctx_)) {}
    ~SharedAllocator() {
        c_shm_allocator_delete(handle_);
        c_shm_allocator_ctx_delete(ctx_);
    }
    SharedAllocator(const SharedAllocator &) = delete;
    SharedAllocator &operator=(const SharedAllocator &) = delete;

    shm_allocator_ctx *ctx() const { return ctx_; }
    shm_allocator *handle() const { return handle_; }
    const std::string &prefix() const { return prefix_; }

private:
    static std::string unique_prefix() {
        static std::atomic<unsigned> counter{0};
        return "vmtest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }

    std::string prefix_;
    shm_allocator_ctx *ctx_;
    shm_allocator *handle_;
};

} // namespace alloc_test
