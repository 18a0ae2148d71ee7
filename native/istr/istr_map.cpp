#include "istr/istr_map.h"

extern "C" istr_map *c_istr_map_new(allocator_protocol *protocol) {
    auto *map = static_cast<istr_map *>(c_ap_request(sizeof(istr_map), protocol));
    if (map == nullptr) return nullptr;
    void *table = c_ap_request(static_cast<size_t>(ISTR_MAP_CAPACITY) * ISTR_SLOT_SIZE, protocol);
    if (table == nullptr) {
        c_ap_free(map);
        return nullptr;
    }
    // A map in shared pages is locked by every process that maps them.
    if (c_ap_protocol_from_ptr(map)->with_shm) {
        InitializeSharedCriticalSection(&map->lock);
    } else {
        InitializeCriticalSection(&map->lock);
    }
    map->table = table;
    map->capacity = ISTR_MAP_CAPACITY;
    return map;
}
