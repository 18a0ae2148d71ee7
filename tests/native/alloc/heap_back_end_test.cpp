// Block reuse and carving of the heap free-list back end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

// Each test gets a fresh heap with a protocol root made in its pages, so the heap already has one
// page before the test's first request.
class HeapBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        heap = make_heap();
        ASSERT_NE(heap, nullptr);
        root = c_ap_root_heap(heap.get(), 0);
        ASSERT_NE(root, nullptr);
    }

    // Buffer whose block has exactly `capacity` bytes when freshly carved.
    void *request_capacity(size_t capacity) { return c_ap_request(payload_for_capacity(capacity), root); }

    HeapPtr heap;
    allocator_protocol *root = nullptr; // lives in the heap's pages
};

// A 1-byte request counts the protocol header as requested bytes (size 97), and the block capacity
// is that size rounded up to 8 (104). Freeing zeroes the size and puts the block at the head of
// its class list.
TEST_F(HeapBackEnd, OneByteRequestUsesClass13Block) {
    void *buffer = c_ap_request(1, root);
    ASSERT_NE(buffer, nullptr);
    const ap_block_header *block = block_of(buffer);
    EXPECT_EQ(block->capacity, 104u);
    EXPECT_EQ(block->size, 97u); // the header counts as requested bytes
    EXPECT_EQ(c_ap_size_class(block->capacity), 13u);
    c_ap_free(buffer);
    EXPECT_EQ(heap->free_lists[13], block);
    EXPECT_EQ(block->size, 0u);
}

// The tests expect each carved block to take 40 header bytes in front of its capacity. Carving
// starts at the page's `used` offset after the root's block, and each block links back to the
// page's previous last block.
TEST_F(HeapBackEnd, CarvesBlocksBackToBackFromTheNewestPage) {
    heap_page *page = heap->newest_page; // made for the root
    ASSERT_NE(page, nullptr);
    const uint64_t used_before = page->used;
    ap_block_header *before = page->last_block;

    void *first = request_capacity(128);
    void *second = request_capacity(256);
    ap_block_header *a = block_of(first);
    ap_block_header *b = block_of(second);

    EXPECT_EQ(reinterpret_cast<char *>(a), reinterpret_cast<char *>(page) + used_before);
    EXPECT_EQ(reinterpret_cast<char *>(b), reinterpret_cast<char *>(a) + 40 + 128);
    EXPECT_EQ(a->prev_block, before);
    EXPECT_EQ(b->prev_block, a);
    EXPECT_EQ(a->page, page);
    EXPECT_EQ(page->last_block, b);
    EXPECT_EQ(page->used, used_before + (40 + 128) + (40 + 256));
    EXPECT_EQ(heap->page_count, 1u);
    c_ap_free(first);
    c_ap_free(second);
}

// A request of class c takes a free block from list c, then c + 1, then c + 2;
// the block keeps its capacity and goes back to its own list.
struct ReuseCase {
    const char *name;
    std::vector<size_t> free_capacities; // freed before the request, in order
    size_t requested_capacity;
    long expected_capacity; // -1: a freshly carved block
};

// Each case builds its own heap and root, so blocks freed in one case can never be reused by the
// next. The cases match one class per 8 bytes of capacity (200 → 25, 208 → 26). A request of
// exactly the requested capacity gives size == capacity when carved.
TEST_F(HeapBackEnd, ExactClassesReuseFromTheirOwnAndNextTwoLists) {
    const ReuseCase cases[] = {
        {"own list", {200}, 200, 200},
        {"one class up", {208}, 200, 208},
        {"two classes up", {216}, 200, 216},
        {"three classes up is too far", {224}, 200, -1},
        {"a smaller block is never taken", {192}, 200, -1},
        {"own list before the next", {216, 208, 200}, 200, 200},
        {"c + 1 before c + 2", {216, 208}, 200, 208},
        {"no look above the last exact class", {65544}, 65528, -1},
        {"last exact class reaches one class up", {65536}, 65528, 65536},
    };
    // Blocks are requested before any is freed, so each one is carved fresh with the listed
    // capacity.
    for (const ReuseCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeapPtr local_heap = make_heap();
        allocator_protocol *local_root = c_ap_root_heap(local_heap.get(), 0);
        std::vector<void *> freed;
        for (size_t capacity : c.free_capacities) freed.push_back(c_ap_request(payload_for_capacity(capacity), local_root));
        for (void *buffer : freed) c_ap_free(buffer);

        void *buffer = c_ap_request(payload_for_capacity(c.requested_capacity), local_root);
        ASSERT_NE(buffer, nullptr);
        ap_block_header *block = block_of(buffer);
        // A carved block is the newest page's last block and has exactly the requested capacity. A
        // reused block keeps its larger capacity while its size is the requested one.
        if (c.expected_capacity < 0) {
            EXPECT_EQ(block, local_heap->newest_page->last_block) << "expected a carved block";
            EXPECT_EQ(block->capacity, c.requested_capacity);
        } else {
            EXPECT_EQ(block->capacity, static_cast<uint64_t>(c.expected_capacity));
            EXPECT_EQ(block->size, c.requested_capacity);
        }
        c_ap_free(buffer);
        // Whichever way the block was obtained, freeing returns it to the list of its own
        // capacity's class, not the request's.
        EXPECT_EQ(local_heap->free_lists[c_ap_size_class(block->capacity)], block) << "back on its own list";
    }
}

// Freeing pushes onto the head of a list, so freeing large, small, medium leaves medium at the
// head of list 8193.
TEST_F(HeapBackEnd, LargeClassesTakeTheFirstFitOnTheirOwnListOnly) {
    // Capacities 70000, 100000 and 120000 share class 8193; 140000 is in 8194.
    void *small = request_capacity(70000);
    void *medium = request_capacity(100000);
    void *large = request_capacity(120000);
    void *other_class = request_capacity(140000);
    ASSERT_EQ(c_ap_size_class(140000), 8194u);
    c_ap_free(large);
    c_ap_free(small);
    c_ap_free(medium); // list 8193: medium, small, large
    c_ap_free(other_class);

    // 110000 skips the two smaller blocks and takes the last one.
    void *got = request_capacity(110000);
    EXPECT_EQ(got, large);
    EXPECT_EQ(block_of(got)->capacity, 120000u);
    // Taking `large` unlinks it from the tail, so medium → small remains.
    EXPECT_EQ(heap->free_lists[8193], block_of(medium));
    EXPECT_EQ(block_of(medium)->next_free, block_of(small));
    EXPECT_EQ(block_of(small)->next_free, nullptr);

    // First fit, not best fit: 66000 takes the head although 70000 fits better.
    void *first_fit = request_capacity(66000);
    EXPECT_EQ(first_fit, medium);

    // 131000 is still class 8193, where the one block left is too small; the
    // larger block of class 8194 is never taken, so a new block is carved.
    void *no_fit = request_capacity(131000);
    // Neither free block is returned, and both lists keep their heads unchanged.
    EXPECT_NE(no_fit, small);
    EXPECT_NE(no_fit, other_class);
    EXPECT_EQ(heap->free_lists[8193], block_of(small));
    EXPECT_EQ(heap->free_lists[8194], block_of(other_class));

    for (void *buffer : {got, first_fit, no_fit}) c_ap_free(buffer);
}

// The payload and the protocol header are reset on reuse: magic, one reference, the new size and
// no hooks. None of the 0xAB bytes written before the free may remain.
TEST_F(HeapBackEnd, ReusedBuffersComeBackZeroed) {
    void *buffer = c_ap_request(500, root);
    std::memset(buffer, 0xAB, 500);
    c_ap_free(buffer);
    void *again = c_ap_request(490, root); // same class: the same block
    ASSERT_EQ(again, buffer);
    const std::vector<unsigned char> zeros(490, 0);
    EXPECT_EQ(std::memcmp(again, zeros.data(), zeros.size()), 0);
    const allocator_protocol *header = header_of(again);
    EXPECT_EQ(header->magic, AP_MAGIC);
    EXPECT_EQ(header->ref_count, 1);
    EXPECT_EQ(header->size, 490u);
    EXPECT_EQ(header->hooks, nullptr);
    c_ap_free(again);
}

// Marking the newest page full makes the next request add a second page while the outer lock is
// held. A direct heap request returns the payload right after a block header with no protocol
// header, so capacity and size both equal 24.
TEST_F(HeapBackEnd, DirectRequestsUnderAnOuterLockNestTheAllocatorLock) {
    CRITICAL_SECTION outer;
    InitializeCriticalSection(&outer);
    heap->newest_page->used = heap->newest_page->size; // force growth under both locks
    void *payload = c_heap_request(heap.get(), 24, &outer);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(heap->page_count, 2u);
    const ap_block_header *block = static_cast<ap_block_header *>(payload) - 1;
    EXPECT_EQ(block->capacity, 24u);
    EXPECT_EQ(block->size, 24u);
    DeleteCriticalSection(&outer);
}

// Each input must fail with EINVAL. The overflowing sizes wrap at a different step each: rounding
// up to 8, adding the headers, or doubling the page size.
TEST(HeapRequest, RefusesBadArgumentsAndWrappingSizes) {
    HeapPtr heap = make_heap(4096, 4096);
    struct Case {
        const char *name;
        heap_allocator *heap;
        size_t n;
    } cases[] = {
        {"null allocator", nullptr, 8},
        {"zero size", heap.get(), 0},
        {"rounding to 8 wraps", heap.get(), SIZE_MAX - 3},
        {"block and page headers wrap", heap.get(), SIZE_MAX - 40},
        {"page doubling wraps", heap.get(), (SIZE_MAX >> 1) + 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c_heap_request(c.heap, c.n, nullptr), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Every refusal happens before a page is made, so the heap stays without pages.
    EXPECT_EQ(heap->page_count, 0u);
    EXPECT_EQ(heap->newest_page, nullptr);
}

// A page of 2^52 bytes cannot be mapped. The failure reports ENOMEM and leaves the page count, the
// newest page and its `used` offset as they were.
TEST(HeapRequest, ExhaustedMemoryLeavesTheAllocatorUnchanged) {
    HeapPtr heap = make_heap(4096, 4096);
    void *first = c_heap_request(heap.get(), 64, nullptr);
    ASSERT_NE(first, nullptr);
    heap_page *page = heap->newest_page;
    const uint64_t used = page->used;
    errno = 0;
    EXPECT_EQ(c_heap_request(heap.get(), size_t{1} << 52, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(heap->page_count, 1u);
    EXPECT_EQ(heap->newest_page, page);
    EXPECT_EQ(page->used, used);
}

// The fields are overwritten after the heap is made. Each combination must be refused with EINVAL
// before any page is added.
TEST(HeapRequest, RefusesRecordsWhosePagesCouldNeverGrow) {
    // Records made by hand without the maker's checks.
    for (auto [min_page_size, page_align] : {std::pair<uint64_t, uint64_t>{0, 4096}, {4096, 0}, {4096, 48}}) {
        HeapPtr heap = make_heap();
        heap->min_page_size = min_page_size;
        heap->page_align = page_align;
        errno = 0;
        EXPECT_EQ(c_heap_request(heap.get(), 8, nullptr), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(heap->page_count, 0u);
    }
}

} // namespace
