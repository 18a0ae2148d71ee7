// Sizes of the record kinds the base makes and copies. Interpreter-free.
#pragma once

#include <stddef.h>

#include "records/md_data_type.h"

namespace quenlo {

// Bytes of a whole header of kind `dtype` (head and body); 0 for a code that
// is not one of the ten kinds.
size_t md_header_bytes(md_data_type dtype) noexcept;

// Whether `dtype` is one of the ten kinds.
inline bool md_is_kind(md_data_type dtype) noexcept { return md_header_bytes(dtype) != 0; }

} // namespace quenlo
