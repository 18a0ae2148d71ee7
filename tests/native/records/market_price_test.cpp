// The market-price rule and reading a tick through the light-tick layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "records/md_records.h"

namespace {

// Checks the rule that picks one price per record kind, and that a tick's leading fields read the
// same through the light-tick member of the union. header_of gives a zeroed variant of one kind
// for each case.
md_variant header_of(md_data_type dtype) {
    md_variant v;
    std::memset(&v, 0, sizeof v);
    v.meta.dtype = dtype;
    return v;
}

TEST(MarketPrice, ReadsThePriceFieldOfEachKind) {
    md_variant v = header_of(DTYPE_TRANSACTION);
    v.transaction.price = 10.5;
    // A second field is set beside the price in each kind, so a rule that read any field but the
    // kind's price field would fail.
    v.transaction.volume = 99.0;
    EXPECT_EQ(c_md_get_price(&v), 10.5);

    v = header_of(DTYPE_ORDER);
    v.order.price = 11.5;
    EXPECT_EQ(c_md_get_price(&v), 11.5);

    v = header_of(DTYPE_TICK_LITE);
    v.tick_lite.last_price = 12.5;
    v.tick_lite.bid_price = 1.0;
    EXPECT_EQ(c_md_get_price(&v), 12.5);

    v = header_of(DTYPE_BAR);
    v.bar.close_price = 14.5;
    v.bar.high_price = 20.0;
    EXPECT_EQ(c_md_get_price(&v), 14.5);

    v = header_of(DTYPE_TRADE_REPORT);
    v.trade_report.price = 15.5;
    EXPECT_EQ(c_md_get_price(&v), 15.5);

    v = header_of(DTYPE_TRADE_INSTRUCTION);
    // A NaN limit comes back as NaN, not replaced by zero.
    v.trade_instruction.limit_price = NAN; // no limit
    EXPECT_TRUE(std::isnan(c_md_get_price(&v)));
}

TEST(MarketPrice, TickUsesLastPriceNeverTheBook) {
    // The book is zeroed, aligned for md_orderbook and sized for two levels. Its one level's price
    // differs from the last price, so a read from either book would fail the check.
    alignas(md_orderbook) unsigned char book_bytes[MD_ORDERBOOK_BYTES(2)] = {};
    auto *book = reinterpret_cast<md_orderbook *>(book_bytes);
    book->capacity = 2;
    book->size = 1;
    book->entries[0] = {9.0, 5.0, 1};
    md_variant v = header_of(DTYPE_TICK);
    v.tick.last_price = 13.5;
    v.tick.ask_book = book;
    v.tick.bid_book = book;
    EXPECT_EQ(c_md_get_price(&v), 13.5);
}

TEST(MarketPrice, KindsWithoutAPriceGiveZero) {
    for (md_data_type dtype : {0, 10, 1, 2, 33, 255, -4}) {
        md_variant v = header_of(dtype);
        // Every byte after the meta is set non-zero, so a price read from any of these fields
        // would not give 0.0.
        std::memset(reinterpret_cast<char *>(&v) + sizeof(md_meta), 0x7f, sizeof v - sizeof(md_meta));
        EXPECT_EQ(c_md_get_price(&v), 0.0) << dtype;
    }
    EXPECT_EQ(c_md_get_price(nullptr), 0.0);
}

TEST(TickLayout, ATickReadsTheSameThroughTheLightTickFields) {
    md_variant v = header_of(DTYPE_TICK);
    const double values[9] = {9.9, 100, 10.1, 200, 10.0, 9.5, 9.8, 12345, 123456.5};
    double *fields[9] = {&v.tick.bid_price,  &v.tick.bid_volume, &v.tick.ask_price,
                         &v.tick.ask_volume, &v.tick.last_price, &v.tick.open_price,
                         &v.tick.prev_close, &v.tick.total_traded_volume, &v.tick.total_traded_notional};
    for (int i = 0; i < 9; ++i) *fields[i] = values[i];
    v.tick.total_trade_count = 77;

    // The same bytes are read through tick_lite: the check needs the tick's leading fields, trade
    // count included, to sit where the light tick's do.
    const md_tick_lite &lite = v.tick_lite;
    const double read[9] = {lite.bid_price,  lite.bid_volume, lite.ask_price,
                            lite.ask_volume, lite.last_price, lite.open_price,
                            lite.prev_close, lite.total_traded_volume, lite.total_traded_notional};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(read[i], values[i]) << i;
    EXPECT_EQ(lite.total_trade_count, 77u);
}

} // namespace
