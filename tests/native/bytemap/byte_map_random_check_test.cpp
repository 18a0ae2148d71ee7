// Random sets, pops and rehashes against a reference (an ordered list of
// keys and their values): after every step the map's counts, order and
// lookups agree with it, and its slot census matches `size` and `occupied`.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "byte_map_test_support.h"

using namespace bytemap_test;

namespace {

using Reference = std::vector<std::pair<std::string, uint64_t>>;

// The reference appends new keys, updates existing ones in place and erases popped ones, so its
// order is the expected insertion order. Slots are stepped through by entry_size bytes, not
// sizeof(byte_map_entry). Every slot is counted so that used equals size and used plus tombstones
// equals occupied; no slot may be used and deleted at once.
void expect_agrees(const byte_map *map, const Reference &reference) {
    ASSERT_EQ(map->size, reference.size());
    std::vector<std::string> order;
    for (const auto &[key, value] : reference) {
        order.push_back(key);
        byte_map_entry *entry = c_byte_map_find(map, key.data(), key.size());
        ASSERT_NE(entry, nullptr) << key;
        ASSERT_EQ(stored_word(entry), value) << key;
    }
    ASSERT_EQ(keys_in_order(map), order);
    uint64_t used = 0, tombstones = 0;
    for (uint64_t i = 0; i < map->capacity; ++i) {
        auto *slot = reinterpret_cast<const byte_map_entry *>(reinterpret_cast<const unsigned char *>(map->entries) +
                                                              i * map->entry_size);
        used += slot->used;
        tombstones += slot->deleted;
        ASSERT_FALSE(slot->used && slot->deleted);
    }
    ASSERT_EQ(used, map->size);
    ASSERT_EQ(used + tombstones, map->occupied);
}

TEST(ByteMapRandomCheck, AgreesWithAReferenceThroughRandomChanges) {
    // A fixed seed makes any failing run replay step for step; the map is then built with two
    // different hash seeds.
    std::mt19937_64 rng(20240611);
    for (uint64_t seed : {uint64_t{0}, uint64_t{99}}) {
        MapPtr map = make_map(0, seed);
        Reference reference;
        for (int step = 0; step < 4000; ++step) {
            // Only 96 distinct keys, so sets often hit existing keys and pops often find
            // something.
            std::string key = "t." + std::to_string(rng() % 96);
            auto found = std::find_if(reference.begin(), reference.end(), [&](auto &e) { return e.first == key; });
            // rng() % 8 picks pops for 0 to 2 (3 in 8), a rehash for 3 (1 in 8) and a set for 4 to
            // 7 (4 in 8).
            switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                int rc = c_byte_map_pop(map.get(), key.data(), key.size(), nullptr);
                ASSERT_EQ(rc, found == reference.end() ? BYTE_MAP_ERR_MISSING : BYTE_MAP_OK);
                if (found != reference.end()) reference.erase(found);
                break;
            }
            case 3:
                if (map->size > 0) {
                    // The requested capacity is 1, 2 or 3 times the live count, so some rehashes
                    // ask for no spare room at all. An empty map is skipped so the request is
                    // never 0.
                    ASSERT_EQ(c_byte_map_rehash(map.get(), map->size * (1 + rng() % 3)), BYTE_MAP_OK);
                }
                break;
            default: {
                uint64_t value = rng();
                ASSERT_EQ(set_word(map.get(), key, value), BYTE_MAP_OK);
                if (found != reference.end()) {
                    found->second = value;
                } else {
                    reference.emplace_back(key, value);
                }
            }
            }
            expect_agrees(map.get(), reference);
            // A fatal assertion inside expect_agrees only returns from that helper, so the loop
            // checks and stops here.
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
