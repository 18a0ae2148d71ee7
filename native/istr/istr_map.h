// The C record of one interned-string map. The map and its slot table are
// allocator-protocol buffers from one protocol (heap free list or shared
// memory); the lock and the slots are used by the string-pool code only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "alloc/allocator_protocol.h"
#include "platform/critical_section.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISTR_MAP_CAPACITY 4096
#define ISTR_SLOT_SIZE 32

typedef struct istr_map {
    CRITICAL_SECTION lock; // initialised when the map is made; shared between
                           // processes when the map lies in shared pages
    void *table;           // ISTR_MAP_CAPACITY slots of ISTR_SLOT_SIZE bytes
    uint64_t capacity;     // ISTR_MAP_CAPACITY
    uint64_t pool_words[2]; // left 0 here; the string-pool code's
} istr_map;

#ifdef __cplusplus
static_assert(sizeof(istr_map) == 72, "istr_map is a 72-byte record");
#endif

// A new map with a zeroed table, both requested through `protocol`; null when
// either request fails (the map buffer is then released again).
istr_map *c_istr_map_new(allocator_protocol *protocol);

#ifdef __cplusplus
}
#endif
