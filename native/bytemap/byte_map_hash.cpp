// The key hash: XXH3 64-bit, seeded with the map's seed unless it is 0. Every
// copy of the map code must hash exactly so, or lookups miss entries that
// another copy filed.
#include <xxhash.h>

#include "bytemap/byte_map_slots.h"

namespace velmora::bytemap {

uint64_t hash_key(uint64_t seed, const char *key, uint64_t key_len) {
    return seed != 0 ? XXH3_64bits_withSeed(key, key_len, seed) : XXH3_64bits(key, key_len);
}

} // namespace velmora::bytemap

extern "C" uint64_t c_byte_map_hash(const byte_map *map, const char *key, uint64_t key_len) {
    uint64_t seed = map != nullptr ? map->seed : 0;
    return velmora::bytemap::hash_key(seed, key, velmora::bytemap::measured_length(key, key_len));
}
