// Change listeners: which events, with which arguments, in which order.
#include <gtest/gtest.h>

#include "byte_map_test_support.h"

using namespace bytemap_test;

namespace {

TEST(ByteMapListeners, EachChangeNotifiesItsEventWithTheDocumentedArguments) {
    MapPtr map = make_map();
    Recorder recorder;
    c_byte_map_add_listener(map.get(), &recorder.node);

    std::string key = "on_order";
    // The map has no slots yet, so this first set produces a REHASHED notice before the INSERTED
    // one.
    ASSERT_EQ(set_word(map.get(), key, 1), BYTE_MAP_OK); // grows to 16 first, then inserts
    ASSERT_EQ(set_word(map.get(), key, 2), BYTE_MAP_OK);
    ASSERT_EQ(c_byte_map_rehash(map.get(), 32), BYTE_MAP_OK);
    ASSERT_EQ(c_byte_map_pop(map.get(), key.data(), key.size(), nullptr), BYTE_MAP_OK);

    ASSERT_EQ(recorder.events(), (std::vector<int>{BYTE_MAP_EVENT_REHASHED, BYTE_MAP_EVENT_INSERTED,
                                                   BYTE_MAP_EVENT_REPLACED, BYTE_MAP_EVENT_REHASHED,
                                                   BYTE_MAP_EVENT_POPPED}));
    const auto &n = recorder.notices;
    // The growth notice carries no key and no value.
    EXPECT_EQ(n[0].key, nullptr);
    EXPECT_EQ(n[0].value, nullptr);
    // Insert and replace name the stored key copy, not the caller's key.
    EXPECT_NE(n[1].key, key.data());
    EXPECT_EQ(n[1].key, n[2].key);
    EXPECT_EQ(n[1].key_len, key.size());
    // The replace notice reports the stored value's size, 8 bytes.
    EXPECT_EQ(n[2].value_size, 8u);
    // The explicit rehash notice, like the growth notice, carries a zero key length.
    EXPECT_EQ(n[3].key_len, 0u);
    // Pop names the caller's key (the copy is gone) with no value.
    EXPECT_EQ(n[4].key, key.data());
    EXPECT_EQ(n[4].key_len, key.size());
    EXPECT_EQ(n[4].value, nullptr);
    EXPECT_EQ(n[4].value_size, 0u);
    // The uintptr_t argument is zero in every notice these steps produce.
    for (const Notice &notice : n) EXPECT_EQ(notice.zero, 0u);
}

// The listener is added after the first set, so it sees only the replace; the value it is given is
// the entry's stored value, which already holds 9.
TEST(ByteMapListeners, ReplaceNoticePointsAtTheStoredValue) {
    MapPtr map = make_map(16);
    ASSERT_EQ(set_word(map.get(), "k", 1), BYTE_MAP_OK);
    Recorder recorder;
    c_byte_map_add_listener(map.get(), &recorder.node);
    ASSERT_EQ(set_word(map.get(), "k", 9), BYTE_MAP_OK);
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_EQ(recorder.notices[0].value, byte_map_entry_value(c_byte_map_find(map.get(), "k", 1)));
    EXPECT_EQ(*static_cast<uint64_t *>(recorder.notices[0].value), 9u);
}

// A listener that removes itself from the map during its first notice.
struct Unlinker {
    byte_map_listener node{};
    byte_map *map = nullptr;
    int calls = 0;
    // Arguments are event, key, key length, value, value size, a uintptr_t, and the user pointer.
    static void fn(int, const char *, uint64_t, void *, uint64_t, uintptr_t, void *user) {
        auto *self = static_cast<Unlinker *>(user);
        ++self->calls;
        c_byte_map_remove_listener(self->map, &self->node);
    }
};

// The first listener unlinks itself while being notified, yet the second still gets that same
// insert and the next one.
TEST(ByteMapListeners, ListenersRunInOrderAndMayUnlinkThemselves) {
    MapPtr map = make_map(16);
    Unlinker first;
    first.node.fn = Unlinker::fn;
    first.node.user = &first;
    first.map = map.get();
    Recorder second;
    c_byte_map_add_listener(map.get(), &first.node);
    c_byte_map_add_listener(map.get(), &second.node);

    ASSERT_EQ(set_word(map.get(), "a", 1), BYTE_MAP_OK);
    ASSERT_EQ(set_word(map.get(), "b", 1), BYTE_MAP_OK);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.events(), (std::vector<int>{BYTE_MAP_EVENT_INSERTED, BYTE_MAP_EVENT_INSERTED}));
    // Once the first listener is unlinked, the second listener becomes the head of the list.
    EXPECT_EQ(map->listeners, &second.node);
    // Removing a listener that is no longer linked reports it as missing.
    EXPECT_EQ(c_byte_map_remove_listener(map.get(), &first.node), BYTE_MAP_ERR_MISSING);
}

} // namespace
