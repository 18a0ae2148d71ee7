// The base's process-wide table of ticker texts. Headers point at their
// ticker text without owning it, and several headers share one text, so the
// base keeps one copy of every distinct text for the life of the process.
// Interpreter-free; safe to call from any thread.
#pragma once

#include <stddef.h>

namespace quenlo {

// The kept, NUL-terminated copy of `length` bytes at `text` (the same pointer
// for equal texts); null when memory runs out.
const char *intern_ticker(const char *text, size_t length) noexcept;

} // namespace quenlo
