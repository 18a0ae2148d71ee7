// Change listeners: called synchronously, in list order, on every change.
#include "bytemap/byte_map.h"

extern "C" {

void c_byte_map_notify(int event, byte_map *map, const char *key, uint64_t key_len, void *value,
                       uint64_t value_size) {
    if (map == nullptr) return;
    for (byte_map_listener *listener = map->listeners; listener != nullptr;) {
        // Read first: the listener may unlink (and free) its own node.
        byte_map_listener *next = listener->next;
        // Listeners whose fn is null are skipped but stay on the list. The sixth argument is
        // always passed as 0.
        if (listener->fn != nullptr) listener->fn(event, key, key_len, value, value_size, 0, listener->user);
        listener = next;
    }
}

void c_byte_map_add_listener(byte_map *map, byte_map_listener *listener) {
    if (map == nullptr || listener == nullptr) return;
    // Clearing `next` first stops a node taken from another list from carrying that list along.
    // The walk appends at the end, so listeners are called in the order they were added.
    listener->next = nullptr;
    byte_map_listener **link = &map->listeners;
    while (*link != nullptr) link = &(*link)->next;
    *link = listener;
}

int c_byte_map_remove_listener(byte_map *map, byte_map_listener *listener) {
    if (map == nullptr || listener == nullptr) return BYTE_MAP_ERR_MISSING;
    for (byte_map_listener **link = &map->listeners; *link != nullptr; link = &(*link)->next) {
        if (*link == listener) {
            *link = listener->next;
            // A detached node keeps no stale link, so its owner can free it or add it again.
            listener->next = nullptr;
            return BYTE_MAP_OK;
        }
    }
    return BYTE_MAP_ERR_MISSING;
}

} // extern "C"
