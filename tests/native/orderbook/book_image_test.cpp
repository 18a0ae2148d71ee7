/*
 * Tests the helpers that check a raw byte buffer holding a depth book before it is read: the byte
 * count for a capacity, the status for each limit of the head, reading from an odd address, and
 * how many whole levels a length holds. The layout used throughout is 24-byte slots, the first
 * holding the head with the capacity in bytes 0 to 7 and the size in bytes 8 to 15, so a capacity
 * of c needs (c + 1) * 24 bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "orderbook/book_image.h"

namespace {

// Writes capacity and size only as far as `length` reaches and leaves every other byte zero, so
// lengths under 16 give a cut-off head.
std::vector<unsigned char> image(uint64_t capacity, uint64_t size, size_t length) {
    std::vector<unsigned char> bytes(length);
    if (length >= 8) std::memcpy(bytes.data(), &capacity, 8);
    if (length >= 16) std::memcpy(bytes.data() + 8, &size, 8);
    return bytes;
}

// Capacity 0 needs just the head slot, 24 bytes, and capacity 10 needs 11 * 24 = 264; SIZE_MAX /
// 24 is refused because one more slot times 24 passes SIZE_MAX, while one less fits exactly.
TEST(BookImage, BufferBytesRefusesWrappingCapacities) {
    size_t bytes = 0;
    ASSERT_TRUE(book_buffer_bytes(0, &bytes));
    EXPECT_EQ(bytes, 24u);
    ASSERT_TRUE(book_buffer_bytes(10, &bytes));
    EXPECT_EQ(bytes, 264u);
    EXPECT_FALSE(book_buffer_bytes(SIZE_MAX / 24, &bytes));
    EXPECT_FALSE(book_buffer_bytes(UINT64_MAX, &bytes));
    EXPECT_FALSE(book_buffer_bytes(UINT64_MAX / 24 + 1, &bytes)); // wraps to a small product
    EXPECT_TRUE(book_buffer_bytes(SIZE_MAX / 24 - 1, &bytes));
}

TEST(BookImage, ChecksEveryLimitOfTheHead) {
    struct Case {
        const char *name;
        uint64_t capacity, size;
        size_t length;
        book_image_status expected;
    } cases[] = {
        {"exact", 10, 3, 264, BOOK_IMAGE_OK},
        {"longer_than_needed", 10, 10, 300, BOOK_IMAGE_OK},
        {"capacity_zero", 0, 0, 24, BOOK_IMAGE_OK},
        {"empty", 0, 0, 0, BOOK_IMAGE_EMPTY},
        {"short_head", 10, 0, 23, BOOK_IMAGE_SHORT_HEAD},
        {"truncated_levels", 10, 0, 263, BOOK_IMAGE_TRUNCATED},
        {"huge_capacity", UINT64_MAX, 0, 264, BOOK_IMAGE_CAPACITY_OVERFLOW},
        {"wrapping_capacity", UINT64_MAX / 24 + 1, 0, 264, BOOK_IMAGE_CAPACITY_OVERFLOW},
        {"size_over_capacity", 10, 11, 264, BOOK_IMAGE_SIZE_OVER_CAPACITY},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes = image(c.capacity, c.size, c.length);
        book_image_head head{};
        // An empty buffer is passed as null; the expected status is then BOOK_IMAGE_EMPTY. The
        // capacity cases show overflow reported rather than truncation even though 264 bytes are
        // there.
        EXPECT_EQ(book_image_check(bytes.empty() ? nullptr : bytes.data(), c.length, &head), c.expected) << c.name;
        if (c.expected == BOOK_IMAGE_OK) {
            EXPECT_EQ(head.capacity, c.capacity) << c.name;
            EXPECT_EQ(head.size, c.size) << c.name;
            // For example, the "longer_than_needed" case has capacity 10, so 264 bytes are needed
            // although 300 are given.
            EXPECT_EQ(head.needed_bytes, (c.capacity + 1) * 24) << c.name;
        }
    }
}

// The image starts one byte into the vector, so the head is read from an address that is not
// 8-aligned; 72 bytes are the head plus two levels.
TEST(BookImage, UnalignedImagesAreRead) {
    std::vector<unsigned char> bytes(24 * 3 + 1);
    const uint64_t capacity = 2, size = 1;
    std::memcpy(bytes.data() + 1, &capacity, 8);
    std::memcpy(bytes.data() + 9, &size, 8);
    book_image_head head{};
    EXPECT_EQ(book_image_check(bytes.data() + 1, 72, &head), BOOK_IMAGE_OK);
    EXPECT_EQ(head.capacity, 2u);
}

// The head slot is subtracted and the rest floored: 47 bytes are one head plus 23 spare, so 0
// levels, and 48 give 1; lengths under 24 give 0.
TEST(BookImage, SlotsInCountsWholeLevelsBehindTheHead) {
    EXPECT_EQ(book_slots_in(0), 0u);
    EXPECT_EQ(book_slots_in(23), 0u);
    EXPECT_EQ(book_slots_in(24), 0u);
    EXPECT_EQ(book_slots_in(47), 0u);
    EXPECT_EQ(book_slots_in(48), 1u);
    EXPECT_EQ(book_slots_in(264), 10u);
}

} // namespace
