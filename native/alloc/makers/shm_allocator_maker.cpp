#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alloc/checked_size.h"
#include "alloc/makers/allocator_makers.h"
#include "alloc/shm_window.h"
#include "platform/shared_memory.h"

namespace {

bool valid_page_sizes(size_t min_page_size, size_t page_align) {
    return min_page_size >= 1 && page_align != 0 && (page_align & (page_align - 1)) == 0;
}

// Whether `size`, rounded up to `page_align` as every page size is, fills
// whole system pages.
bool whole_system_pages(size_t size, size_t page_align) {
    uint64_t rounded;
    return velmora::alloc::checked_round_up(size, page_align, &rounded) &&
           rounded % platform_system_page_size() == 0;
}

// Whether every page the context would make by itself fills whole system
// pages: a page is mapped at a fixed place of the context's window, so one
// that does not could never be made. Growth starts at the minimum and then
// doubles (up to a limit that is itself whole system pages) or, for default
// growth, stops at the maximum; so the minimum and the maximum decide. A
// context that would fail every such request is refused when it is made.
bool shared_page_sizes(size_t min_page_size, size_t max_page_size, size_t page_align) {
    return whole_system_pages(min_page_size, page_align) && whole_system_pages(max_page_size, page_align);
}

} // namespace

extern "C" {

int c_shm_allocator_ctx_init_window(shm_allocator_ctx *ctx, const char *name_prefix, size_t min_page_size,
                                    size_t max_page_size, size_t page_align, size_t window_size) {
    if (ctx == nullptr || name_prefix == nullptr || std::strlen(name_prefix) >= AP_SHM_PREFIX_SIZE ||
        !valid_page_sizes(min_page_size, page_align) ||
        !shared_page_sizes(min_page_size, max_page_size, page_align)) {
        errno = EINVAL;
        return -1;
    }
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    std::strcpy(ctx->name_prefix, name_prefix);
    ctx->min_page_size = min_page_size;
    ctx->max_page_size = max_page_size;
    ctx->page_align = page_align;
    // A context may be placed in shared memory and locked by several processes.
    InitializeSharedCriticalSection(&ctx->lock);
    if (c_shm_window_reserve(ctx, window_size != 0 ? window_size : AP_SHM_DEFAULT_WINDOW_SIZE) != 0) {
        const int error = errno;
        DeleteCriticalSection(&ctx->lock);
        errno = error;
        return -1;
    }
    return 0;
}

int c_shm_allocator_ctx_init(shm_allocator_ctx *ctx, const char *name_prefix, size_t min_page_size,
                             size_t max_page_size, size_t page_align) {
    return c_shm_allocator_ctx_init_window(ctx, name_prefix, min_page_size, max_page_size, page_align, 0);
}

void c_shm_allocator_ctx_release(shm_allocator_ctx *ctx) {
    if (ctx == nullptr) return;
    c_shm_window_release(ctx);
    DeleteCriticalSection(&ctx->lock);
}

shm_allocator_ctx *c_shm_allocator_ctx_new_window(const char *name_prefix, size_t min_page_size,
                                                  size_t max_page_size, size_t page_align, size_t window_size) {
    // Shared with the processes forked later: they see one context (lists,
    // counts, newest page), at the same address as here.
    auto *ctx = static_cast<shm_allocator_ctx *>(platform_shared_alloc(sizeof(shm_allocator_ctx)));
    if (ctx == nullptr) return nullptr;
    if (c_shm_allocator_ctx_init_window(ctx, name_prefix, min_page_size, max_page_size, page_align,
                                        window_size) != 0) {
        const int error = errno;
        platform_shared_free(ctx, sizeof(shm_allocator_ctx));
        errno = error;
        return nullptr;
    }
    return ctx;
}

shm_allocator_ctx *c_shm_allocator_ctx_new(const char *name_prefix, size_t min_page_size, size_t max_page_size,
                                           size_t page_align) {
    return c_shm_allocator_ctx_new_window(name_prefix, min_page_size, max_page_size, page_align, 0);
}

void c_shm_allocator_ctx_delete(shm_allocator_ctx *ctx) {
    if (ctx == nullptr) return;
    c_shm_allocator_ctx_release(ctx);
    platform_shared_free(ctx, sizeof(shm_allocator_ctx));
}

int c_shm_allocator_init(shm_allocator *handle, shm_allocator_ctx *ctx) {
    if (handle == nullptr || ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::memset(static_cast<void *>(handle), 0, sizeof *handle);
    handle->ctx = ctx;
    return 0;
}

shm_allocator *c_shm_allocator_new(shm_allocator_ctx *ctx) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *handle = static_cast<shm_allocator *>(std::calloc(1, sizeof(shm_allocator)));
    if (handle == nullptr) return nullptr;
    c_shm_allocator_init(handle, ctx);
    return handle;
}

void c_shm_allocator_release_nodes(shm_allocator *handle) {
    if (handle == nullptr) return;
    for (shm_page_node *node = handle->newest_node; node != nullptr;) {
        shm_page_node *next = node->next;
        std::free(node);
        node = next;
    }
    handle->newest_node = nullptr;
}

void c_shm_allocator_delete(shm_allocator *handle) {
    if (handle == nullptr) return;
    c_shm_allocator_release_nodes(handle);
    std::free(handle);
}

} // extern "C"
