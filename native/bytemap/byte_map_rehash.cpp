// Rebuilding the slot array: every live entry moves whole (its key copy is
// not copied) into a fresh zeroed array, in insertion order, so tombstones
// disappear and the order survives.
#include <cstring>

#include "bytemap/byte_map_slots.h"

using namespace velmora::bytemap;

extern "C" int c_byte_map_rehash(byte_map *map, uint64_t new_capacity) {
    // Fewer slots than live entries would leave an entry without a place.
    if (map == nullptr || new_capacity == 0 || new_capacity > BYTE_MAP_MAX_CAPACITY || new_capacity < map->size) {
        return BYTE_MAP_ERR_MAP;
    }
    uint64_t bytes;
    if (__builtin_mul_overflow(new_capacity, map->entry_size, &bytes)) return BYTE_MAP_ERR_NO_MEMORY;
    auto *fresh = static_cast<unsigned char *>(c_ap_request(bytes, map_protocol(map)));
    if (fresh == nullptr) return BYTE_MAP_ERR_NO_MEMORY;

    byte_map rebuilt = *map;
    rebuilt.entries = reinterpret_cast<byte_map_entry *>(fresh);
    rebuilt.capacity = new_capacity;
    rebuilt.head = nullptr;
    rebuilt.tail = nullptr;
    for (byte_map_entry *entry = map->head; entry != nullptr; entry = entry->next) {
        uint64_t index = entry->hash % new_capacity;
        byte_map_entry *slot = slot_at(&rebuilt, index);
        while (slot->used) {
            index = index + 1 == new_capacity ? 0 : index + 1;
            slot = slot_at(&rebuilt, index);
        }
        std::memcpy(static_cast<void *>(slot), entry, map->entry_size);
        slot->prev = rebuilt.tail;
        slot->next = nullptr;
        if (rebuilt.tail != nullptr) {
            rebuilt.tail->next = slot;
        } else {
            rebuilt.head = slot;
        }
        rebuilt.tail = slot;
    }

    void *old = map->entries;
    map->entries = rebuilt.entries;
    map->capacity = new_capacity;
    map->end = fresh + bytes;
    map->occupied = map->size;
    map->head = rebuilt.head;
    map->tail = rebuilt.tail;
    c_ap_free(old);
    c_byte_map_notify(BYTE_MAP_EVENT_REHASHED, map, nullptr, 0, nullptr, 0);
    return BYTE_MAP_OK;
}
