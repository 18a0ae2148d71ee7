// The matching rules by market-data kind: what each kind of record offers
// to which order, at which price and for how much.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sim_test_support.h"

namespace {

using namespace simtest;

using Feed = std::function<void(sim_match_ctx *)>;

// A case with fills false expects no report and zero filled volume; otherwise it expects exactly
// one report with fill_volume and fill_price.
struct RuleCase {
    const char *name;
    md_side side;
    double limit;  // NaN: market order
    double volume; // the order's volume
    Feed feed;
    bool fills;
    double fill_volume;
    double fill_price;
};

// One order alone in a fresh context (no slippage, no lags), fed by the case.
void run_cases(const std::vector<RuleCase> &cases, const Settings &settings = {}) {
    // Each case gets a fresh context and its own order numbered 1, so no state carries from one
    // case to the next.
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = make_context(settings);
        Recorder recorder(ctx.get());
        Order order = make_order(1, c.side, c.volume, c.limit);
        ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
        c.feed(ctx.get());
        const std::vector<Event> fills = recorder.fills();
        if (!c.fills) {
            EXPECT_TRUE(fills.empty());
            EXPECT_EQ(order->filled_volume, 0.0);
            continue;
        }
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].report.volume, c.fill_volume);
        // Prices are compared within a few ulps because book walks and bars give averaged prices
        // such as 10.005.
        EXPECT_DOUBLE_EQ(fills[0].report.price, c.fill_price);
    }
}

Feed trade_at(double price, double volume, md_side side) {
    return [=](sim_match_ctx *ctx) {
        auto t = transaction(1.0, price, volume, side);
        c_sim_on_market_data(ctx, t.md());
    };
}

// A limit order needs the print strictly through its limit (a buy at 10.0 does not fill on 10.0, a
// buy at 10.01 does) whatever the print's side. A market order fills only on a print of its own
// side. A print marked SIDE_CANCEL or an order marked SIDE_OPEN gets nothing, a 100 print into a
// 30 order fills 30, and a zero-volume print books nothing.
TEST(SimTransactionRule, LimitsNeedAStrictCrossMarketOrdersTheFlow) {
    run_cases({
        {"buy limit at the price", SIDE_BUY, 10.0, 1000, trade_at(10.0, 100, SIDE_SELL), false, 0, 0},
        {"buy limit through the price", SIDE_BUY, 10.01, 1000, trade_at(10.0, 100, SIDE_SELL), true, 100, 10.0},
        {"buy limit ignores the side", SIDE_BUY, 10.01, 1000, trade_at(10.0, 100, SIDE_BUY), true, 100, 10.0},
        {"sell limit at the price", SIDE_SELL, 10.0, 1000, trade_at(10.0, 100, SIDE_BUY), false, 0, 0},
        {"sell limit through the price", SIDE_SELL, 9.99, 1000, trade_at(10.0, 100, SIDE_BUY), true, 100, 10.0},
        {"market buy on a buy", SIDE_BUY, NAN, 1000, trade_at(10.0, 100, SIDE_BUY), true, 100, 10.0},
        {"market buy on a sell", SIDE_BUY, NAN, 1000, trade_at(10.0, 100, SIDE_SELL), false, 0, 0},
        {"market sell on a sell", SIDE_SELL, NAN, 1000, trade_at(10.0, 100, SIDE_SELL), true, 100, 10.0},
        {"market sell on a buy", SIDE_SELL, NAN, 1000, trade_at(10.0, 100, SIDE_BUY), false, 0, 0},
        {"market buy on a print without direction", SIDE_BUY, NAN, 1000, trade_at(10.0, 100, SIDE_CANCEL), false, 0, 0},
        {"order without direction", SIDE_OPEN, 11.0, 1000, trade_at(10.0, 100, SIDE_BUY), false, 0, 0},
        {"capped to the remaining volume", SIDE_BUY, 11.0, 30, trade_at(10.0, 100, SIDE_SELL), true, 30, 10.0},
        {"zero volume books nothing", SIDE_BUY, 11.0, 30, trade_at(10.0, 0, SIDE_SELL), false, 0, 0},
    });
}

Feed order_record_at(double price, double volume, md_side side) {
    return [=](sim_match_ctx *ctx) {
        auto r = order_record(1.0, price, volume, side);
        c_sim_on_market_data(ctx, r.md());
    };
}

// With incremental_order_volume, a new order record offers to limits at or better than its price
// (equality is enough, unlike prints), whatever the record's side. Market orders meet only the
// opposite side, and zero or NaN volume offers nothing.
TEST(SimOrderRecordRule, OffersOnlyWithIncrementalOrderVolume) {
    const Settings incremental{.incremental_order_volume = true};
    run_cases(
        {
            {"buy limit at the price", SIDE_BUY, 10.0, 1000, order_record_at(10.0, 100, SIDE_BID), true, 100, 10.0},
            {"buy limit below", SIDE_BUY, 9.99, 1000, order_record_at(10.0, 100, SIDE_ASK), false, 0, 0},
            {"sell limit at the price", SIDE_SELL, 10.0, 1000, order_record_at(10.0, 100, SIDE_ASK), true, 100, 10.0},
            {"sell limit above", SIDE_SELL, 10.01, 1000, order_record_at(10.0, 100, SIDE_BID), false, 0, 0},
            {"market buy meets a new sell", SIDE_BUY, NAN, 1000, order_record_at(10.0, 100, SIDE_ASK), true, 100,
             10.0},
            {"market buy ignores a new buy", SIDE_BUY, NAN, 1000, order_record_at(10.0, 100, SIDE_BID), false, 0, 0},
            {"market sell meets a new buy", SIDE_SELL, NAN, 1000, order_record_at(10.0, 100, SIDE_BID), true, 100,
             10.0},
            {"market sell ignores a new sell", SIDE_SELL, NAN, 1000, order_record_at(10.0, 100, SIDE_ASK), false, 0,
             0},
            {"no volume", SIDE_BUY, 10.0, 1000, order_record_at(10.0, 0, SIDE_ASK), false, 0, 0},
            {"NaN volume", SIDE_BUY, 10.0, 1000, order_record_at(10.0, NAN, SIDE_ASK), false, 0, 0},
        },
        incremental);
    // Under default settings the same crossing record fills nothing.
    run_cases({{"switched off", SIDE_BUY, 10.0, 1000, order_record_at(10.0, 100, SIDE_ASK), false, 0, 0}});
}

Feed quote(double bid, double bid_volume, double ask, double ask_volume) {
    return [=](sim_match_ctx *ctx) {
        auto q = tick_lite(1.0, bid, bid_volume, ask, ask_volume);
        c_sim_on_market_data(ctx, q.md());
    };
}

// A buy meets the ask when its limit is at or above it and a sell meets the bid; the fill is the
// smaller of the quote's volume and the order's (300 of 500, or 50 of 100). A zero ask volume or a
// SIDE_CLOSE order gets nothing.
TEST(SimTickLiteRule, TheBestQuoteOnTheOrdersSide) {
    run_cases({
        {"buy limit at the ask", SIDE_BUY, 10.0, 500, quote(9.9, 100, 10.0, 300), true, 300, 10.0},
        {"buy limit below the ask", SIDE_BUY, 9.99, 500, quote(9.9, 100, 10.0, 300), false, 0, 0},
        {"no ask volume", SIDE_BUY, 10.0, 500, quote(9.9, 100, 10.0, 0), false, 0, 0},
        {"market buy", SIDE_BUY, NAN, 500, quote(9.9, 100, 10.0, 300), true, 300, 10.0},
        {"sell limit at the bid", SIDE_SELL, 9.9, 500, quote(9.9, 100, 10.0, 300), true, 100, 9.9},
        {"sell limit above the bid", SIDE_SELL, 9.91, 500, quote(9.9, 100, 10.0, 300), false, 0, 0},
        {"market sell", SIDE_SELL, NAN, 50, quote(9.9, 100, 10.0, 300), true, 50, 9.9},
        {"order without direction", SIDE_CLOSE, NAN, 50, quote(9.9, 100, 10.0, 300), false, 0, 0},
    });
}

Feed depth(std::vector<Level> bids, std::vector<Level> asks) {
    return [=](sim_match_ctx *ctx) {
        Tick t = tick(1.0, 10.0, &bids, &asks);
        c_sim_on_market_data(ctx, t.header.md());
    };
}

// One report per walk, priced at the volume-weighted average. A buy limited at 10.02 takes 100 at
// 10.00 and 100 at 10.01, averaging 10.005. A market buy of 300 takes (1000 + 1001 + 1003) / 300.
// A market SIDE_OPEN order walks the bids, and levels with zero or negative volume are skipped, so
// only 40 at 10.2 fill.
TEST(SimBookRule, WalksLevelsWithinTheLimitUpToTheRemainingVolume) {
    const std::vector<Level> asks = {{10.00, 100}, {10.01, 100}, {10.03, 500}};
    const std::vector<Level> bids = {{9.99, 100}, {9.98, 100}, {9.95, 500}};
    run_cases({
        {"buy limit across two levels", SIDE_BUY, 10.02, 300, depth(bids, asks), true, 200, 10.005},
        {"market buy across three levels", SIDE_BUY, NAN, 300, depth(bids, asks), true, 300, 3004.0 / 300.0},
        {"market buy within the first two", SIDE_BUY, NAN, 150, depth(bids, asks), true, 150,
         (100 * 10.00 + 50 * 10.01) / 150.0},
        {"buy limit below the best ask", SIDE_BUY, 9.99, 300, depth(bids, asks), false, 0, 0},
        {"sell limit across two levels", SIDE_SELL, 9.98, 300, depth(bids, asks), true, 200, 9.985},
        {"sell limit above the best bid", SIDE_SELL, 10.0, 300, depth(bids, asks), false, 0, 0},
        {"market order without direction walks the bids", SIDE_OPEN, NAN, 100, depth(bids, asks), true, 100, 9.99},
        {"limit order without direction gets nothing", SIDE_OPEN, 9.0, 100, depth(bids, asks), false, 0, 0},
        {"empty ask book", SIDE_BUY, NAN, 100, depth(bids, {}), false, 0, 0},
        {"levels without volume add nothing", SIDE_BUY, NAN, 100, depth(bids, {{10.0, 0}, {10.1, -5}, {10.2, 40}}),
         true, 40, 10.2},
    });
}

// A tick with no ask book leaves the buy unfilled, while the sell fills all 10 from the 100 bid at
// 9.9.
TEST(SimBookRule, AMissingBookOffersNothing) {
    Context ctx = make_context();
    Order buy = make_order(1, SIDE_BUY, 10.0, NAN), sell = make_order(2, SIDE_SELL, 10.0, NAN);
    c_sim_launch(ctx.get(), buy.get(), nullptr);
    c_sim_launch(ctx.get(), sell.get(), nullptr);
    const std::vector<Level> bids = {{9.9, 100}};
    Tick only_bids = tick(1.0, 10.0, &bids, nullptr);
    c_sim_on_market_data(ctx.get(), only_bids.header.md());
    EXPECT_EQ(buy->filled_volume, 0.0);
    EXPECT_EQ(sell->filled_volume, 10.0);
}

// The book is built with two slots but claims 1000 levels; a fill of exactly 2 shows that only the
// slots were read.
TEST(SimBookRule, NeverReadsPastTheBooksCapacity) {
    Context ctx = make_context();
    Order buy = make_order(1, SIDE_BUY, 1000.0, NAN);
    c_sim_launch(ctx.get(), buy.get(), nullptr);
    const std::vector<Level> asks = {{10.0, 1}, {10.1, 1}};
    Tick t = tick(1.0, 10.0, nullptr, &asks);
    Book small(DIRECTION_SHORT, asks, 2);
    small.book()->size = 1000; // corrupt: more levels than slots
    t.header->ask_book = small.book();
    c_sim_on_market_data(ctx.get(), t.header.md());
    EXPECT_EQ(buy->filled_volume, 2.0);
}

Feed candle(double high, double low, double volume, double notional) {
    return [=](sim_match_ctx *ctx) {
        // The close is set to the midpoint; the cases show that the fill price does not depend on
        // it.
        auto b = bar(1.0, high, low, (high + low) / 2, volume, notional);
        c_sim_on_market_data(ctx, b.md());
    };
}

// Every fill is the order's whole 70 even though the bar traded 20. A buy limited above the high
// fills at the high and one inside the range fills at its limit, while a limit equal to the low
// gets nothing (sells mirror this). Market orders fill at notional over volume, 203 / 20 = 10.15,
// and a bar without volume offers nothing to them.
TEST(SimBarRule, LimitsTradeAtTheLimitOrTheBarsExtremeForEverything) {
    const Feed range = candle(10.4, 10.0, 20, 203);
    run_cases({
        {"buy limit above the bar", SIDE_BUY, 10.5, 70, range, true, 70, 10.4},
        {"buy limit inside the bar", SIDE_BUY, 10.2, 70, range, true, 70, 10.2},
        {"buy limit at the low", SIDE_BUY, 10.0, 70, range, false, 0, 0},
        {"sell limit below the bar", SIDE_SELL, 9.9, 70, range, true, 70, 10.0},
        {"sell limit inside the bar", SIDE_SELL, 10.2, 70, range, true, 70, 10.2},
        {"sell limit at the high", SIDE_SELL, 10.4, 70, range, false, 0, 0},
        {"market buy at the average", SIDE_BUY, NAN, 70, range, true, 70, 10.15},
        {"market sell at the average", SIDE_SELL, NAN, 70, range, true, 70, 10.15},
        {"market order on a bar without volume", SIDE_BUY, NAN, 70, candle(10.4, 10.0, 0, 0), false, 0, 0},
        {"order without direction", SIDE_CLOSE, NAN, 70, range, false, 0, 0},
    });
}

// Every kind sets the context's timestamp. Internal data sets last_price to 0 right after the
// tick's 14.5, and the kinds after it leave it at 0. Trade reports and instructions set it from
// price and limit_price.
TEST(SimMarketData, EveryKindMovesTheClockAndThePrice) {
    Context ctx = make_context();
    struct {
        md_data_type dtype;
        double price;
        double expected_last;
    } cases[] = {
        {DTYPE_TRANSACTION, 10.5, 10.5}, {DTYPE_ORDER, 11.5, 11.5}, {DTYPE_BAR, 12.5, 12.5},
        {DTYPE_TICK_LITE, 13.5, 13.5},   {DTYPE_TICK, 14.5, 14.5},  {DTYPE_INTERNAL, 15.5, 0.0},
        {DTYPE_GENERIC, 16.5, 0.0},      {DTYPE_MARKET_DATA, 0, 0.0}, {77, 17.5, 0.0},
        {DTYPE_TRADE_REPORT, 18.5, 18.5}, {DTYPE_TRADE_INSTRUCTION, 19.5, 19.5},
    };
    double ts = 1.0;
    for (const auto &c : cases) {
        Record<md_variant> header(c.dtype, ts);
        // Each kind's price field, written where that kind keeps it.
        switch (c.dtype) {
        case DTYPE_TRANSACTION: header->transaction.price = c.price; break;
        case DTYPE_ORDER: header->order.price = c.price; break;
        case DTYPE_BAR: header->bar.close_price = c.price; break;
        case DTYPE_TICK_LITE: header->tick_lite.last_price = c.price; break;
        case DTYPE_TICK: header->tick.last_price = c.price; break;
        case DTYPE_TRADE_REPORT: header->trade_report.price = c.price; break;
        case DTYPE_TRADE_INSTRUCTION: header->trade_instruction.limit_price = c.price; break;
        default: header->transaction.price = c.price; break; // bytes no reader looks at
        }
        ASSERT_EQ(c_sim_on_market_data(ctx.get(), header.md()), SIM_OK);
        EXPECT_EQ(ctx->timestamp, ts) << c.dtype;
        EXPECT_EQ(ctx->last_price, c.expected_last) << c.dtype;
        ts += 1.0;
    }
    EXPECT_EQ(ctx->transaction_count, 1u); // only the transaction counts
}

TEST(SimMarketData, UnknownKindsOfferNothing) {
    Context ctx = make_context({.incremental_order_volume = true});
    Order buy = make_order(1, SIDE_BUY, 10.0, NAN), sell = make_order(2, SIDE_SELL, 10.0, NAN);
    c_sim_launch(ctx.get(), buy.get(), nullptr);
    c_sim_launch(ctx.get(), sell.get(), nullptr);
    // Record types the matcher does not handle; the fields are filled so that a reader of any of
    // them would see a crossing quote.
    for (md_data_type dtype : {0, 1, 10, 2, 33, 50, 51, 200, -3}) {
        Record<md_variant> header(dtype, 1.0);
        header->tick.bid_price = header->tick.ask_price = 10.0; // would offer if it were read
        header->tick.bid_volume = header->tick.ask_volume = 10.0;
        header->transaction.side = SIDE_BUY;
        c_sim_on_market_data(ctx.get(), header.md());
    }
    EXPECT_EQ(buy->filled_volume, 0.0);
    EXPECT_EQ(sell->filled_volume, 0.0);
    EXPECT_EQ(ctx->n_working, 2u);
}

TEST(SimMarketData, InternalDataSetsAZeroPriceForAnInstantMarketFill) {
    Context ctx = make_context({.instant_fill = true});
    Recorder recorder(ctx.get());
    // Internal data sets last_price to 0, so the instant market fill that follows is priced at
    // 0.0.
    Record<md_internal> internal(DTYPE_INTERNAL, 5.0);
    c_sim_on_market_data(ctx.get(), internal.md());
    Order order = make_order(1, SIDE_BUY, 2.0, NAN);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    ASSERT_EQ(recorder.fills().size(), 1u);
    EXPECT_EQ(recorder.fills()[0].report.price, 0.0);
}

// The order is stamped 100, so data at 99 is not matched but data at 100 is: equal timestamps
// match.
TEST(SimMarketData, AnOrderLaterThanTheDataWaitsForLaterData) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 5.0, 10.0, 100.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    auto early = transaction(99.0, 9.0, 5.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), early.md());
    EXPECT_EQ(order->filled_volume, 0.0);
    auto late = transaction(100.0, 9.0, 5.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), late.md());
    EXPECT_EQ(order->filled_volume, 5.0);
}

TEST(SimMarketData, OnlyWorkingStatesAreMatched) {
    const struct {
        md_order_state state;
        bool matched;
    } cases[] = {{STATE_SENT, true},      {STATE_PLACED, true},     {STATE_PARTFILLED, true},
                 {STATE_CANCELING, true}, {STATE_PENDING, false},   {STATE_UNKNOWN, false},
                 {STATE_REJECTED, false}, {STATE_CANCELED, false},  {STATE_INVALID, false}};
    for (const auto &c : cases) {
        Context ctx = make_context();
        Order order = make_order(1, SIDE_BUY, 5.0, 10.0);
        c_sim_launch(ctx.get(), order.get(), nullptr);
        // The state is overwritten after launch; of the listed states only sent, placed,
        // partfilled and canceling are matched.
        order->order_state = c.state; // changed from outside
        auto trade = transaction(1.0, 9.0, 5.0, SIDE_SELL);
        c_sim_on_market_data(ctx.get(), trade.md());
        EXPECT_EQ(order->filled_volume, c.matched ? 5.0 : 0.0) << c.state;
    }
}

// Each order is offered the full 100 on its own: a fills completely, b gets 100 of 150, so one
// order's fill does not use up the offer for the next.
TEST(SimMarketData, EveryOrderSeesTheWholeOffer) {
    Context ctx = make_context();
    Order a = make_order(1, SIDE_BUY, 100.0, 10.0), b = make_order(2, SIDE_BUY, 150.0, 10.0);
    c_sim_launch(ctx.get(), a.get(), nullptr);
    c_sim_launch(ctx.get(), b.get(), nullptr);
    auto trade = transaction(1.0, 9.0, 100.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), trade.md());
    EXPECT_EQ(a->filled_volume, 100.0);
    EXPECT_EQ(b->filled_volume, 100.0);
    EXPECT_EQ(a->order_state, STATE_FILLED);
    EXPECT_EQ(b->order_state, STATE_PARTFILLED);
    EXPECT_EQ(ctx->n_working, 1u);
}

} // namespace
