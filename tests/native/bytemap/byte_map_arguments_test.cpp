// Result codes for bad arguments, key measuring, and the hash each map files
// its keys with.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "byte_map_test_support.h"

using namespace bytemap_test;

namespace {

// Each bad argument gets its own result code, and the map is left empty with its 16 slots.
TEST(ByteMapArguments, BadArgumentsGiveTheirCodesAndChangeNothing) {
    MapPtr map = make_map(16);
    uint64_t value = 1;
    EXPECT_EQ(c_byte_map_set(nullptr, "k", 1, &value), BYTE_MAP_ERR_MAP);
    EXPECT_EQ(c_byte_map_set(map.get(), nullptr, 1, &value), BYTE_MAP_ERR_KEY);
    EXPECT_EQ(c_byte_map_set(map.get(), "", 0, &value), BYTE_MAP_ERR_KEY);
    EXPECT_EQ(c_byte_map_set(map.get(), "k", 1, nullptr), BYTE_MAP_ERR_VALUE);

    EXPECT_EQ(c_byte_map_pop(nullptr, "k", 1, nullptr), BYTE_MAP_ERR_MAP);
    // A null key passed to pop reports BYTE_MAP_ERR_MAP, while the same null key passed to set
    // reports BYTE_MAP_ERR_KEY.
    EXPECT_EQ(c_byte_map_pop(map.get(), nullptr, 1, nullptr), BYTE_MAP_ERR_MAP);
    EXPECT_EQ(c_byte_map_pop(map.get(), "", 0, nullptr), BYTE_MAP_ERR_KEY);
    // A valid key that is not present is reported as missing, not as an argument error.
    EXPECT_EQ(c_byte_map_pop(map.get(), "k", 1, nullptr), BYTE_MAP_ERR_MISSING);

    EXPECT_EQ(c_byte_map_rehash(nullptr, 16), BYTE_MAP_ERR_MAP);
    // A rehash target of zero, or one past BYTE_MAP_MAX_CAPACITY, is refused.
    EXPECT_EQ(c_byte_map_rehash(map.get(), 0), BYTE_MAP_ERR_MAP);
    EXPECT_EQ(c_byte_map_rehash(map.get(), BYTE_MAP_MAX_CAPACITY + 1), BYTE_MAP_ERR_MAP);

    EXPECT_EQ(map->size, 0u);
    EXPECT_EQ(map->occupied, 0u);
    EXPECT_EQ(map->capacity, 16u);
}

TEST(ByteMapArguments, AValueSizeBelowAWordIsRefused) {
    MapPtr map = make_map(16);
    map->value_size = 4; // a map made elsewhere with too small values
    uint64_t value = 1;
    EXPECT_EQ(c_byte_map_set(map.get(), "k", 1, &value), BYTE_MAP_ERR_VALUE);
    EXPECT_EQ(map->size, 0u);
    // Making a map is refused with a value size of 7, below one word, or with a capacity past the
    // maximum.
    EXPECT_EQ(c_byte_map_new(nullptr, 0, 0, 7), nullptr);
    EXPECT_EQ(c_byte_map_new(nullptr, BYTE_MAP_MAX_CAPACITY + 1, 0, 8), nullptr);
}

TEST(ByteMapArguments, ARehashBelowTheLiveCountIsRefused) {
    MapPtr map = make_map(16);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(set_word(map.get(), "k" + std::to_string(i), i), BYTE_MAP_OK);
    // Three live keys do not fit in 2 slots, but 3 slots is allowed, and the insertion order
    // survives the move.
    EXPECT_EQ(c_byte_map_rehash(map.get(), 2), BYTE_MAP_ERR_MAP);
    EXPECT_EQ(map->capacity, 16u);
    EXPECT_EQ(c_byte_map_rehash(map.get(), 3), BYTE_MAP_OK);
    EXPECT_EQ(keys_in_order(map.get()), (std::vector<std::string>{"k0", "k1", "k2"}));
}

TEST(ByteMapArguments, KeyLengthZeroMeansMeasuredUpToTheNul) {
    MapPtr map = make_map();
    uint64_t value = 42;
    // With length 0 the key is measured up to its NUL, giving 3; the stored copy keeps a NUL after
    // its 3 bytes.
    ASSERT_EQ(c_byte_map_set(map.get(), "abc", 0, &value), BYTE_MAP_OK);
    byte_map_entry *entry = c_byte_map_find(map.get(), "abc", 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key_len, 3u);
    EXPECT_EQ(entry->key[3], '\0');
    EXPECT_EQ(c_byte_map_find(map.get(), "abc", 0), entry);
    // A given length counts bytes, NULs included: a different key.
    EXPECT_EQ(c_byte_map_find(map.get(), "abc\0x", 5), nullptr);
    // A prefix of the key is a different key.
    EXPECT_EQ(c_byte_map_find(map.get(), "ab", 2), nullptr);
}

TEST(ByteMapArguments, KeysWithEmbeddedNulsAreDistinctAndCopiedWhole) {
    MapPtr map = make_map();
    uint64_t one = 1, two = 2;
    ASSERT_EQ(c_byte_map_set(map.get(), "a\0b", 3, &one), BYTE_MAP_OK);
    ASSERT_EQ(c_byte_map_set(map.get(), "a", 1, &two), BYTE_MAP_OK);
    byte_map_entry *entry = c_byte_map_find(map.get(), "a\0b", 3);
    ASSERT_NE(entry, nullptr);
    // Four bytes are compared: the three key bytes with the NUL inside them, then the terminator
    // the copy adds.
    EXPECT_EQ(std::memcmp(entry->key, "a\0b", 4), 0);
    EXPECT_EQ(stored_word(entry), 1u);
    EXPECT_EQ(stored_word(c_byte_map_find(map.get(), "a", 1)), 2u);
}

struct SeedCase {
    const char *name;
    uint64_t seed;
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const SeedCase &c, std::ostream *os) { *os << c.name; }

class ByteMapSeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(ByteMapSeed, EntriesCarryTheHashOfTheMapsOwnSeed) {
    const uint64_t seed = GetParam().seed;
    // The map starts with no slots and the given seed; the first set grows it.
    MapPtr map = make_map(0, seed);
    const std::string key = "realtime.600000.SH.TickData";
    ASSERT_EQ(set_word(map.get(), key, 7), BYTE_MAP_OK);
    // The expected hash is computed as the map is expected to compute it: unseeded XXH3 for seed
    // 0, the seeded form for any other seed.
    uint64_t expected = seed == 0 ? XXH3_64bits(key.data(), key.size())
                                  : XXH3_64bits_withSeed(key.data(), key.size(), seed);
    byte_map_entry *entry = c_byte_map_find(map.get(), key.data(), key.size());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->hash, expected);
    EXPECT_EQ(c_byte_map_hash(map.get(), key.data(), key.size()), expected);
    // The entry sits in its home slot: (hash % capacity) slots of entry_size bytes past the start
    // of the slot array, since a lone key in a new map meets no collision.
    EXPECT_EQ(entry, reinterpret_cast<byte_map_entry *>(reinterpret_cast<unsigned char *>(map->entries) +
                                                        (expected % map->capacity) * map->entry_size));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ByteMapSeed,
                         ::testing::Values(SeedCase{"Zero", 0}, SeedCase{"Seven", 7},
                                           SeedCase{"AllBitsSet", ~uint64_t{0}}),
                         [](const auto &test_info) { return std::string(test_info.param.name); });

TEST(ByteMapArguments, NewMapsHoldWordValuesInSixtyFourByteSlots) {
    MapPtr map = make_map(8);
    ASSERT_NE(map, nullptr);
    // Eight-byte values give 64-byte slots, so 8 slots end 8 × 64 = 512 bytes past the first slot.
    EXPECT_EQ(map->entry_size, 64u);
    EXPECT_EQ(map->value_size, 8u);
    EXPECT_EQ(map->end, reinterpret_cast<unsigned char *>(map->entries) + 8 * 64);
    MapPtr wide(c_byte_map_new(nullptr, 0, 0, 12));
    // A 12-byte value is rounded up to 16 bytes, 8 more than the 8-byte case, so the slot grows
    // from 64 to 72 bytes.
    EXPECT_EQ(wide->entry_size, 72u); // value bytes rounded up to whole words
}

} // namespace
