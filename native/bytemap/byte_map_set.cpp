// Storing a value: replace in place when the key is there, otherwise fill the
// first tombstone met or the empty slot that ends the probe, growing the slot
// array first when that slot would push the load (tombstones included) past
// one half.
#include <cstring>

#include "bytemap/byte_map_slots.h"

using namespace velmora::bytemap;

namespace {

// What one probe for a key found.
struct Probe {
    byte_map_entry *match = nullptr;     // live slot holding the key
    byte_map_entry *tombstone = nullptr; // first tombstone passed
    byte_map_entry *empty = nullptr;     // empty slot that ended the probe
};

Probe probe(const byte_map *map, const char *key, uint64_t key_len, uint64_t hash) {
    Probe found;
    uint64_t index = hash % map->capacity;
    for (uint64_t step = 0; step < map->capacity; ++step) {
        byte_map_entry *slot = slot_at(map, index);
        if (slot->used) {
            if (holds_key(slot, key, key_len, hash)) {
                found.match = slot;
                return found;
            }
        } else if (slot->deleted) {
            if (found.tombstone == nullptr) found.tombstone = slot;
        } else {
            found.empty = slot;
            return found;
        }
        index = index + 1 == map->capacity ? 0 : index + 1;
    }
    return found;
}

// Twice the capacity, but never past the largest one.
uint64_t grown_capacity(uint64_t capacity) {
    return capacity > BYTE_MAP_HALF_MAX_CAPACITY ? BYTE_MAP_MAX_CAPACITY : capacity * 2;
}

int insert(byte_map *map, byte_map_entry *slot, bool takes_empty_slot, const char *key, uint64_t key_len,
           uint64_t hash, const void *value) {
    // Zeroed, so the copy is NUL-terminated.
    auto *copy = static_cast<char *>(c_ap_request(key_len + 1, map_protocol(map)));
    if (copy == nullptr) return BYTE_MAP_ERR_NO_MEMORY;
    std::memcpy(copy, key, key_len);

    slot->hash = hash;
    slot->key_len = key_len;
    slot->key = copy;
    std::memcpy(byte_map_entry_value(slot), value, BYTE_MAP_WORD_VALUE);
    slot->value_size = BYTE_MAP_WORD_VALUE;
    slot->used = 1;
    slot->deleted = 0;
    slot->prev = map->tail;
    slot->next = nullptr;
    if (map->tail != nullptr) {
        map->tail->next = slot;
    } else {
        map->head = slot;
    }
    map->tail = slot;
    map->size += 1;
    if (takes_empty_slot) map->occupied += 1;
    c_byte_map_notify(BYTE_MAP_EVENT_INSERTED, map, copy, key_len, byte_map_entry_value(slot), BYTE_MAP_WORD_VALUE);
    return BYTE_MAP_OK;
}

} // namespace

extern "C" int c_byte_map_set(byte_map *map, const char *key, uint64_t key_len, const void *value) {
    if (map == nullptr) return BYTE_MAP_ERR_MAP;
    if (key == nullptr) return BYTE_MAP_ERR_KEY;
    if (value == nullptr || map->value_size < BYTE_MAP_WORD_VALUE) return BYTE_MAP_ERR_VALUE;
    key_len = measured_length(key, key_len);
    if (key_len == 0) return BYTE_MAP_ERR_KEY;
    if (map->capacity == 0) {
        int rc = c_byte_map_rehash(map, BYTE_MAP_INITIAL_CAPACITY);
        if (rc != BYTE_MAP_OK) return rc;
    }

    uint64_t hash = hash_key(map->seed, key, key_len);
    for (;;) {
        Probe found = probe(map, key, key_len, hash);
        if (found.match != nullptr) {
            void *stored = byte_map_entry_value(found.match);
            std::memcpy(stored, value, BYTE_MAP_WORD_VALUE);
            found.match->value_size = BYTE_MAP_WORD_VALUE;
            c_byte_map_notify(BYTE_MAP_EVENT_REPLACED, map, found.match->key, key_len, stored, BYTE_MAP_WORD_VALUE);
            return BYTE_MAP_OK;
        }
        if (found.tombstone != nullptr) {
            return insert(map, found.tombstone, false, key, key_len, hash, value);
        }
        if (found.empty != nullptr && map->occupied * 2 < map->capacity) {
            return insert(map, found.empty, true, key, key_len, hash, value);
        }
        uint64_t grown = grown_capacity(map->capacity);
        if (grown == map->capacity) {
            // At the largest capacity: use the empty slot anyway, if any.
            if (found.empty == nullptr) return BYTE_MAP_ERR_FULL;
            return insert(map, found.empty, true, key, key_len, hash, value);
        }
        int rc = c_byte_map_rehash(map, grown);
        if (rc != BYTE_MAP_OK) return rc;
    }
}
