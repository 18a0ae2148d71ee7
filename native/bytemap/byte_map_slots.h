// What the byte map's operations share: slot addressing, key measuring and
// comparing, the hash, and the protocol new buffers are requested through.
#pragma once

#include <cstring>

#include "bytemap/byte_map.h"

namespace velmora::bytemap {

inline byte_map_entry *slot_at(const byte_map *map, uint64_t index) {
    return reinterpret_cast<byte_map_entry *>(reinterpret_cast<unsigned char *>(map->entries) +
                                              index * map->entry_size);
}

// Key length 0 means a NUL-terminated key that is measured.
inline uint64_t measured_length(const char *key, uint64_t key_len) {
    return key_len != 0 ? key_len : std::strlen(key);
}

inline bool holds_key(const byte_map_entry *slot, const char *key, uint64_t key_len, uint64_t hash) {
    return slot->hash == hash && slot->key_len == key_len && std::memcmp(slot->key, key, key_len) == 0;
}

uint64_t hash_key(uint64_t seed, const char *key, uint64_t key_len);

// The slot array and key copies share the back end of the current slot
// array, or of the map record while there is none.
inline allocator_protocol *map_protocol(byte_map *map) {
    return c_ap_protocol_from_ptr(map->entries != nullptr ? static_cast<void *>(map->entries)
                                                          : static_cast<void *>(map));
}

} // namespace velmora::bytemap
