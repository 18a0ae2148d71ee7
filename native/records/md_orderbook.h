// One side of a depth book as one flat buffer: a 24-byte head and then
// `capacity` level slots of 24 bytes. The buffer is a format (byte images,
// buffer export), so the layout is fixed; C readers such as the matching core
// walk it in place.
#pragma once

#include <stdint.h>

#include "records/layout_check.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md_orderbook_entry {
    double price;
    double volume;
    uint64_t n_orders; // 0 = empty level
} md_orderbook_entry;

typedef struct md_orderbook {
    uint64_t capacity; // level slots that follow
    uint64_t size;     // filled levels: 0 .. size - 1
    int32_t direction; // md_direction: 2 bid side, 0 ask side
    uint8_t sorted;    // 1 once the filled levels were put best first
    uint8_t padding[3];
    // A flexible array member: standard C, a GNU extension in C++.
    __extension__ md_orderbook_entry entries[]; // `capacity` levels
} md_orderbook;

// Bytes of a book buffer with `capacity` levels: head plus levels.
#define MD_ORDERBOOK_BYTES(capacity) (((capacity) + 1) * sizeof(md_orderbook_entry))

MD_CHECK_SIZE(md_orderbook_entry, 24);
MD_CHECK_OFFSET(md_orderbook_entry, price, 0);
MD_CHECK_OFFSET(md_orderbook_entry, volume, 8);
MD_CHECK_OFFSET(md_orderbook_entry, n_orders, 16);
MD_CHECK_SIZE(md_orderbook, 24);
MD_CHECK_OFFSET(md_orderbook, capacity, 0);
MD_CHECK_OFFSET(md_orderbook, size, 8);
MD_CHECK_OFFSET(md_orderbook, direction, 16);
MD_CHECK_OFFSET(md_orderbook, sorted, 20);
MD_CHECK_OFFSET(md_orderbook, entries, 24);

#ifdef __cplusplus
}
#endif
