// Requests and releases through protocol headers: back-end selection, hooks
// and argument errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

// The defaulted equality lets EXPECT_EQ compare whole vectors of recorded calls.
struct HookCall {
    int event;
    void *buffer;
    void *user_data;
    bool operator==(const HookCall &) const = default;
};

// Calls in the order the hooks ran. It is global, so SetUp clears it before each test.
std::vector<HookCall> g_calls;

void record_hook(int event, void *buffer, void *user_data) { g_calls.push_back({event, buffer, user_data}); }

class Protocol : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_F(Protocol, PlainRequestsComeFromCallocWithALiveHeader) {
    // A null protocol means a plain calloc request: its header points to no back end, has no flags
    // set, and the 24 payload bytes are zero.
    void *buffer = c_ap_request(24, nullptr);
    ASSERT_NE(buffer, nullptr);
    const allocator_protocol *header = header_of(buffer);
    EXPECT_EQ(c_ap_protocol_from_ptr(buffer), header);
    EXPECT_EQ(header->magic, AP_MAGIC);
    EXPECT_EQ(header->ref_count, 1);
    EXPECT_EQ(header->size, 24u);
    EXPECT_FALSE(header->with_shm || header->with_freelist || header->with_lock);
    EXPECT_EQ(header->heap, nullptr);
    EXPECT_EQ(header->shm_ctx, nullptr);
    const unsigned char zeros[24] = {};
    EXPECT_EQ(std::memcmp(buffer, zeros, sizeof zeros), 0);
    c_ap_free(buffer); // the whole allocation from its header: a leak or bad free shows under ASan
}

TEST_F(Protocol, NewHeadersTakeTheBackEndAndLockFlagOfTheProtocol) {
    HeapPtr heap = make_heap();
    SharedAllocator shm;
    struct Case {
        const char *name;
        allocator_protocol *root;
    } cases[] = {
        {"heap", c_ap_root_heap(heap.get(), 0)},
        {"heap with lock", c_ap_root_heap(heap.get(), 1)},
        {"shared", c_ap_root_shm(shm.handle(), 0)},
        {"calloc with lock", c_ap_root_calloc(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.root, nullptr);
        // A hook is attached to each root before the request, so that a null hooks field on the
        // new header shows hooks are not copied from the protocol.
        ASSERT_NE(c_ap_attach_hook(c.root, nullptr, nullptr, 0), nullptr);
        void *buffer = c_ap_request(16, c.root);
        ASSERT_NE(buffer, nullptr);
        const allocator_protocol *header = header_of(buffer);
        EXPECT_EQ(header->heap, c.root->heap);
        EXPECT_EQ(header->shm_ctx, c.root->shm_ctx);
        EXPECT_EQ(header->shm_allocator, c.root->shm_allocator);
        EXPECT_EQ(header->with_freelist, c.root->with_freelist);
        EXPECT_EQ(header->with_shm, c.root->with_shm);
        EXPECT_EQ(header->with_lock, c.root->with_lock);
        EXPECT_EQ(header->hooks, nullptr) << "hooks are never inherited";
        c_ap_free(buffer);
        // Every root is released through its buffer at the end of its case, whichever back end it
        // uses.
        c_ap_free(c_ap_root_buffer(c.root));
    }
}

TEST_F(Protocol, RequestHooksGetTheProtocolsOwnBufferInListOrder) {
    allocator_protocol *root = c_ap_root_calloc(0);
    int first_data = 0, second_data = 0;
    c_ap_attach_hook(root, record_hook, &first_data, 0);
    // A node with no function is kept in the list but not called, so only two calls are expected.
    c_ap_attach_hook(root, nullptr, nullptr, 0); // skipped
    c_ap_attach_hook(root, record_hook, &second_data, 0);

    void *buffer = c_ap_request(8, root);
    // Both request hooks receive the protocol's own buffer, not the newly requested one, and run
    // in the order they were attached.
    const std::vector<HookCall> expected = {
        {AP_HOOK_EVENT_REQUEST, c_ap_root_buffer(root), &first_data},
        {AP_HOOK_EVENT_REQUEST, c_ap_root_buffer(root), &second_data},
    };
    EXPECT_EQ(g_calls, expected);

    g_calls.clear();
    void *plain = c_ap_request(8, nullptr);
    EXPECT_TRUE(g_calls.empty()) << "a request without a protocol runs no hook";

    c_ap_free(plain);
    c_ap_free(buffer);
    c_ap_free(c_ap_root_buffer(root)); // its hook nodes go with it
}

TEST_F(Protocol, FreeHooksGetTheReleasedBuffer) {
    HeapPtr heap = make_heap();
    allocator_protocol *root = c_ap_root_heap(heap.get(), 0);
    void *buffer = c_ap_request(32, root);
    int data = 0;
    // The owner word 7 plays no part in the call; the free hook receives the buffer being released
    // along with its user data.
    c_ap_attach_hook(header_of(buffer), record_hook, &data, 7);
    c_ap_free(buffer);
    const std::vector<HookCall> expected = {{AP_HOOK_EVENT_FREE, buffer, &data}};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(header_of(buffer)->magic, AP_DEALLOC_MAGIC); // pooled memory stays readable
    EXPECT_EQ(header_of(buffer)->ref_count, 0);
    EXPECT_EQ(header_of(buffer)->hooks, nullptr);
}

TEST_F(Protocol, RefusesBadArgumentsAndWrappingSizes) {
    HeapPtr heap = make_heap();
    allocator_protocol *heap_root = c_ap_root_heap(heap.get(), 1);
    // These are zero-initialised headers whose flags ask for a back end whose pointer is null.
    allocator_protocol no_heap{};
    no_heap.with_freelist = 1;
    no_heap.with_lock = 1;
    allocator_protocol no_shm_ctx{};
    no_shm_ctx.with_shm = 1;
    no_shm_ctx.with_lock = 1;
    struct Case {
        const char *name;
        size_t size;
        allocator_protocol *protocol;
    } cases[] = {
        {"size + 96 wraps", SIZE_MAX - 95, nullptr},
        {"size + 96 wraps on a pooled protocol", SIZE_MAX - 50, heap_root},
        {"rounding the block wraps", SIZE_MAX - 100, heap_root},
        {"page growth wraps", SIZE_MAX / 2, heap_root},
        {"free-list protocol without allocator", 8, &no_heap},
        {"locked shared protocol without context", 8, &no_shm_ctx},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c_ap_request(c.size, c.protocol), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Only the page that holds the root exists, so no refused request grew the heap.
    EXPECT_EQ(heap->page_count, 1u);
    // Null pointers are accepted by the lookup and both release calls.
    EXPECT_EQ(c_ap_protocol_from_ptr(nullptr), nullptr);
    c_ap_free(nullptr);
    c_ap_allocator_protocol_free(nullptr);
}

TEST_F(Protocol, BlockWithoutAPageIsNotRecycled) {
    HeapPtr heap = make_heap();
    allocator_protocol *root = c_ap_root_heap(heap.get(), 0);
    void *buffer = c_ap_request(8, root);
    ap_block_header *block = block_of(buffer);
    // The size class is read before the page link is cleared, so the free list can be checked
    // afterwards.
    const size_t size_class = c_ap_size_class(block->capacity);
    block->page = nullptr;
    int data = 0;
    c_ap_attach_hook(header_of(buffer), record_hook, &data, 0);

    errno = 0;
    // Without a page the block is refused with EINVAL and kept off the free list, yet the header
    // is still marked released, its hook runs once and its hook nodes are freed.
    c_ap_free(buffer);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(header_of(buffer)->magic, AP_DEALLOC_MAGIC);
    EXPECT_EQ(header_of(buffer)->hooks, nullptr); // nodes freed all the same
    EXPECT_EQ(heap->free_lists[size_class], nullptr);
    EXPECT_EQ(g_calls.size(), 1u);
}

} // namespace
