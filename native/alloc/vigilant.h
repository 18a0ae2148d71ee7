// Consistency failures of the allocator protocol: each writes its fixed
// AP_ALLOC_VIGILANT lines to standard error and aborts the process, because
// continuing after a corrupt or misused header would corrupt memory.
#pragma once

#include <cstdint>

namespace velmora::alloc {

// A pointer handed in as a protocol buffer whose header lacks the live magic.
[[noreturn]] void abort_not_live_buffer(const void *buffer, uint64_t magic);
// The header lost its live magic while its free hooks ran.
[[noreturn]] void abort_released_during_free(const void *buffer, uint64_t magic);
[[noreturn]] void abort_release_of_shared_buffer();
[[noreturn]] void abort_release_of_owner();
[[noreturn]] void abort_fresh_header_not_zeroed();
[[noreturn]] void abort_both_back_ends();

} // namespace velmora::alloc
