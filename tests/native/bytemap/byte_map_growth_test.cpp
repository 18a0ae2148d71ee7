// When the slot array grows, and how tombstones are passed, reused and
// dropped.
#include <gtest/gtest.h>

#include "alloc/makers/allocator_makers.h"
#include "byte_map_test_support.h"

using namespace bytemap_test;

namespace {

TEST(ByteMapGrowth, AMapWithoutSlotsGrowsToSixteenOnItsFirstSet) {
    MapPtr map = make_map();
    ASSERT_EQ(map->capacity, 0u);
    // With no slots, pop and find report an absent key instead of probing.
    EXPECT_EQ(c_byte_map_pop(map.get(), "k", 1, nullptr), BYTE_MAP_ERR_MISSING);
    EXPECT_EQ(c_byte_map_find(map.get(), "k", 1), nullptr);
    ASSERT_EQ(set_word(map.get(), "k", 1), BYTE_MAP_OK);
    EXPECT_EQ(map->capacity, 16u);
    EXPECT_EQ(map->size, 1u);
    EXPECT_EQ(map->occupied, 1u);
}

// At capacity 4 with 2 occupied, a third key would make 3 occupied, more than half of 4, so the
// map doubles to 8 before inserting.
TEST(ByteMapGrowth, AnInsertThatWouldPassHalfLoadGrowsFirst) {
    MapPtr map = make_map(4);
    ASSERT_EQ(set_word(map.get(), "a", 1), BYTE_MAP_OK);
    ASSERT_EQ(set_word(map.get(), "b", 2), BYTE_MAP_OK);
    ASSERT_EQ(map->capacity, 4u);
    ASSERT_EQ(map->occupied, 2u);
    ASSERT_EQ(set_word(map.get(), "c", 3), BYTE_MAP_OK);
    EXPECT_EQ(map->capacity, 8u);
    EXPECT_EQ(map->size, 3u);
    EXPECT_EQ(map->occupied, 3u);
    // Length 0 makes find measure each key up to its NUL; all three keys survive the move into the
    // larger array.
    for (auto [key, value] : {std::pair{"a", 1u}, {"b", 2u}, {"c", 3u}}) {
        byte_map_entry *entry = c_byte_map_find(map.get(), key, 0);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(stored_word(entry), value);
    }
}

TEST(ByteMapGrowth, PopLeavesATombstoneThatTheNextPassingInsertReuses) {
    MapPtr map = make_map(16);
    std::vector<std::string> keys = keys_with_home(map.get(), 5, 3);
    ASSERT_EQ(set_word(map.get(), keys[0], 10), BYTE_MAP_OK);
    // keys[1] collides with keys[0] and probes past it into the next slot.
    ASSERT_EQ(set_word(map.get(), keys[1], 11), BYTE_MAP_OK); // probes on to slot 6
    byte_map_entry *home = c_byte_map_find(map.get(), keys[0].data(), keys[0].size());

    uint64_t out = 0;
    ASSERT_EQ(c_byte_map_pop(map.get(), keys[0].data(), keys[0].size(), &out), BYTE_MAP_OK);
    EXPECT_EQ(out, 10u);
    // Pop turns the slot into a tombstone; size drops to 1 but occupied stays 2, because probes
    // must still pass the slot.
    EXPECT_EQ(home->deleted, 1);
    EXPECT_EQ(home->used, 0);
    EXPECT_EQ(home->key, nullptr);
    EXPECT_EQ(map->size, 1u);
    EXPECT_EQ(map->occupied, 2u);
    // The key behind the tombstone is still found through it.
    ASSERT_NE(c_byte_map_find(map.get(), keys[1].data(), keys[1].size()), nullptr);

    // keys[2] probes from the same home, meets the tombstone first and reuses it, so occupied
    // stays 2 while size is back to 2.
    ASSERT_EQ(set_word(map.get(), keys[2], 12), BYTE_MAP_OK);
    EXPECT_EQ(c_byte_map_find(map.get(), keys[2].data(), keys[2].size()), home);
    EXPECT_EQ(home->deleted, 0);
    EXPECT_EQ(map->size, 2u);
    EXPECT_EQ(map->occupied, 2u);
}

TEST(ByteMapGrowth, AFullCircleOfTombstonesIsReusedWithoutGrowing) {
    MapPtr map = make_map(1);
    ASSERT_EQ(set_word(map.get(), "a", 1), BYTE_MAP_OK);
    ASSERT_EQ(c_byte_map_pop(map.get(), "a", 1, nullptr), BYTE_MAP_OK);
    // With one slot, the tombstone left by a is reused for b, so the map keeps capacity 1.
    ASSERT_EQ(set_word(map.get(), "b", 2), BYTE_MAP_OK);
    EXPECT_EQ(map->capacity, 1u);
    EXPECT_EQ(map->occupied, 1u);
    // A second key finds neither an empty slot nor a tombstone: the map
    // doubles, and doubles again since one more slot would pass half load.
    ASSERT_EQ(set_word(map.get(), "c", 3), BYTE_MAP_OK);
    // Capacity goes 1 → 2 → 4: at 2 slots, a second occupied slot would not stay within half load.
    EXPECT_EQ(map->capacity, 4u);
    // a is gone, and b and c stay in insertion order.
    EXPECT_EQ(keys_in_order(map.get()), (std::vector<std::string>{"b", "c"}));
}

TEST(ByteMapGrowth, RehashDropsTombstonesAndKeepsOrderAndKeyCopies) {
    MapPtr map = make_map(16);
    for (const char *key : {"a", "b", "c", "d"}) ASSERT_EQ(set_word(map.get(), key, key[0]), BYTE_MAP_OK);
    ASSERT_EQ(c_byte_map_pop(map.get(), "b", 0, nullptr), BYTE_MAP_OK);
    // The address of d's key copy is kept to show that a rehash moves slots but not key copies.
    const char *copy_of_d = c_byte_map_find(map.get(), "d", 1)->key;

    // Rehashing into 64 slots drops b's tombstone, so occupied falls to size, 3.
    ASSERT_EQ(c_byte_map_rehash(map.get(), 64), BYTE_MAP_OK);
    EXPECT_EQ(map->capacity, 64u);
    EXPECT_EQ(map->occupied, map->size);
    EXPECT_EQ(map->size, 3u);
    EXPECT_EQ(map->end, reinterpret_cast<unsigned char *>(map->entries) + 64 * map->entry_size);
    EXPECT_EQ(keys_in_order(map.get()), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(c_byte_map_find(map.get(), "d", 1)->key, copy_of_d);
    // With three entries left, head is two steps back from tail, and nothing comes before head.
    EXPECT_EQ(map->tail->prev->prev, map->head);
    EXPECT_EQ(map->head->prev, nullptr);
}

TEST(ByteMapGrowth, AnArrayThatCannotBeAllocatedLeavesTheMapUnchanged) {
    MapPtr map = make_map(16);
    ASSERT_EQ(set_word(map.get(), "a", 1), BYTE_MAP_OK);
    byte_map_entry *entries = map->entries;
    // Here an array of the maximum capacity cannot be allocated: the call fails and leaves the old
    // array, capacity and values in place.
    EXPECT_EQ(c_byte_map_rehash(map.get(), BYTE_MAP_MAX_CAPACITY), BYTE_MAP_ERR_NO_MEMORY);
    EXPECT_EQ(map->entries, entries);
    EXPECT_EQ(map->capacity, 16u);
    EXPECT_EQ(stored_word(c_byte_map_find(map.get(), "a", 1)), 1u);
}

TEST(ByteMapGrowth, SlotsAndKeyCopiesShareTheMapsBackEnd) {
    heap_allocator *heap = c_heap_allocator_new(1 << 16, 4096, 1 << 20);
    allocator_protocol *root = c_ap_root_heap(heap, 1);
    {
        MapPtr map = make_map(0, 0, root);
        ASSERT_EQ(set_word(map.get(), "launch_order.600000.SH", 1), BYTE_MAP_OK);
        // The map itself, its slot array and a key copy are all traced back to the same heap; the
        // key copy's allocation reports with_lock 1.
        EXPECT_EQ(c_ap_protocol_from_ptr(map.get())->heap, heap);
        EXPECT_EQ(c_ap_protocol_from_ptr(map->entries)->heap, heap);
        EXPECT_EQ(c_ap_protocol_from_ptr(map->head->key)->heap, heap);
        EXPECT_EQ(c_ap_protocol_from_ptr(map->head->key)->with_lock, 1);
    }
    c_ap_free(c_ap_root_buffer(root));
    c_heap_allocator_delete(heap);
}

} // namespace
