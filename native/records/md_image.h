// The flat byte image of a market-data header: how a record crosses the bus
// as bytes and what `MarketData.from_bytes` reads back. Little-endian,
// packed, no alignment:
//
//   0        1  dtype, its low byte
//   1        8  timestamp (f64)
//   9       48  session_datetime, padding bytes copied as they are
//   57       4  n: u32 length of the ticker text (0 for a null ticker)
//   61       n  the ticker's bytes
//   61 + n   1  0
//   62 + n   B  the body: the header's bytes right after its head, by dtype
//               (c_md_image_body_bytes); a tick (32) follows its 112 body
//               bytes with the bid book and then the ask book
//
// A book in the image is 1 byte 0 (no book) or 1 (present), then u64
// capacity, u64 size, 1 byte direction, 1 byte sorted and `size` levels of
// 24 bytes (price, volume, n_orders) in stored order.
//
//     std::vector<uint8_t> image(c_md_image_size(header));
//     c_md_to_bytes(header, image.data());
//     md_image_view view;
//     if (const char *error = c_md_image_parse(image.data(), image.size(), &view)) ...  // what is wrong
//
// Interpreter-free. The reader never reads outside the bytes it is given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_variant.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MD_IMAGE_TIMESTAMP_AT 1
#define MD_IMAGE_SESSION_AT 9
#define MD_IMAGE_TICKER_LENGTH_AT 57
#define MD_IMAGE_TICKER_AT 61
// The image of a header with an empty ticker and no body.
#define MD_IMAGE_HEAD_BYTES 62
// A present book's encoded head: flag, capacity, size, direction, sorted.
#define MD_IMAGE_BOOK_HEAD_BYTES 19
// Book capacities the reader accepts: a reader rebuilds a book as a buffer
// of (capacity + 1) * 24 bytes, so an absurd value would ask for absurd memory.
#define MD_IMAGE_MAX_BOOK_CAPACITY (UINT64_C(1) << 20)

// Body bytes the image copies for a kind (for 32: the part before the book
// pointers); 0 for kinds without a body and for codes that are not kinds.
uint64_t c_md_image_body_bytes(md_data_type dtype);
// Bytes of the image of `header`; 0 for null.
uint64_t c_md_image_size(const md_variant *header);
// Writes the image of `header` into `out`, which holds c_md_image_size bytes.
// Returns the bytes written; 0 for a null argument.
uint64_t c_md_to_bytes(const md_variant *header, uint8_t *out);

// One book as an image carries it; `levels` points at `size` packed levels
// inside the image.
typedef struct md_image_book {
    int present;
    uint64_t capacity;
    uint64_t size;
    uint8_t direction;
    uint8_t sorted;
    const uint8_t *levels;
} md_image_book;

// A checked view into an image; every pointer points inside it.
typedef struct md_image_view {
    md_data_type dtype;
    double timestamp;
    const uint8_t *session_datetime; // 48 bytes
    const uint8_t *ticker;           // `ticker_length` bytes, no 0 among them, then a 0
    uint32_t ticker_length;
    const uint8_t *body;             // `body_bytes` bytes
    uint64_t body_bytes;
    md_image_book bid_book; // code 32 only
    md_image_book ask_book; // code 32 only
} md_image_view;

// Checks that `data` is exactly one image of a record kind and fills `out`.
// Returns null on success, otherwise a constant text saying what is wrong
// (`out` is then unchanged).
const char *c_md_image_parse(const uint8_t *data, uint64_t length, md_image_view *out);

#ifdef __cplusplus
}
#endif
