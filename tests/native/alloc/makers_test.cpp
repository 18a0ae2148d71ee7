// Record makers: validation and the state they leave records in.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "alloc_test_support.h"
#include "platform/shared_memory.h"

using namespace alloc_test;

namespace {

struct PageSizes {
    const char *name;
    size_t min_page_size;
    size_t page_align;
};

// Each entry breaks exactly one rule, so a maker that checks only some of them fails on its own
// traced case; 24 is a multiple of 8 but not a power of two.
const PageSizes kBadPageSizes[] = {
    {"minimum of zero", 0, 4096},
    {"alignment of zero", 4096, 0},
    {"alignment not a power of two", 4096, 24},
};

// Each bad combination goes to both makers, and errno is cleared before every call so that EINVAL
// shows that call set it. The two makers take their sizes in different orders: the heap maker
// takes (minimum, alignment, maximum) and the shared maker takes (name, minimum, maximum,
// alignment).
TEST(Makers, RefuseRecordsThatCouldNeverGrow) {
    for (const PageSizes &c : kBadPageSizes) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c_heap_allocator_new(c.min_page_size, c.page_align, 1 << 20), nullptr);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(c_shm_allocator_ctx_new("vm", c.min_page_size, 1 << 20, c.page_align), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Shared pages are mapped at fixed places of the context's window, so they
// must fill whole system pages. A context whose minimum or maximum page,
// once rounded up to its alignment, does not is refused when it is made; one
// whose sizes round up to whole pages is made and grows.
TEST(Makers, SharedContextsWhosePagesCannotBeWholeSystemPagesAreRefused) {
    // The cases are built from the real system page size. With 4096-byte system pages, the passing
    // case 5000/20000 rounds up to 8192/20480 under a page-sized alignment, while system_page +
    // 904 with alignment 8 stays at that size and so never fills whole pages.
    const size_t system_page = platform_system_page_size();
    const struct Case {
        const char *name;
        size_t min_page_size;
        size_t max_page_size;
        size_t page_align;
        bool made;
    } cases[] = {
        {"minimum not whole pages", system_page + 904, 1 << 20, 8, false},
        {"minimum smaller than a page", 100, 1 << 20, 8, false},
        {"maximum not whole pages", system_page, 20000, 8, false},
        {"both whole pages, finer alignment", system_page, 1 << 20, 8, true},
        {"rounded up to whole pages by the alignment", 5000, 20000, system_page, true},
        {"no maximum", system_page, 0, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        shm_allocator_ctx *ctx = c_shm_allocator_ctx_new("vmtest_sizes", c.min_page_size, c.max_page_size,
                                                         c.page_align);
        if (!c.made) {
            EXPECT_EQ(ctx, nullptr);
            EXPECT_EQ(errno, EINVAL);
            continue;
        }
        ASSERT_NE(ctx, nullptr);
        shm_allocator *handle = c_shm_allocator_new(ctx);
        ASSERT_NE(handle, nullptr);
        // The 8-byte request makes the first page. The three-system-page request cannot fit in a
        // first page of one or two system pages, so it must grow exactly one more page, which is
        // why two pages are expected.
        EXPECT_NE(c_shm_request(handle, 8, nullptr), nullptr) << "errno " << errno;
        EXPECT_NE(c_shm_request(handle, 3 * system_page, nullptr), nullptr) << "errno " << errno;
        EXPECT_EQ(ctx->page_count, 2u);
        c_shm_allocator_delete(handle);
        c_shm_allocator_ctx_delete(ctx);
    }
}

// A name of 63 characters is the longest accepted and 64 is refused. The null-argument calls below
// must each set EINVAL themselves, except the two root makers, whose errno is not checked.
TEST(Makers, RefuseMissingOrOverlongArguments) {
    const std::string longest(63, 'p');
    const std::string too_long(64, 'p');
    shm_allocator_ctx *ok = c_shm_allocator_ctx_new(longest.c_str(), 4096, 8192, 4096);
    EXPECT_NE(ok, nullptr);
    c_shm_allocator_ctx_delete(ok);

    errno = 0;
    EXPECT_EQ(c_shm_allocator_ctx_new(too_long.c_str(), 4096, 8192, 4096), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(c_shm_allocator_ctx_new(nullptr, 4096, 8192, 4096), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(c_shm_allocator_new(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(c_heap_allocator_init(nullptr, 4096, 4096, 8192), -1);
    EXPECT_EQ(errno, EINVAL);
    for (auto root : {c_ap_root_heap(nullptr, 0), c_ap_root_shm(nullptr, 0)}) EXPECT_EQ(root, nullptr);
    errno = 0;
    EXPECT_EQ(c_ap_attach_hook(nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Makers, InitialiseEmptyRecordsWithUsableLocks) {
    // Records full of garbage before initialisation.
    auto heap = std::unique_ptr<heap_allocator, void (*)(heap_allocator *)>(
        static_cast<heap_allocator *>(std::malloc(sizeof(heap_allocator))), c_heap_allocator_delete);
    // Filling the record with 0x5A first means any field the initialiser leaves alone shows up as
    // non-zero garbage instead of passing by chance.
    std::memset(static_cast<void *>(heap.get()), 0x5A, sizeof(heap_allocator));
    // The arguments are (record, minimum, alignment, maximum); the checks below read 1000, 64 and
    // 4096 back from those fields.
    ASSERT_EQ(c_heap_allocator_init(heap.get(), 1000, 64, 4096), 0);
    EXPECT_EQ(heap->page_count, 0u);
    EXPECT_EQ(heap->newest_page, nullptr);
    EXPECT_EQ(heap->min_page_size, 1000u);
    EXPECT_EQ(heap->page_align, 64u);
    EXPECT_EQ(heap->max_page_size, 4096u);
    for (ap_block_header *list : heap->free_lists) ASSERT_EQ(list, nullptr);
    // Entering the lock twice from the same thread must not block, which shows the initialiser
    // made a recursive, usable lock and not a copy of the garbage bytes.
    EnterCriticalSection(&heap->lock);
    EnterCriticalSection(&heap->lock); // re-entrant
    LeaveCriticalSection(&heap->lock);
    LeaveCriticalSection(&heap->lock);

    SharedAllocator shm(4096, 1 << 16, 4096);
    shm_allocator_ctx *ctx = shm.ctx();
    EXPECT_EQ(std::string(ctx->name_prefix), shm.prefix());
    EXPECT_EQ(ctx->page_count, 0u);
    EXPECT_EQ(ctx->total_size, 0u);
    EXPECT_EQ(ctx->newest_page_name[0], '\0');
    EXPECT_EQ(ctx->min_page_size, 4096u);
    EXPECT_EQ(ctx->max_page_size, 1u << 16);
    EXPECT_EQ(shm.handle()->ctx, ctx);
    EXPECT_EQ(shm.handle()->newest_node, nullptr);
}

TEST(Makers, RootProtocolsAreLiveHeadersOnTheirBackEnd) {
    HeapPtr heap = make_heap();
    allocator_protocol *root = c_ap_root_heap(heap.get(), 1);
    ASSERT_NE(root, nullptr);
    // The root is looked up again from its own buffer, so the header must sit where
    // c_ap_protocol_from_ptr expects a live header, with a reference count of 1 and no payload
    // size.
    EXPECT_EQ(c_ap_protocol_from_ptr(c_ap_root_buffer(root)), root);
    EXPECT_EQ(root->ref_count, 1);
    EXPECT_EQ(root->size, 0u);
    EXPECT_EQ(root->heap, heap.get());
    EXPECT_TRUE(root->with_freelist);
    EXPECT_TRUE(root->with_lock);
    // The root itself is a block of the heap.
    EXPECT_EQ(block_of(c_ap_root_buffer(root))->page, heap->newest_page);
}

// Hooks are appended at the tail: the first one attached is the list head and the last one ends
// the list. The final argument is stored as owner_word.
TEST(Makers, HooksRunInTheOrderTheyWereAttached) {
    allocator_protocol *root = c_ap_root_calloc(0);
    ap_hook *first = c_ap_attach_hook(root, nullptr, nullptr, 1);
    ap_hook *second = c_ap_attach_hook(root, nullptr, nullptr, 2);
    EXPECT_EQ(root->hooks, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(second->owner_word, 2u);
    // The root is released through its buffer, like any other protocol buffer.
    c_ap_free(c_ap_root_buffer(root));
}

} // namespace
