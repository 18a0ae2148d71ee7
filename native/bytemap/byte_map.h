// The byte map: a hash map from byte strings to fixed-size values, with open
// addressing (linear probing), tombstones, an insertion-order list and change
// listeners. The event engine files its hooks in two of these (values are
// object addresses), and other modules change those maps with their own copy
// of this code, so the record layouts, the hash and the probe order below are
// a shared format and never move.
//
// The map record, its slot array and every key copy are allocator-protocol
// buffers: the slot array and key copies are requested through the protocol
// of the current slot array (or of the map record while it has none), so
// they share the map's back end. The map takes no lock; its users serialise
// access.
//
//     byte_map *map = c_byte_map_new(protocol, 0, 0, 8);
//     uint64_t value = (uint64_t)object;
//     c_byte_map_set(map, "eod", 0, &value);          // key length 0: measured
//     byte_map_entry *hit = c_byte_map_find(map, "eod", 3);
//     c_byte_map_pop(map, "eod", 3, &value);
//     c_byte_map_free(map);
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "alloc/allocator_protocol.h"

#ifdef __cplusplus
extern "C" {
#define BYTE_MAP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define BYTE_MAP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Result codes.
#define BYTE_MAP_OK 0
#define BYTE_MAP_ERR_MAP (-1)      // null map, or a capacity out of range
#define BYTE_MAP_ERR_KEY (-2)      // null or empty key
#define BYTE_MAP_ERR_VALUE (-3)    // null value, or value_size below 8
#define BYTE_MAP_ERR_MISSING (-4)  // key not present
#define BYTE_MAP_ERR_FULL (-5)     // no free slot at the largest capacity
#define BYTE_MAP_ERR_NO_MEMORY (-7)

// Listener events.
#define BYTE_MAP_EVENT_REPLACED 0
#define BYTE_MAP_EVENT_INSERTED 1
#define BYTE_MAP_EVENT_POPPED 2
#define BYTE_MAP_EVENT_REHASHED 4

// Largest slot count: (2^64 - 1) / 112 rounded down. Growth doubles up to it.
#define BYTE_MAP_MAX_CAPACITY ((uint64_t)0x249249249249249u)
// Above this capacity doubling would pass the largest one.
#define BYTE_MAP_HALF_MAX_CAPACITY ((uint64_t)0x124924924924924u)
// Capacity of a map's first slot array.
#define BYTE_MAP_INITIAL_CAPACITY 16
// Bytes every stored value takes here (an object address).
#define BYTE_MAP_WORD_VALUE 8

typedef struct byte_map byte_map;
typedef struct byte_map_entry byte_map_entry;
typedef struct byte_map_listener byte_map_listener;

// One slot; `value_size` value bytes follow it directly (at offset 56).
// A slot is empty when neither `used` nor `deleted` is set.
struct byte_map_entry {
    uint64_t hash;       // hash of the key with the map's seed
    uint64_t key_len;
    char *key;           // NUL-terminated copy in its own protocol buffer
    uint64_t value_size; // bytes stored (8 here)
    uint8_t used;
    uint8_t deleted;     // tombstone
    uint8_t reserved[6];
    byte_map_entry *prev; // insertion order
    byte_map_entry *next;
};

typedef void (*byte_map_listener_fn)(int event, const char *key, uint64_t key_len, void *value,
                                     uint64_t value_size, uintptr_t zero, void *user);

// Listener nodes belong to whoever adds them.
struct byte_map_listener {
    byte_map_listener_fn fn;
    void *user;
    uintptr_t owner_word; // not read by the map
    byte_map_listener *next;
};

struct byte_map {
    byte_map_entry *entries; // `capacity` slots of `entry_size` bytes, or null
    byte_map_entry *head;    // oldest live entry
    byte_map_entry *tail;    // newest live entry
    byte_map_listener *listeners;
    uint64_t capacity;
    uint64_t size;     // live entries
    uint64_t occupied; // live entries plus tombstones
    uint64_t seed;     // 0: unseeded hash
    uint64_t value_size;
    uint64_t entry_size;
    void *end;         // one past the last slot
};

BYTE_MAP_STATIC_ASSERT(sizeof(byte_map_entry) == 56, "byte_map_entry fields take 56 bytes");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, hash) == 0, "byte_map_entry.hash");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, key_len) == 8, "byte_map_entry.key_len");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, key) == 16, "byte_map_entry.key");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, value_size) == 24, "byte_map_entry.value_size");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, used) == 32, "byte_map_entry.used");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, deleted) == 33, "byte_map_entry.deleted");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, prev) == 40, "byte_map_entry.prev");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_entry, next) == 48, "byte_map_entry.next");

BYTE_MAP_STATIC_ASSERT(sizeof(byte_map_listener) == 32, "byte_map_listener is four words");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map_listener, next) == 24, "byte_map_listener.next");

BYTE_MAP_STATIC_ASSERT(sizeof(byte_map) == 88, "byte_map is eleven words");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, entries) == 0, "byte_map.entries");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, head) == 8, "byte_map.head");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, tail) == 16, "byte_map.tail");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, listeners) == 24, "byte_map.listeners");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, capacity) == 32, "byte_map.capacity");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, size) == 40, "byte_map.size");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, occupied) == 48, "byte_map.occupied");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, seed) == 56, "byte_map.seed");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, value_size) == 64, "byte_map.value_size");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, entry_size) == 72, "byte_map.entry_size");
BYTE_MAP_STATIC_ASSERT(offsetof(byte_map, end) == 80, "byte_map.end");

// The value bytes of a slot.
static inline void *byte_map_entry_value(byte_map_entry *entry) {
    return (unsigned char *)entry + sizeof(byte_map_entry);
}

// ---- Changes (the shared operations) ----

// Stores the 8 bytes at `value` under the key (key_len 0: NUL-terminated,
// measured). Replaces an existing value in place.
int c_byte_map_set(byte_map *map, const char *key, uint64_t key_len, const void *value);
// Removes the key, copying its value to `out` when given.
int c_byte_map_pop(byte_map *map, const char *key, uint64_t key_len, void *out);
// Rebuilds the slot array with `new_capacity` slots (1..BYTE_MAP_MAX_CAPACITY),
// dropping tombstones and keeping the insertion order.
int c_byte_map_rehash(byte_map *map, uint64_t new_capacity);
// Calls each listener's fn(event, key, key_len, value, value_size, 0, user)
// in list order, reading `next` before each call.
void c_byte_map_notify(int event, byte_map *map, const char *key, uint64_t key_len, void *value,
                       uint64_t value_size);

// ---- Making, reading and tearing down (the map owner's) ----

// A new map record requested through `protocol` (null: plain calloc back
// end) with `capacity` slots (0: none until the first set), the hash seed
// and a value size of at least 8. Null with errno set on failure (EINVAL for
// a value size below 8 or a capacity above the largest).
byte_map *c_byte_map_new(allocator_protocol *protocol, uint64_t capacity, uint64_t seed, uint64_t value_size);
// Releases every key copy, the slot array and the record. Values are not
// looked at: release what they refer to first. Null does nothing.
void c_byte_map_free(byte_map *map);
// The live slot holding the key (key_len 0: measured), or null.
byte_map_entry *c_byte_map_find(const byte_map *map, const char *key, uint64_t key_len);
// The key's hash as the map files it (XXH3 64-bit, seeded when seed != 0).
uint64_t c_byte_map_hash(const byte_map *map, const char *key, uint64_t key_len);
// Appends a listener node to the map's list (the node stays the caller's).
void c_byte_map_add_listener(byte_map *map, byte_map_listener *listener);
// Unlinks a listener node; returns 0, or -4 when it is not on the list.
int c_byte_map_remove_listener(byte_map *map, byte_map_listener *listener);

#ifdef __cplusplus
}
#endif

#undef BYTE_MAP_STATIC_ASSERT
