// Checks on the bytes of a book that arrive from outside (a byte image or a
// caller's buffer) before anything reads them as a book: the head must be
// there, the stated capacity must fit in memory arithmetic and in the bytes
// given, and the stated size must not exceed the capacity.
//
// The checks read the head through memcpy, so `data` needs no alignment.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_orderbook.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum book_image_status {
    BOOK_IMAGE_OK = 0,
    BOOK_IMAGE_EMPTY,             // no bytes at all
    BOOK_IMAGE_SHORT_HEAD,        // fewer than the 24 bytes of the head
    BOOK_IMAGE_CAPACITY_OVERFLOW, // (capacity + 1) * 24 does not fit in size_t
    BOOK_IMAGE_TRUNCATED,         // fewer bytes than (capacity + 1) * 24
    BOOK_IMAGE_SIZE_OVER_CAPACITY // size > capacity
} book_image_status;

// What the head of an image states, as far as the checks got.
typedef struct book_image_head {
    uint64_t capacity;
    uint64_t size;
    size_t needed_bytes; // (capacity + 1) * 24 when it fits, else 0
} book_image_head;

// Bytes of a book buffer with `capacity` levels, (capacity + 1) * 24; false
// when that does not fit in size_t.
int book_buffer_bytes(uint64_t capacity, size_t *bytes);

// Checks `length` bytes at `data` as a book image; fills `head` (may be null).
book_image_status book_image_check(const void *data, size_t length, book_image_head *head);

// Level slots that `length` bytes of memory hold behind the head (0 when
// shorter than the head).
uint64_t book_slots_in(size_t length);

#ifdef __cplusplus
}
#endif
