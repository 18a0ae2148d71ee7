// Making a map, looking keys up without changing anything, and tearing a map
// down: the map owner's side, which the shared change operations leave out.
#include <cerrno>

#include "bytemap/byte_map_slots.h"

using namespace velmora::bytemap;

extern "C" {

byte_map *c_byte_map_new(allocator_protocol *protocol, uint64_t capacity, uint64_t seed, uint64_t value_size) {
    // Slots keep their value bytes 8-aligned: entry fields, then the value
    // rounded up to whole words.
    if (value_size < BYTE_MAP_WORD_VALUE || value_size > UINT64_MAX - sizeof(byte_map_entry) - 7 ||
        capacity > BYTE_MAP_MAX_CAPACITY) {
        errno = EINVAL;
        return nullptr;
    }
    auto *map = static_cast<byte_map *>(c_ap_request(sizeof(byte_map), protocol));
    if (map == nullptr) return nullptr;
    map->seed = seed;
    map->value_size = value_size;
    map->entry_size = sizeof(byte_map_entry) + ((value_size + 7) & ~uint64_t{7});
    if (capacity != 0 && c_byte_map_rehash(map, capacity) != BYTE_MAP_OK) {
        c_ap_free(map);
        errno = ENOMEM;
        return nullptr;
    }
    return map;
}

void c_byte_map_free(byte_map *map) {
    if (map == nullptr) return;
    for (byte_map_entry *entry = map->head; entry != nullptr; entry = entry->next) c_ap_free(entry->key);
    c_ap_free(map->entries);
    c_ap_free(map);
}

byte_map_entry *c_byte_map_find(const byte_map *map, const char *key, uint64_t key_len) {
    if (map == nullptr || key == nullptr || map->capacity == 0) return nullptr;
    key_len = measured_length(key, key_len);
    if (key_len == 0) return nullptr;
    uint64_t hash = hash_key(map->seed, key, key_len);
    uint64_t index = hash % map->capacity;
    for (uint64_t step = 0; step < map->capacity; ++step) {
        byte_map_entry *slot = slot_at(map, index);
        if (slot->used) {
            if (holds_key(slot, key, key_len, hash)) return slot;
        } else if (!slot->deleted) {
            return nullptr; // an empty slot ends the probe
        }
        index = index + 1 == map->capacity ? 0 : index + 1;
    }
    return nullptr;
}

} // extern "C"
