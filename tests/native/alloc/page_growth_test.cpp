// Page sizes chosen when the heap back end grows.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

constexpr uint64_t MiB = 1 << 20;

// One request against the heap: expected_newest_size is the size the newest page must have once
// the request is served.
struct GrowthStep {
    bool fill_newest_page; // mark the newest page full first
    size_t n;              // direct block request
    uint64_t expected_newest_size;
};

struct GrowthCase {
    const char *name;
    uint64_t min_page_size;
    uint64_t page_align;
    uint64_t max_page_size;
    std::vector<GrowthStep> steps;
};

TEST(HeapPageGrowth, FollowsTheDoublingRule) {
    // In the second case the minimum 1000 doubles through 2000, 4000 and 8000 to 16000, the first
    // size that holds 10000 plus the 40-byte block and page headers, and then rounds up to 16384.
    // The cases with an unchanged second size expect a second page of 128 MiB after a 100 MiB or
    // 200 MiB first page, unless the request itself needs more.
    const GrowthCase cases[] = {
        {"first page is the minimum rounded to the alignment", 1000, 4096, 1 << 30, {{false, 8, 4096}}},
        {"a large first request doubles the minimum until it fits, then rounds",
         1000, 4096, 1 << 30, {{false, 10000, 16384}}}, // 1000 -> 16000 >= 10000 + 80
        {"a request that fits needs no page", 4096, 4096, 1 << 30, {{false, 8, 4096}, {false, 8, 4096}}},
        {"later pages double; the maximum plays no part",
         4096, 4096, 4096, {{false, 8, 4096}, {true, 8, 8192}, {true, 8, 16384}}},
        {"100 MiB is followed by 128 MiB", 100 * MiB, 4096, 1 << 30, {{false, 8, 100 * MiB}, {true, 8, 128 * MiB}}},
        {"200 MiB is followed by 128 MiB", 200 * MiB, 4096, 1 << 30, {{false, 8, 200 * MiB}, {true, 8, 128 * MiB}}},
        {"128 MiB stays at 128 MiB", 128 * MiB, 4096, 1 << 30, {{false, 8, 128 * MiB}, {true, 8, 128 * MiB}}},
        {"one request may exceed 128 MiB", 200 * MiB, 4096, 1 << 30,
         {{false, 8, 200 * MiB}, {true, 128 * MiB, 256 * MiB}}},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeapPtr heap = make_heap(c.min_page_size, c.page_align, c.max_page_size);
        ASSERT_NE(heap, nullptr);
        // The count goes up only when the newest page changes, so a step served from the existing
        // page must keep page_count where it was.
        uint64_t pages = 0;
        for (const GrowthStep &step : c.steps) {
            heap_page *before = heap->newest_page;
            // Setting used to the page size leaves no room, which forces the next request to grow
            // a page.
            if (step.fill_newest_page) before->used = before->size;
            void *payload = c_heap_request(heap.get(), step.n, nullptr);
            ASSERT_NE(payload, nullptr);
            heap_page *page = heap->newest_page;
            if (page != before) {
                ++pages;
                EXPECT_EQ(page->prev, before);
                EXPECT_EQ(page->allocator, heap.get());
            }
            EXPECT_EQ(page->size, step.expected_newest_size);
            EXPECT_EQ(heap->page_count, pages);
            // The payload starts right after its block header, and a freshly carved block must be
            // the page's last block.
            EXPECT_EQ(static_cast<ap_block_header *>(payload) - 1, page->last_block);
        }
    }
}

TEST(HeapPageGrowth, NewPageStartsWithItsHeaderAndTheBlock) {
    HeapPtr heap = make_heap(4096, 4096);
    // With a 4096 minimum and alignment, the block starts right after the 40-byte page header. Its
    // capacity is 100 rounded up to a multiple of 8 (104), so used is 40 + 40 + 104 = 184.
    void *payload = c_heap_request(heap.get(), 100, nullptr); // capacity 104
    heap_page *page = heap->newest_page;
    ASSERT_NE(page, nullptr);
    const auto *block = static_cast<ap_block_header *>(payload) - 1;
    EXPECT_EQ(reinterpret_cast<const char *>(block), reinterpret_cast<const char *>(page) + 40);
    EXPECT_EQ(block->prev_block, nullptr);
    EXPECT_EQ(block->page, page);
    EXPECT_EQ(page->used, 40u + 40u + 104u);
    EXPECT_EQ(page->prev, nullptr);
}

} // namespace
