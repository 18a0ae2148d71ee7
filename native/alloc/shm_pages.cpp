// Creation of named shared pages. Every page records its own name and the
// name of the page made before it, and the context names the newest page, so
// any process can walk a context's pages by name. Each page is mapped at its
// fixed place in the context's address window (shm_window.h), so it has the
// same address in every process that shares the context.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "alloc/allocator_protocol.h"
#include "alloc/checked_size.h"
#include "alloc/optional_lock.h"
#include "alloc/shm_window.h"
#include "platform/shared_memory.h"

using namespace velmora::alloc;

namespace {

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

// Size of a default-growth page: the minimum, or twice the handle's newest
// page (at most the maximum) once that reaches the minimum.
uint64_t default_page_size(const shm_allocator *allocator) {
    const shm_allocator_ctx *ctx = allocator->ctx;
    if (allocator->newest_node == nullptr) return ctx->min_page_size;
    const uint64_t newest = allocator->newest_node->page->size;
    const uint64_t twice = newest > UINT64_MAX / 2 ? UINT64_MAX : newest * 2;
    if (twice < ctx->min_page_size) return ctx->min_page_size;
    return twice < ctx->max_page_size ? twice : ctx->max_page_size;
}

// Copies a 256-byte name field whole and makes sure it is terminated.
void copy_name(char *to, const char *from) {
    std::memcpy(to, from, AP_SHM_NAME_SIZE);
    to[AP_SHM_NAME_SIZE - 1] = '\0';
}

// Name of the context's next page: unique per process, context and page
// number. A process killed by a signal leaves its pages behind, and a later
// process with the same id and the same context address (a restarted
// container, no address randomisation) would find the very same names
// taken; so attempt k > 0 appends the alternate mark and k (hexadecimal) to
// the usual name, ".1", ".2", ... Readers find every page by the name its
// header records, never by working it out.
void format_page_name(char *name, const shm_allocator_ctx *ctx, unsigned attempt) {
    const int length = std::snprintf(name, AP_SHM_NAME_SIZE, "%s_pg_%lx_%lx_%zx", ctx->name_prefix,
                                     static_cast<unsigned long>(getpid()),
                                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx) & 0xFFFFFFFFu),
                                     static_cast<size_t>(ctx->page_count));
    if (attempt != 0 && length > 0 && length < AP_SHM_NAME_SIZE) {
        std::snprintf(name + length, AP_SHM_NAME_SIZE - static_cast<size_t>(length), "%c%x", kAlternateNameMark,
                      attempt);
    }
}

// The usual name of the last page this thread found every name of taken:
// EEXIST alone cannot tell the caller which names those were.
thread_local char taken_name[AP_SHM_NAME_SIZE];

// Creates the page's section at `place` under the first free name, written
// into `name`. The creation stays exclusive: a section somebody else holds
// under a name (left by a dead process or made on purpose) is never opened,
// let alone used as this context's memory; the next name is tried instead.
// Returns the view, or null with errno set (EEXIST when every name tried
// was taken; the usual one is then kept for taken_page_name).
void *create_page_section(char *name, const shm_allocator_ctx *ctx, uint64_t page_size, void *place) {
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        format_page_name(name, ctx, attempt);
        void *view = platform_shm_create_at(name, page_size, place);
        if (view != nullptr || errno != EEXIST) return view;
    }
    format_page_name(taken_name, ctx, 0);
    errno = EEXIST;
    return nullptr;
}

} // namespace

const char *velmora::alloc::taken_page_name() { return taken_name; }

extern "C" shm_page_node *c_shm_extend(shm_allocator *allocator, size_t size, CRITICAL_SECTION *lock) {
    if (allocator == nullptr || allocator->ctx == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    shm_allocator_ctx *ctx = allocator->ctx;
    OptionalLock guard(lock);

    // The new page goes right after every page the context has, wherever
    // they were made: map the others' pages first. The newest page is read
    // by name even when the sizes agree, so that a page whose maker died
    // before counting it is counted now instead of being overlapped.
    ShmWindow *window = shm_window_of(ctx);
    if (window == nullptr || !shm_window_refresh(window, true) || !shm_window_give_nodes(window, allocator)) {
        return nullptr;
    }

    uint64_t page_size = size != 0 ? size : default_page_size(allocator);
    // A page must at least hold its own header: anything smaller would put
    // the header's bookkeeping past the end of the section. It must also
    // fill whole system pages, being mapped at a fixed place of the window.
    if (!is_power_of_two(ctx->page_align) || !checked_round_up(page_size, ctx->page_align, &page_size) ||
        page_size < AP_SHM_PAGE_HEADER_SIZE || page_size % platform_system_page_size() != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (page_size > window->size - ctx->total_size) {
        errno = ENOMEM; // beyond the window: refused like memory that is not there
        return nullptr;
    }

    std::unique_ptr<shm_page_node, FreeDeleter> node(
        static_cast<shm_page_node *>(std::calloc(1, sizeof(shm_page_node))));
    if (node == nullptr) return nullptr;

    shm_page header;
    std::memset(&header, 0, sizeof header);
    header.size = page_size;
    header.used = AP_SHM_PAGE_HEADER_SIZE;
    header.offset = 0;
    void *view = create_page_section(header.name, ctx, page_size, window->base + ctx->total_size);
    if (view == nullptr) return nullptr;

    auto *page = static_cast<shm_page *>(view);
    std::memcpy(page, &header, sizeof header);
    page->offset = ctx->total_size;
    page->ctx = ctx;
    if (ctx->page_count != 0) copy_name(page->prev_name, ctx->newest_page_name);

    // The page is complete before the context names it; naming it is what
    // makes it part of the context for the other processes. A process killed
    // between the name and the counts leaves them for the next one to put
    // right from this header (shm_window_refresh).
    copy_name(ctx->newest_page_name, page->name);
    ctx->page_count += 1;
    ctx->total_size += page_size;
    window->mapped = ctx->total_size;

    node->page = page;
    node->mapping = nullptr;
    node->base = view;
    node->next = allocator->newest_node;
    allocator->newest_node = node.get();
    return node.release();
}
