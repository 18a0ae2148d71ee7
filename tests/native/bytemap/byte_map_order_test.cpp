// Replacing values and the insertion-order list through sets and pops.
#include <gtest/gtest.h>

#include "byte_map_test_support.h"

using namespace bytemap_test;

namespace {

// Setting a key that is already present must reuse its slot and keep the same key pointer. The
// 8-byte value is overwritten, and size and occupied both stay at 1, so no second slot and no
// tombstone are created.
TEST(ByteMapOrder, SettingAnExistingKeyReplacesTheValueInPlace) {
    MapPtr map = make_map();
    ASSERT_EQ(set_word(map.get(), "eod", 1), BYTE_MAP_OK);
    byte_map_entry *entry = c_byte_map_find(map.get(), "eod", 3);
    const char *copy = entry->key;
    ASSERT_EQ(set_word(map.get(), "eod", 2), BYTE_MAP_OK);
    EXPECT_EQ(c_byte_map_find(map.get(), "eod", 3), entry);
    EXPECT_EQ(entry->key, copy);
    EXPECT_EQ(stored_word(entry), 2u);
    EXPECT_EQ(entry->value_size, 8u);
    EXPECT_EQ(map->size, 1u);
    EXPECT_EQ(map->occupied, 1u);
}

// name labels the case. popped lists keys removed in that order from a map filled with a, b, c, d.
// left is the insertion order the list must hold afterwards.
struct PopCase {
    const char *name;
    std::vector<std::string> popped;
    std::vector<std::string> left;
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const PopCase &c, std::ostream *os) { *os << c.name; }

class ByteMapPopOrder : public ::testing::TestWithParam<PopCase> {};

// After the pops, walking from head must give exactly left and size must match. With nothing left,
// head and tail must both be null; otherwise tail must hold the last remaining key, and neither
// end may keep a link past the list.
TEST_P(ByteMapPopOrder, PopsUnlinkFromTheOrderAndFixHeadAndTail) {
    MapPtr map = make_map();
    for (const char *key : {"a", "b", "c", "d"}) ASSERT_EQ(set_word(map.get(), key, 0), BYTE_MAP_OK);
    for (const std::string &key : GetParam().popped) {
        ASSERT_EQ(c_byte_map_pop(map.get(), key.data(), key.size(), nullptr), BYTE_MAP_OK) << key;
    }
    EXPECT_EQ(keys_in_order(map.get()), GetParam().left);
    EXPECT_EQ(map->size, GetParam().left.size());
    if (GetParam().left.empty()) {
        EXPECT_EQ(map->head, nullptr);
        EXPECT_EQ(map->tail, nullptr);
    } else {
        EXPECT_EQ(std::string(map->tail->key), GetParam().left.back());
        EXPECT_EQ(map->tail->next, nullptr);
        EXPECT_EQ(map->head->prev, nullptr);
    }
    // A new key (a popped one included) goes to the end of the order.
    const std::string again = GetParam().popped.front();
    ASSERT_EQ(set_word(map.get(), again, 0), BYTE_MAP_OK);
    EXPECT_EQ(std::string(map->tail->key), again);
}

// The cases cover each unlink path: the head, two adjacent middle nodes, the tail, and all four in
// a mixed order so that head and tail both move. The lambda turns each case's name into the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteMapPopOrder,
    ::testing::Values(PopCase{"Head", {"a"}, {"b", "c", "d"}}, PopCase{"Middle", {"b", "c"}, {"a", "d"}},
                      PopCase{"Tail", {"d"}, {"a", "b", "c"}}, PopCase{"All", {"b", "d", "a", "c"}, {}}),
    [](const auto &test_info) { return std::string(test_info.param.name); });

// The first pop copies the stored 5 into out. The second pop of the same key must report
// BYTE_MAP_ERR_MISSING.
TEST(ByteMapOrder, PoppingTwiceReportsTheKeyMissing) {
    MapPtr map = make_map();
    ASSERT_EQ(set_word(map.get(), "a", 5), BYTE_MAP_OK);
    uint64_t out = 0;
    ASSERT_EQ(c_byte_map_pop(map.get(), "a", 0, &out), BYTE_MAP_OK);
    EXPECT_EQ(out, 5u);
    // out is reset so that a write by the failing pop would show as a non-zero value.
    out = 0;
    EXPECT_EQ(c_byte_map_pop(map.get(), "a", 0, &out), BYTE_MAP_ERR_MISSING);
    EXPECT_EQ(out, 0u);
}

} // namespace
