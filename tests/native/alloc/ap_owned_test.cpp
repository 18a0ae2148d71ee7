// ApOwned: the buffer is released when the scope ends, and only then, unless
// it was handed over.
#include <gtest/gtest.h>

#include <vector>

#include "alloc/ap_owned.h"
#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

std::vector<void *> g_freed;

void record_free(int event, void *buffer, void *) {
    if (event == AP_HOOK_EVENT_FREE) g_freed.push_back(buffer);
}

TEST(ApOwned, ReleasesAtScopeEndUnlessHandedOver) {
    g_freed.clear();
    HeapPtr heap = make_heap();
    allocator_protocol *root = c_ap_root_heap(heap.get(), 0);
    void *dropped = c_ap_request(16, root);
    void *kept = c_ap_request(16, root);
    c_ap_attach_hook(header_of(dropped), record_free, nullptr, 0);
    c_ap_attach_hook(header_of(kept), record_free, nullptr, 0);
    void *handed = nullptr;
    {
        ApOwned<void> owned_dropped(dropped);
        ApOwned<void> owned_kept(kept);
        EXPECT_TRUE(g_freed.empty());
        handed = owned_kept.release();
    }
    EXPECT_EQ(g_freed, std::vector<void *>{dropped});
    EXPECT_EQ(handed, kept);
    c_ap_free(kept);
    EXPECT_EQ(g_freed, (std::vector<void *>{dropped, kept}));
    c_ap_free(c_ap_root_buffer(root));
}

TEST(ApOwned, AnEmptyOwnerReleasesNothing) {
    ApOwned<void> empty(nullptr); // a failed request: nothing to free
    EXPECT_EQ(empty.get(), nullptr);
}

} // namespace
