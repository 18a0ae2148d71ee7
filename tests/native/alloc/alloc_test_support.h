// Helpers shared by the allocator tests: owned allocator records and views of
// the block and header in front of a protocol buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "alloc/allocator_protocol.h"
#include "alloc/makers/allocator_makers.h"
#include "platform/shared_memory.h"
#include "shm_sections.h"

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

// The usual name of page `page_number` of `ctx` made by process `pid`.
inline std::string usual_page_name(const shm_allocator_ctx *ctx, uint64_t page_number, pid_t pid = getpid()) {
    char name[AP_SHM_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s_pg_%lx_%lx_%zx", ctx->name_prefix, static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx) & 0xFFFFFFFFu),
                  static_cast<size_t>(page_number));
    return name;
}


// A section that someone other than the allocator made under a page name (a
// process killed before it could remove its pages, or one that took the
// name on purpose): `size` bytes of `fill`. Removed when it goes out of scope
// unless it is kept.
class PlantedSection {
public:
    explicit PlantedSection(std::string page_name, size_t size = 4096, unsigned char fill = 0x5C)
        : page_name_(std::move(page_name)), size_(size), fill_(fill) {
        platform_shm_object_name(page_name_.c_str(), object_name_);
        const int fd = shm_open(object_name_, O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd < 0) return;
        const std::vector<unsigned char> bytes(size_, fill_);
        ok_ = ftruncate(fd, static_cast<off_t>(size_)) == 0 &&
              pwrite(fd, bytes.data(), size_, 0) == static_cast<ssize_t>(size_);
        close(fd);
    }
    ~PlantedSection() {
        if (ok_ && !kept_) shm_unlink(object_name_);
    }
    PlantedSection(const PlantedSection &) = delete;
    PlantedSection &operator=(const PlantedSection &) = delete;

    bool ok() const { return ok_; }
    const std::string &name() const { return page_name_; }
    void keep() { kept_ = true; }

    // Removes a section kept by a process that has ended.
    static void remove(const std::string &page_name) {
        char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
        platform_shm_object_name(page_name.c_str(), object_name);
        shm_unlink(object_name);
    }

    // Whether the section still has its size and nothing but its own bytes.
    bool untouched() const {
        const int fd = shm_open(object_name_, O_RDONLY, 0);
        if (fd < 0) return false;
        struct stat status {};
        std::vector<unsigned char> bytes(size_ + 1);
        const bool same_size = fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) == size_;
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
        close(fd);
        if (!same_size || got != static_cast<ssize_t>(size_)) return false;
        for (size_t i = 0; i < size_; ++i)
            if (bytes[i] != fill_) return false;
        return true;
    }

private:
    std::string page_name_;
    size_t size_;
    unsigned char fill_;
    char object_name_[PLATFORM_SHM_MAX_OBJECT_NAME + 1] = {};
    bool ok_ = false;
    bool kept_ = false;
};

} // namespace alloc_test
