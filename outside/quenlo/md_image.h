// The flat byte image of a market-data header: how a record crosses the bus
// as bytes. Little-endian, packed:
//
//   0        1  dtype, its low byte
//   1        8  timestamp (f64)
//   9       48  session_datetime, copied as it is
//   57       4  n: u32 length of the ticker text (0 for a null ticker)
//   61       n  the ticker's bytes
//   61 + n   1  0
//   62 + n   B  the body by dtype (md_image_body_bytes); code 32 follows it
//               with the bid book and the ask book, each 1 byte (0: absent;
//               1: present, then u64 capacity, u64 size, 1 byte direction,
//               1 byte sorted, `size` levels of 24 bytes)
//
// Interpreter-free. The reader never reads outside the bytes it is given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_variant.h"

namespace quenlo {

// Offsets of the image's head fields.
inline constexpr size_t kImageTimestampAt = 1;
inline constexpr size_t kImageSessionAt = 9;
inline constexpr size_t kImageTickerLengthAt = 57;
inline constexpr size_t kImageTickerAt = 61;
// The shortest image: the head, an empty ticker and its terminating 0.
inline constexpr size_t kImageMinBytes = 62;
// A book's encoded head: presence flag, capacity, size, direction, sorted.
inline constexpr size_t kImageBookHeadBytes = 19;
// Book capacities the reader accepts (a capacity is rebuilt as a buffer of
// (capacity + 1) * 24 bytes, so an absurd value would ask for absurd memory).
inline constexpr uint64_t kImageMaxBookCapacity = uint64_t{1} << 20;

// Bytes of the image of `header`; 0 for null.
size_t md_image_size(const md_variant *header) noexcept;

// Writes the image of `header` into `out`, which holds md_image_size bytes.
// Returns the bytes written; 0 for a null argument.
size_t md_image_write(const md_variant *header, uint8_t *out) noexcept;

// One book as the image carries it; `levels` points at `size` packed levels
// inside the image.
struct ImageBook {
    bool present = false;
    uint64_t capacity = 0;
    uint64_t size = 0;
    uint8_t direction = 0;
    uint8_t sorted = 0;
    const uint8_t *levels = nullptr;
};

// A checked view into an image; every pointer points inside it.
struct ImageView {
    md_data_type dtype = 0;
    double timestamp = 0.0;
    const uint8_t *session_datetime = nullptr; // 48 bytes
    const uint8_t *ticker = nullptr;           // `ticker_length` bytes, no NUL among them
    uint32_t ticker_length = 0;
    const uint8_t *body = nullptr;             // `body_bytes` bytes
    size_t body_bytes = 0;
    ImageBook bid_book; // code 32 only
    ImageBook ask_book; // code 32 only
};

// Checks that `data` is exactly one image of a known kind and fills `out`.
// Returns null on success, otherwise a constant text saying what is wrong.
const char *md_image_parse(const uint8_t *data, size_t length, ImageView *out) noexcept;

} // namespace quenlo
