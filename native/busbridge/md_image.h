// The flat byte image of a market-data header, as the simulator publishes
// trade reports on the bus and the market-data base module's `from_bytes`
// reads them back. Little-endian, packed, no alignment:
//
//   0        1  dtype, its low byte
//   1        8  timestamp (f64)
//   9       48  session_datetime, padding bytes copied as they are
//   57       4  n: u32 length of the ticker text (0 for a null ticker)
//   61       n  the ticker's bytes
//   61 + n   1  0
//   62 + n   B  the body: the header's bytes right after its head, by dtype
//               (c_md_image_body_bytes); a tick with books (32) follows its
//               112 body bytes with the bid book and then the ask book
//
// A book in the image is 1 byte (0: no book) or 1 (present), u64 capacity,
// u64 size, 1 byte direction, 1 byte sorted, then `size` levels of 24 bytes
// (price, volume, n_orders) in stored order. The encoding is the image's own.
//
//     std::vector<uint8_t> image(c_md_image_size(header));
//     c_md_to_bytes(header, image.data());
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_variant.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MD_IMAGE_TICKER_LENGTH_AT 57
#define MD_IMAGE_TICKER_AT 61
// The image of a header with an empty ticker and no body.
#define MD_IMAGE_HEAD_BYTES 62

// Body bytes the image copies for a kind (for 32: the part before the books).
uint64_t c_md_image_body_bytes(md_data_type dtype);
// Bytes of the image of `header`; 0 for null.
uint64_t c_md_image_size(const md_variant *header);
// Writes the image of `header` into `out`, which holds c_md_image_size bytes.
// Returns the bytes written; 0 for a null argument.
uint64_t c_md_to_bytes(const md_variant *header, uint8_t *out);

#ifdef __cplusplus
}
#endif
