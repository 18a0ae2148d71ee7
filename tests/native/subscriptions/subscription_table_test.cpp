// The subscription table on its own: growth keeps entries, counting records
// by data type, the checked lookup that guards against indexes the service's
// map was made to hold, and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subscriptions/subscription_table.h"

namespace {

using namespace subscriptions;

// A table as the service holds it, released at the end of each test.
struct Table {
    // Exercises the subscription table's free functions the way the service uses them. A buffer
    // with its capacity and count is grown by extend, filled by claim, updated by count_record,
    // looked up with checked_entry and freed by release. Table bundles that state and frees it in
    // its destructor. add returns the new entry's index, or SIZE_MAX when growth or claim fails.
    mds_subscription *buffer = nullptr;
    size_t capacity = 0;
    size_t count = 0;
    ~Table() { release(buffer, capacity, count); }

    size_t add(const char *ticker) {
        // Growth is attempted only once the count reaches the capacity, so entries are claimed in
        // index order with no gaps.
        if (count >= capacity && !extend(buffer, capacity)) return SIZE_MAX;
        if (!claim(buffer[count], ticker)) return SIZE_MAX;
        // The count advances only after a successful claim, so a failed add leaves the table's
        // size unchanged.
        return count++;
    }
};

md_variant header_of(md_data_type dtype, double timestamp, double price) {
    md_variant header;
    std::memset(&header, 0, sizeof header);
    header.meta.dtype = dtype;
    header.meta.ticker = "T";
    header.meta.timestamp = timestamp;
    switch (dtype) {
    case DTYPE_TRANSACTION: header.transaction.price = price; break;
    case DTYPE_ORDER: header.order.price = price; break;
    case DTYPE_TICK_LITE: header.tick_lite.last_price = price; break;
    case DTYPE_TICK: header.tick.last_price = price; break;
    case DTYPE_BAR: header.bar.close_price = price; break;
    case DTYPE_TRADE_REPORT: header.trade_report.price = price; break;
    default: break;
    }
    return header;
}

TEST(Growth, FirstBufferIs0xFFFFThenDoubles) {
    // A capacity of 0 means no buffer yet: the first buffer gets 0xFFFF entries and each later one
    // twice the last. A result of 0 means the doubled size is refused.
    EXPECT_EQ(next_capacity(0), 0xFFFFu);
    EXPECT_EQ(next_capacity(0xFFFF), 131070u);
    EXPECT_EQ(next_capacity(SIZE_MAX / 2), 0u) << "a size that cannot be allocated is refused, not wrapped";
}

TEST(Growth, FirstBufferIsZeroFilled) {
    Table t;
    ASSERT_TRUE(extend(t.buffer, t.capacity));
    ASSERT_EQ(t.capacity, 0xFFFFu);
    const auto *bytes = reinterpret_cast<const unsigned char *>(t.buffer);
    // Every byte of the first buffer is checked, so unused entries read as null tickers and zero
    // counts.
    for (size_t i = 0; i < t.capacity * sizeof(mds_subscription); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(Growth, EntriesKeepIndexTickerAndValuesAcrossGrowth) {
    Table t;
    for (size_t i = 0; i < 0xFFFF; ++i) {
        const std::string ticker = "T" + std::to_string(i);
        ASSERT_EQ(t.add(ticker.c_str()), i);
        md_variant header = header_of(DTYPE_BAR, 1000.0 + i, 0.5 * i);
        ASSERT_TRUE(count_record(t.buffer[i], header));
    }
    ASSERT_EQ(t.capacity, 0xFFFFu);
    // 0xFFFF tickers fill the first buffer exactly, so this add is the first to call extend. The
    // entries checked after growth span the start, the middle and the last old index.
    ASSERT_EQ(t.add("LAST"), 0xFFFFu) << "the 65,536th ticker grows the buffer";
    EXPECT_EQ(t.capacity, 131070u);
    for (size_t i : {size_t{0}, size_t{1}, size_t{40000}, size_t{0xFFFE}}) {
        const std::string ticker = "T" + std::to_string(i);
        // checked_entry needs both the index and the ticker text that was claimed there.
        mds_subscription *entry = checked_entry(t.buffer, t.count, static_cast<int64_t>(i), ticker.c_str());
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->timestamp, 1000.0 + i);
        EXPECT_EQ(entry->market_price, 0.5 * i);
        EXPECT_EQ(entry->n_records, 1u);
        EXPECT_EQ(entry->subscribed_bar, 1);
    }
    EXPECT_EQ(t.buffer[t.count].ticker, nullptr) << "entries past the last one stay zero";
}

TEST(Claim, ResetsTheEntryAndCopiesTheText) {
    Table t;
    ASSERT_TRUE(extend(t.buffer, t.capacity));
    t.buffer[0].n_records = 9;
    char text[] = "AB";
    ASSERT_TRUE(claim(t.buffer[0], text));
    t.count = 1;
    text[0] = 'X';
    EXPECT_STREQ(t.buffer[0].ticker, "AB");
    // claim copies the text, so changing the source afterwards leaves the entry alone. It also
    // clears the count left in the entry before.
    EXPECT_EQ(t.buffer[0].n_records, 0u);
}

TEST(CountRecord, EachKindSetsItsFlagAndThePrice) {
    const struct {
        md_data_type dtype;
        uint8_t mds_subscription::*flag;
    } kinds[] = {
        {DTYPE_TRANSACTION, &mds_subscription::subscribed_transaction},
        {DTYPE_ORDER, &mds_subscription::subscribed_order},
        {DTYPE_TICK_LITE, &mds_subscription::subscribed_tick_lite},
        {DTYPE_TICK, &mds_subscription::subscribed_tick},
        {DTYPE_BAR, &mds_subscription::subscribed_bar},
    };
    for (const auto &kind : kinds) {
        mds_subscription entry{};
        md_variant header = header_of(kind.dtype, 5.0, 12.5);
        EXPECT_TRUE(count_record(entry, header)) << kind.dtype;
        EXPECT_EQ(entry.*kind.flag, 1) << kind.dtype;
        EXPECT_EQ(entry.subscribed_transaction + entry.subscribed_order + entry.subscribed_tick_lite +
                      entry.subscribed_tick + entry.subscribed_bar,
                  1)
            << "only the record's own flag, for " << kind.dtype;
        EXPECT_EQ(entry.market_price, 12.5);
        EXPECT_EQ(entry.timestamp, 5.0);
    }
}

TEST(CountRecord, KindsWithoutAFlagStillCountButReportIt) {
    mds_subscription entry{};
    md_variant tick = header_of(DTYPE_TICK, 1.0, 3.0);
    ASSERT_TRUE(count_record(entry, tick));
    const md_data_type without_flag[] = {DTYPE_TRADE_REPORT, DTYPE_GENERIC, DTYPE_MARKET_DATA, 77};
    for (md_data_type dtype : without_flag) {
        md_variant header = header_of(dtype, 2.0, 7.0);
        EXPECT_FALSE(count_record(entry, header)) << dtype;
    }
    // Five records were counted: one tick and four without a flag. count_record returns false for
    // the four but still counts them and takes their timestamp and price.
    EXPECT_EQ(entry.n_records, 5u);
    EXPECT_EQ(entry.timestamp, 2.0);
    EXPECT_EQ(entry.market_price, 0.0) << "the last record (code 77) has no price";
    EXPECT_EQ(entry.subscribed_tick, 1);
}

TEST(CountRecord, PriceOfAnInstructionWithoutLimitIsNaN) {
    mds_subscription entry{};
    md_variant header = header_of(DTYPE_TRADE_INSTRUCTION, 1.0, 0.0);
    header.trade_instruction.limit_price = std::nan("");
    EXPECT_FALSE(count_record(entry, header));
    EXPECT_TRUE(std::isnan(entry.market_price));
}

TEST(CheckedEntry, RefusesIndexesThatDoNotNameTheTickersEntry) {
    Table t;
    ASSERT_EQ(t.add("A"), 0u);
    ASSERT_EQ(t.add("B"), 1u);
    EXPECT_EQ(checked_entry(t.buffer, t.count, 1, "B"), &t.buffer[1]);
    const struct {
        int64_t index;
        const char *ticker;
    } refused[] = {
        {-1, "A"}, {2, "A"}, {1'000'000'000, "A"}, {INT64_MAX, "A"}, {1, "A"}, {0, "AB"}, {0, ""}, {0, nullptr},
    };
    // Indexes below 0 or at or past the count are refused, huge ones included. So are in-range
    // indexes whose given ticker differs from the entry's, is longer than it, is empty or is null.
    for (const auto &c : refused) {
        EXPECT_EQ(checked_entry(t.buffer, t.count, c.index, c.ticker), nullptr)
            << c.index << " " << (c.ticker ? c.ticker : "(null)");
    }
    EXPECT_EQ(checked_entry(nullptr, 0, 0, "A"), nullptr);
}

TEST(Release, FreesEverythingAndCanRunTwice) {
    Table t;
    ASSERT_EQ(t.add("A"), 0u);
    release(t.buffer, t.capacity, t.count);
    EXPECT_EQ(t.buffer, nullptr);
    EXPECT_EQ(t.capacity, 0u);
    EXPECT_EQ(t.count, 0u);
    // release is called again on the emptied table, and the destructor runs it once more at the
    // end. add afterwards grows a new buffer and starts at 0.
    release(t.buffer, t.capacity, t.count);
    EXPECT_EQ(t.add("A"), 0u) << "a released table starts again at index 0";
}

} // namespace
