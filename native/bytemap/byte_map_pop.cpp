// Removing a key: the live slot becomes a tombstone (so later probes pass on
// through it), its key copy is released and it leaves the insertion order.
#include <algorithm>
#include <cstring>

#include "bytemap/byte_map_slots.h"

using namespace velmora::bytemap;

extern "C" int c_byte_map_pop(byte_map *map, const char *key, uint64_t key_len, void *out) {
    if (map == nullptr || key == nullptr) return BYTE_MAP_ERR_MAP;
    key_len = measured_length(key, key_len);
    if (key_len == 0) return BYTE_MAP_ERR_KEY;
    if (map->capacity == 0) return BYTE_MAP_ERR_MISSING;

    byte_map_entry *slot = c_byte_map_find(map, key, key_len);
    if (slot == nullptr) return BYTE_MAP_ERR_MISSING;

    if (out != nullptr) {
        // Never more than a slot holds, whatever the stored size says.
        std::memcpy(out, byte_map_entry_value(slot), std::min(slot->value_size, map->value_size));
    }
    if (slot->prev != nullptr) {
        slot->prev->next = slot->next;
    } else {
        map->head = slot->next;
    }
    if (slot->next != nullptr) {
        slot->next->prev = slot->prev;
    } else {
        map->tail = slot->prev;
    }
    c_ap_free(slot->key);
    std::memset(static_cast<void *>(slot), 0, map->entry_size);
    slot->deleted = 1;
    map->size -= 1;
    c_byte_map_notify(BYTE_MAP_EVENT_POPPED, map, key, key_len, nullptr, 0);
    return BYTE_MAP_OK;
}
