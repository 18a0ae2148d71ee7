// Helpers shared by the byte-map tests: an owned map, keys that land on a
// chosen home slot, and a listener that records what it is told.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytemap/byte_map.h"

namespace bytemap_test {

struct MapDeleter {
    void operator()(byte_map *map) const { c_byte_map_free(map); }
};
using MapPtr = std::unique_ptr<byte_map, MapDeleter>;

inline MapPtr make_map(uint64_t capacity = 0, uint64_t seed = 0, allocator_protocol *protocol = nullptr) {
    return MapPtr(c_byte_map_new(protocol, capacity, seed, 8));
}

inline int set_word(byte_map *map, const std::string &key, uint64_t value) {
    return c_byte_map_set(map, key.data(), key.size(), &value);
}

inline uint64_t stored_word(byte_map_entry *entry) { return *static_cast<uint64_t *>(byte_map_entry_value(entry)); }

// `count` distinct keys whose probe starts at slot `home` of `map`.
inline std::vector<std::string> keys_with_home(const byte_map *map, uint64_t home, size_t count) {
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < count; ++i) {
        std::string key = "key" + std::to_string(i);
        if (c_byte_map_hash(map, key.data(), key.size()) % map->capacity == home) keys.push_back(key);
    }
    return keys;
}

// The keys in insertion order, walked from `head`.
inline std::vector<std::string> keys_in_order(const byte_map *map) {
    std::vector<std::string> keys;
    for (const byte_map_entry *entry = map->head; entry != nullptr; entry = entry->next) {
        keys.emplace_back(entry->key, entry->key_len);
    }
    return keys;
}

struct Notice {
    int event;
    const char *key;
    uint64_t key_len;
    void *value;
    uint64_t value_size;
    uintptr_t zero;
};

struct Recorder {
    byte_map_listener node{};
    std::vector<Notice> notices;

    static void record(int event, const char *key, uint64_t key_len, void *value, uint64_t value_size,
                       uintptr_t zero, void *user) {
        static_cast<Recorder *>(user)->notices.push_back({event, key, key_len, value, value_size, zero});
    }
    Recorder() {
        node.fn = record;
        node.user = this;
    }
    std::vector<int> events() const {
        std::vector<int> out;
        for (const Notice &notice : notices) out.push_back(notice.event);
        return out;
    }
};

} // namespace bytemap_test
