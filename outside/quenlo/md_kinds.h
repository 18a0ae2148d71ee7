// Sizes of the record kinds the base makes, copies and images. Interpreter-free.
#pragma once

#include <stddef.h>

#include "records/md_data_type.h"

namespace quenlo {

// Bytes of a whole header of kind `dtype` (head and body); 0 for a code that
// is not one of the ten kinds.
size_t md_header_bytes(md_data_type dtype) noexcept;

// Body bytes the flat image copies for `dtype` before any book (code 32: the
// 112 bytes in front of the two book pointers); 0 for codes without a body
// and for codes that are not kinds.
size_t md_image_body_bytes(md_data_type dtype) noexcept;

// Whether `dtype` is one of the ten kinds.
inline bool md_is_kind(md_data_type dtype) noexcept { return md_header_bytes(dtype) != 0; }

} // namespace quenlo
