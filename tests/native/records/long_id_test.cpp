// Identifier comparison: the first id's kind decides how two ids compare.
#include <gtest/gtest.h>

#include <cstring>

#include "records/long_md_id.h"

namespace {

long_md_id make_id(int32_t kind) {
    long_md_id id;
    std::memset(&id, 0, sizeof id);
    id.id_type = kind;
    return id;
}

void put_u64(long_md_id &id, size_t at, uint64_t value) { std::memcpy(id.id_data + at, &value, sizeof value); }

long_md_id wide(int32_t kind, uint64_t high, uint64_t low) {
    long_md_id id = make_id(kind);
    put_u64(id, 0, low);
    put_u64(id, 8, high);
    return id;
}

long_md_id text(const char *s) {
    long_md_id id = make_id(LONG_ID_TEXT);
    std::memcpy(id.id_data, s, std::strlen(s) + 1);
    return id;
}

TEST(LongIdCompare, WideIntegersCompareHighWordFirst) {
    const long_md_id a = wide(1, 1, 5), b = wide(1, 1, 6), c = wide(1, 2, 0);
    EXPECT_EQ(c_compare_long_id(&a, &a), 0);
    EXPECT_EQ(c_compare_long_id(&a, &b), -1); // differ only in the low word
    EXPECT_EQ(c_compare_long_id(&b, &a), 1);
    EXPECT_EQ(c_compare_long_id(&b, &c), -1); // the high word wins over the low one

    // Kind 1 takes the high word unsigned, kind 2 signed; low words are unsigned in both.
    const long_md_id neg_u = wide(1, ~0ULL, 0), pos_u = wide(1, 1, 0);
    EXPECT_EQ(c_compare_long_id(&neg_u, &pos_u), 1);
    const long_md_id neg_s = wide(2, ~0ULL, 0), pos_s = wide(2, 1, 0);
    EXPECT_EQ(c_compare_long_id(&neg_s, &pos_s), -1);
    const long_md_id low_small = wide(2, 0, 1), low_big = wide(2, 0, ~0ULL);
    EXPECT_EQ(c_compare_long_id(&low_small, &low_big), -1);
}

TEST(LongIdCompare, SixtyFourBitKinds) {
    long_md_id big_u = make_id(3), small_u = make_id(3);
    put_u64(big_u, 0, ~0ULL);
    put_u64(small_u, 0, 1);
    EXPECT_EQ(c_compare_long_id(&big_u, &small_u), 1);

    long_md_id neg = make_id(4), pos = make_id(4);
    put_u64(neg, 0, static_cast<uint64_t>(-7LL));
    put_u64(pos, 0, 3);
    EXPECT_EQ(c_compare_long_id(&neg, &pos), -1);
}

TEST(LongIdCompare, TextStopsAtTheNul) {
    long_md_id a = text("ord-1"), b = text("ord-1");
    b.id_data[10] = 'x'; // after the NUL
    EXPECT_EQ(c_compare_long_id(&a, &b), 0);
    const long_md_id c = text("ord-2"), d = text("ord-10");
    EXPECT_EQ(c_compare_long_id(&c, &d), 1); // byte-wise, not numeric
    long_md_id high = text("a");
    high.id_data[0] = 0xE9; // bytes are unsigned
    EXPECT_EQ(c_compare_long_id(&high, &a), 1);

    // A text filling all 128 bytes is compared up to the end of the data only.
    long_md_id full_a = make_id(LONG_ID_TEXT), full_b = make_id(LONG_ID_TEXT);
    std::memset(full_a.id_data, 'z', LONG_ID_DATA_SIZE);
    std::memset(full_b.id_data, 'z', LONG_ID_DATA_SIZE);
    full_b.rest[0] = 'q';
    EXPECT_EQ(c_compare_long_id(&full_a, &full_b), 0);
}

TEST(LongIdCompare, RawKindsCompareAll128BytesAndNothingAfter) {
    for (int32_t kind : {6, 7, 99, -1}) {
        long_md_id a = make_id(kind), b = make_id(kind);
        b.rest[3] = 1; // bytes 132..135 are never compared
        EXPECT_EQ(c_compare_long_id(&a, &b), 0) << kind;
        b.id_data[127] = 1;
        EXPECT_EQ(c_compare_long_id(&a, &b), -1) << kind;
        EXPECT_EQ(c_compare_long_id(&b, &a), 1) << kind;
    }
}

TEST(LongIdCompare, TheFirstIdsKindDecides) {
    long_md_id num = make_id(LONG_ID_UINT64);
    put_u64(num, 0, 0x41);           // the byte 'A' followed by zeros
    const long_md_id txt = text("A"); // same bytes as a text id
    EXPECT_EQ(c_compare_long_id(&num, &txt), 0);
    long_md_id bigger = make_id(LONG_ID_UINT64);
    put_u64(bigger, 0, 0x4100); // as numbers 0x4100 > 0x41, as text "\0A" < "A"
    EXPECT_EQ(c_compare_long_id(&bigger, &txt), 1);
    long_md_id bigger_text = bigger;
    bigger_text.id_type = LONG_ID_TEXT;
    EXPECT_EQ(c_compare_long_id(&bigger_text, &num), -1);
}

TEST(LongIdCompare, NullIdsSortFirst) {
    const long_md_id a = make_id(3);
    EXPECT_EQ(c_compare_long_id(nullptr, nullptr), 0);
    EXPECT_EQ(c_compare_long_id(nullptr, &a), -1);
    EXPECT_EQ(c_compare_long_id(&a, nullptr), 1);
}

} // namespace
