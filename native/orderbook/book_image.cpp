/*
 * Checks a book image's bytes before anything reads them as a book. book_buffer_bytes gives the
 * buffer size for a capacity, and book_image_check reads the head's capacity and size by memcpy
 * and tests them in a fixed order, so the status names the first failure.
 */
#include "orderbook/book_image.h"

#include <cstring>

namespace {

constexpr size_t kLevelBytes = sizeof(md_orderbook_entry);
static_assert(kLevelBytes == sizeof(md_orderbook), "the head is one level long");

} // namespace

extern "C" int book_buffer_bytes(uint64_t capacity, size_t *bytes) {
    // Rejecting capacity >= SIZE_MAX / 24 also rules out capacity + 1 wrapping in 64 bits.
    // Capacity 3 needs 4 * 24 = 96 bytes: the head plus three levels.
    if (capacity >= SIZE_MAX / kLevelBytes) return 0; // (capacity + 1) * 24 would wrap
    *bytes = static_cast<size_t>(capacity + 1) * kLevelBytes;
    return 1;
}

extern "C" book_image_status book_image_check(const void *data, size_t length, book_image_head *head) {
    book_image_head found{};
    book_image_status status = BOOK_IMAGE_OK;
    // Each later check uses what an earlier one read, so a truncated image is only reported once
    // its capacity is known to fit.
    if (data == nullptr || length == 0) {
        status = BOOK_IMAGE_EMPTY;
    } else if (length < sizeof(md_orderbook)) {
        status = BOOK_IMAGE_SHORT_HEAD;
    } else {
        const auto *bytes = static_cast<const unsigned char *>(data);
        std::memcpy(&found.capacity, bytes + offsetof(md_orderbook, capacity), sizeof found.capacity);
        std::memcpy(&found.size, bytes + offsetof(md_orderbook, size), sizeof found.size);
        if (!book_buffer_bytes(found.capacity, &found.needed_bytes)) {
            found.needed_bytes = 0;
            status = BOOK_IMAGE_CAPACITY_OVERFLOW;
        } else if (length < found.needed_bytes) {
            status = BOOK_IMAGE_TRUNCATED;
        } else if (found.size > found.capacity) {
            status = BOOK_IMAGE_SIZE_OVER_CAPACITY;
        }
    }
    // The head is written even on failure; it stays all zero when the bytes were too short to
    // read.
    if (head != nullptr) *head = found;
    return status;
}

extern "C" uint64_t book_slots_in(size_t length) {
    // A partial trailing level does not count: a length of one head plus half a level gives 0.
    return length < sizeof(md_orderbook) ? 0 : (length - sizeof(md_orderbook)) / kLevelBytes;
}
