#include "istr/istr_map.h"

#include "alloc/makers/allocator_makers.h"
#include "shared_lock_probe.h"

#include <gtest/gtest.h>


namespace {

bool all_zero(const void *data, size_t n) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(IstrMap, NewMapHasFullCapacityAndZeroedTable) {
    heap_allocator *heap = c_heap_allocator_new(1 << 20, 4096, 1 << 26);
    ASSERT_NE(heap, nullptr);
    allocator_protocol *root = c_ap_root_heap(heap, 1);
    ASSERT_NE(root, nullptr);

    istr_map *map = c_istr_map_new(root);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->capacity, 4096u);
    EXPECT_EQ(map->pool_words[0], 0u);
    EXPECT_EQ(map->pool_words[1], 0u);
    EXPECT_EQ(c_ap_protocol_from_ptr(map)->size, 72u);
    EXPECT_EQ(c_ap_protocol_from_ptr(map->table)->size, 131072u);
    EXPECT_TRUE(all_zero(map->table, 131072));
    // Both buffers come from the protocol's heap, with its locking flag.
    EXPECT_EQ(c_ap_protocol_from_ptr(map->table)->heap, heap);
    EXPECT_EQ(c_ap_protocol_from_ptr(map)->with_lock, 1);

    DeleteCriticalSection(&map->lock);
    c_ap_free(map->table);
    c_ap_free(map);
    c_ap_free(c_ap_root_buffer(root));
    c_heap_allocator_delete(heap);
}

TEST(IstrMap, FailedTableRequestReleasesTheMap) {
    // A small first page holds the map; the table needs a second page, which
    // a window of one page cannot take, so that request fails.
    shm_allocator_ctx *ctx = c_shm_allocator_ctx_new_window("istr_test", 4096, 1 << 20, 4096, 4096);
    ASSERT_NE(ctx, nullptr);
    shm_allocator *handle = c_shm_allocator_new(ctx);
    ASSERT_NE(handle, nullptr);
    allocator_protocol *root = c_ap_root_shm(handle, 0);
    ASSERT_NE(root, nullptr);

    EXPECT_EQ(c_istr_map_new(root), nullptr);
    // The map's block went back to its free list: nothing stays allocated.
    size_t map_class = c_ap_size_class((72 + 96 + 7) / 8 * 8);
    ap_block_header *freed = ctx->free_lists[map_class];
    ASSERT_NE(freed, nullptr);
    EXPECT_EQ(freed->size, 0u);
    auto *header = reinterpret_cast<allocator_protocol *>(reinterpret_cast<char *>(freed) + AP_BLOCK_HEADER_SIZE);
    EXPECT_EQ(header->magic, AP_DEALLOC_MAGIC);

    c_ap_free(c_ap_root_buffer(root));
    c_shm_allocator_delete(handle);
    c_shm_allocator_ctx_delete(ctx);
}

// The map of a pool in shared pages is locked by several processes: a process
// that died holding its lock must not shut the others out.
TEST(IstrMap, LockOfASharedMapIsRecoveredAfterItsOwnerDied) {
    shm_allocator_ctx *ctx = c_shm_allocator_ctx_new("istr_lock_test", 1 << 20, 1 << 20, 4096);
    ASSERT_NE(ctx, nullptr);
    shm_allocator *handle = c_shm_allocator_new(ctx);
    ASSERT_NE(handle, nullptr);
    allocator_protocol *root = c_ap_root_shm(handle, 1);
    ASSERT_NE(root, nullptr);
    istr_map *map = c_istr_map_new(root);
    ASSERT_NE(map, nullptr);

    EXPECT_TRUE(child_process::recovers_after_owner_died(&map->lock));

    DeleteCriticalSection(&map->lock);
    c_ap_free(map->table);
    c_ap_free(map);
    c_ap_free(c_ap_root_buffer(root));
    c_shm_allocator_delete(handle);
    c_shm_allocator_ctx_delete(ctx);
}

} // namespace
