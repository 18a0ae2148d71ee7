// The fill step: instant fill at launch, the lag gates, the hit
// probability, slippage and the limit cap, partial and complete fills, the
// report it writes, and NaN data that must never book a trade.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "calendar/session_datetime.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

// One instant-fill case: the order's side, its limit (NaN for a market order), the context's last
// price, and whether, and at what price, the order should trade at launch.
struct InstantCase {
    const char *name;
    md_side side;
    double limit;
    double last_price;
    bool fills;
    double price;
};

TEST(SimInstantFill, TradesAtOnceAgainstTheLastPrice) {
    // A limit order fills at its own limit whatever the last price, even with none. A market order
    // takes the last price, and without one it stays placed.
    const InstantCase cases[] = {
        {"buy limit above last", SIDE_BUY, 10.0, 9.0, true, 10.0},
        {"buy limit below last", SIDE_BUY, 10.0, 11.0, true, 10.0},
        {"sell limit below last", SIDE_SELL, 10.0, 11.0, true, 10.0},
        {"sell limit above last", SIDE_SELL, 10.0, 9.0, true, 10.0},
        {"limit without a last price", SIDE_BUY, 10.0, NAN, true, 10.0},
        {"market buy", SIDE_BUY, NAN, 10.5, true, 10.5},
        {"market sell", SIDE_SELL, NAN, 10.5, true, 10.5},
        {"market without a last price", SIDE_BUY, NAN, NAN, false, 0.0},
    };
    for (const InstantCase &c : cases) {
        SCOPED_TRACE(c.name);
        // With instant fill on and no lag set, the trade happens inside c_sim_launch itself,
        // before any market data arrives.
        Context ctx = make_context({.instant_fill = true});
        Recorder recorder(ctx.get());
        ctx->last_price = c.last_price;
        Order order = make_order(1, c.side, 4.0, c.limit);
        ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
        const std::vector<Event> fills = recorder.fills();
        if (!c.fills) {
            EXPECT_TRUE(fills.empty());
            EXPECT_EQ(order->order_state, STATE_PLACED);
            continue;
        }
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].report.price, c.price);
        EXPECT_EQ(fills[0].report.volume, 4.0);
        EXPECT_EQ(order->order_state, STATE_FILLED);
        EXPECT_EQ(order->finished_ts, 0.0); // the clock has not moved yet
        EXPECT_EQ(fills[0].report.meta.timestamp, 0.0);
    }
}

TEST(SimInstantFill, AnyLagOrTheSwitchOffKeepsTheOrderWaiting) {
    // Instant fill needs the switch on and neither lag set. A lag_ts of 1, -1 or NaN, or any
    // transaction lag, each keeps the order placed at launch. A NaN lag_ts blocks this path even
    // though it imposes no delay on later data.
    const Settings cases[] = {
        {.instant_fill = false},
        {.instant_fill = true, .lag_ts = 1.0},
        {.instant_fill = true, .lag_ts = NAN},
        {.instant_fill = true, .lag_ts = -1.0},
        {.instant_fill = true, .lag_n_transaction = 1},
    };
    for (const Settings &s : cases) {
        Context ctx = make_context(s);
        ctx->last_price = 9.0;
        Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
        ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
        EXPECT_EQ(order->order_state, STATE_PLACED) << s.instant_fill << " " << s.lag_ts << " " << s.lag_n_transaction;
    }
}

TEST(SimLag, SecondsCountFromTheOrdersOwnTimestamp) {
    Context ctx = make_context({.lag_ts = 5.0});
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0, 100.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
    // The order is stamped 100.0 and the lag is 5 seconds. Data at 100, 104 and 104.999 all come
    // too early, and the transaction at exactly 105.0 fills.
    for (double ts : {100.0, 104.0, 104.999}) {
        auto trade = transaction(ts, 9.9, 1.0, SIDE_SELL);
        c_sim_on_market_data(ctx.get(), trade.md());
        EXPECT_EQ(order->order_state, STATE_PLACED) << ts;
    }
    auto trade = transaction(105.0, 9.9, 1.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), trade.md());
    EXPECT_EQ(order->order_state, STATE_FILLED);
}

TEST(SimLag, NaNSecondsImposeNoDelay) {
    Context ctx = make_context({.lag_ts = NAN});
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0, 100.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    auto trade = transaction(100.0, 9.9, 1.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), trade.md());
    EXPECT_EQ(order->order_state, STATE_FILLED);
}

TEST(SimLag, TransactionsCountFromLaunchAndRiseBeforeMatching) {
    Context ctx = make_context({.lag_n_transaction = 3});
    auto before = transaction(1.0, 50.0, 1.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), before.md()); // seen before launch: does not count
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0, 1.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    // With a lag of three transactions, the two transactions after launch leave the order waiting.
    // The third both completes the count and trades, because the count rises before the match
    // test. The one seen before launch is not counted.
    for (int n = 1; n <= 2; ++n) {
        auto trade = transaction(2.0, 9.9, 1.0, SIDE_SELL);
        c_sim_on_market_data(ctx.get(), trade.md());
        EXPECT_EQ(order->order_state, STATE_PLACED) << n;
    }
    auto third = transaction(3.0, 9.9, 1.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), third.md());
    EXPECT_EQ(order->order_state, STATE_FILLED);
}

TEST(SimLag, WithoutTransactionsATransactionLagNeverPasses) {
    Context ctx = make_context({.lag_n_transaction = 1});
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    for (int i = 1; i <= 5; ++i) {
        // Both the quote's ask of 9.5 and the bar's low of 9.0 cross the buy limit of 10.0, yet
        // neither advances a transaction lag.
        auto quote = tick_lite(i, 9.0, 10.0, 9.5, 10.0);
        auto candle = bar(i, 10.5, 9.0, 9.8, 10.0, 98.0);
        c_sim_on_market_data(ctx.get(), quote.md());
        c_sim_on_market_data(ctx.get(), candle.md());
    }
    EXPECT_EQ(order->order_state, STATE_PLACED);
    EXPECT_EQ(order->filled_volume, 0.0);
}

// An offer that passes the lags but books nothing (zero volume): the draw
// happens before any test of volume, so it still costs one generator step.
TEST(SimHitProbability, DrawsOnlyBelowOneAndBeforeTheVolumeTest) {
    const struct {
        double hit_prob;
        bool draws;
    } cases[] = {{1.0, false}, {1.5, false}, {0.99, true}, {0.0, true}, {NAN, true}};
    for (const auto &c : cases) {
        Context ctx = make_context({.hit_prob = c.hit_prob, .seed = 12345});
        Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
        c_sim_launch(ctx.get(), order.get(), nullptr);
        // A zero-volume offer passes the lag gates but books nothing, so the only effect left to
        // observe is the draw.
        auto empty_trade = transaction(1.0, 9.0, 0.0, SIDE_SELL);
        c_sim_on_market_data(ctx.get(), empty_trade.md());
        // The state either moved by exactly one draw from the seed or is still the seed itself.
        EXPECT_EQ(ctx->rng_state, c.draws ? 0x00000c163a391e19ULL : 12345u) << c.hit_prob;
        EXPECT_EQ(order->order_state, STATE_PLACED);
    }
}

TEST(SimHitProbability, ZeroAndNaNNeverFill) {
    // With a hit probability of zero, below zero, or NaN, no draw counts as a hit, so 200 crossing
    // offers book nothing.
    for (double hit : {0.0, -1.0, double(NAN)}) {
        Context ctx = make_context({.hit_prob = hit, .seed = 5});
        Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
        c_sim_launch(ctx.get(), order.get(), nullptr);
        for (int i = 0; i < 200; ++i) {
            auto trade = transaction(1.0, 9.0, 1.0, SIDE_SELL);
            c_sim_on_market_data(ctx.get(), trade.md());
        }
        EXPECT_EQ(order->filled_volume, 0.0) << hit;
    }
}

TEST(SimHitProbability, FillsFollowTheDrawsOfTheSeed) {
    // Seed 12345 draws 0.143, 0.627, 0.770, 0.189, 0.896, 0.070, 0.670, 0.778
    // against 0.5, each hit also taking two steps for its trade id.
    Context ctx = make_context({.hit_prob = 0.5, .seed = 12345});
    Recorder recorder(ctx.get());
    Order order = make_order(1, SIDE_BUY, 10.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    std::vector<int> hits;
    // Each offer of one unit at 9.0 crosses the limit of 10.0, so only the draw decides. Offers 0,
    // 3 and 5, whose draws listed above fall below 0.5, each book one unit, 3 of the 10.
    for (int offer = 0; offer < 8; ++offer) {
        const size_t before = recorder.fills().size();
        auto trade = transaction(1.0, 9.0, 1.0, SIDE_SELL);
        c_sim_on_market_data(ctx.get(), trade.md());
        if (recorder.fills().size() > before) hits.push_back(offer);
    }
    EXPECT_EQ(hits, (std::vector<int>{0, 3, 5}));
    EXPECT_EQ(order->filled_volume, 3.0);
    EXPECT_EQ(ctx->rng_state, 0xdecd02e77e6a4427ULL);
}

struct PriceCase {
    const char *name;
    md_side side;
    double limit;
    double offer; // best price of the quote on the order's side
    double expected;
};

TEST(SimSlippage, MovesAgainstTheOrderAndTheLimitCapsIt) {
    // With a rate of 0.0001 on an offer of 100.0, the slippage is 0.01. A buy pays 100.01 and a
    // sell gets 99.99, unless the limit is nearer, in which case the price stops at the limit:
    // 100.005 and 99.995.
    const PriceCase cases[] = {
        {"market buy", SIDE_BUY, NAN, 100.0, 100.01},
        {"buy capped at its limit", SIDE_BUY, 100.005, 100.0, 100.005},
        {"buy below its limit", SIDE_BUY, 101.0, 100.0, 100.01},
        {"market sell", SIDE_SELL, NAN, 100.0, 99.99},
        {"sell capped at its limit", SIDE_SELL, 99.995, 100.0, 99.995},
    };
    for (const PriceCase &c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = make_context({.slippery_rate = 0.0001});
        Recorder recorder(ctx.get());
        Order order = make_order(1, c.side, 1.0, c.limit);
        c_sim_launch(ctx.get(), order.get(), nullptr);
        // Bid and ask are both set to the case's price and volume 5, so either side sees the same
        // offer.
        auto quote = tick_lite(1.0, c.offer, 5.0, c.offer, 5.0);
        c_sim_on_market_data(ctx.get(), quote.md());
        ASSERT_EQ(recorder.fills().size(), 1u);
        EXPECT_DOUBLE_EQ(recorder.fills()[0].report.price, c.expected);
    }
}

TEST(SimSlippage, AnOrderWithoutDirectionIsNeitherSlippedNorCapped) {
    Context ctx = make_context({.slippery_rate = 0.01});
    Recorder recorder(ctx.get());
    Order order = make_order(1, SIDE_OPEN, 5.0, 1.0); // sign 0, "limit" 1.0
    c_sim_launch(ctx.get(), order.get(), nullptr);
    // c_sim_fill is called directly on the context's only order node, with no market data, so the
    // price handling is seen alone.
    c_sim_fill(ctx.get(), ctx->orders, 5.0, 100.0);
    ASSERT_EQ(recorder.fills().size(), 1u);
    EXPECT_EQ(recorder.fills()[0].report.price, 100.0);
}

TEST(SimFill, PartialThenCompleteWithStateMoves) {
    Context ctx = make_context({.fee_rate = 0.001});
    Recorder recorder(ctx.get());
    // 500 units, multiplier 2, limit 10.0. The first quote offers 300 at ask 10.0, and the second
    // offers 300 at ask 9.5, of which only the remaining 200 are taken.
    Order order = make_order(1, SIDE_BUY, 500.0, 10.0);
    order->multiplier = 2.0;
    c_sim_launch(ctx.get(), order.get(), nullptr);

    auto first = tick_lite(10.0, 9.9, 100, 10.0, 300);
    c_sim_on_market_data(ctx.get(), first.md());
    EXPECT_EQ(order->order_state, STATE_PARTFILLED);
    EXPECT_EQ(order->filled_volume, 300.0);
    // finished_ts is set only on completion, to the completing quote's timestamp 11.0.
    EXPECT_EQ(order->finished_ts, 0.0);
    EXPECT_EQ(ctx->n_working, 1u);

    auto second = tick_lite(11.0, 9.9, 100, 9.5, 300);
    c_sim_on_market_data(ctx.get(), second.md());
    EXPECT_EQ(order->order_state, STATE_FILLED);
    EXPECT_EQ(order->filled_volume, 500.0);
    EXPECT_EQ(order->finished_ts, 11.0);
    // Notional sums volume × price × multiplier over fills: 300 × 10 × 2 = 6000 plus 200 × 9.5 × 2
    // = 3800, and the fee is 0.001 of 9800.
    EXPECT_EQ(order->filled_notional, 300 * 10.0 * 2 + 200 * 9.5 * 2);
    EXPECT_DOUBLE_EQ(order->fee, (6000.0 + 3800.0) * 0.001);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 1u);

    const std::vector<Event> fills = recorder.fills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].state, STATE_PARTFILLED);
    EXPECT_EQ(fills[1].state, STATE_FILLED);
    EXPECT_TRUE(fills[1].linked); // removed only after the listeners ran
    EXPECT_EQ(fills[1].report.volume, 200.0);
    EXPECT_EQ(fills[1].report.price, 9.5);
}

TEST(SimFill, TakingWhatRemainsCompletesEvenWhenTheSumsRound) {
    // 0.746 + (5.7 - 0.746) is 5.700000000000001 in doubles.
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 5.7, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    c_sim_fill(ctx.get(), ctx->orders, 0.746, 10.0);
    ASSERT_EQ(order->order_state, STATE_PARTFILLED);
    // A NaN volume takes exactly what remains, so the order completes at 5.7 and leaves the
    // working count.
    c_sim_fill(ctx.get(), ctx->orders, NAN, 10.0);
    EXPECT_EQ(order->order_state, STATE_FILLED);
    EXPECT_EQ(order->filled_volume, 5.7);
    EXPECT_EQ(ctx->n_working, 0u);
}

TEST(SimFill, ANodeOfAnotherContextCompletesButStaysInItsOwnList) {
    // Both orders are the first of their context at the same limit, so they
    // are filed alike: only the node itself tells them apart.
    Context mine = make_context();
    Context theirs = make_context();
    Order kept = make_order(1, SIDE_BUY, 5.0, 10.0);
    Order foreign = make_order(2, SIDE_BUY, 5.0, 10.0);
    ASSERT_EQ(c_sim_launch(mine.get(), kept.get(), nullptr), SIM_OK);
    ASSERT_EQ(c_sim_launch(theirs.get(), foreign.get(), nullptr), SIM_OK);
    // This is the other context's node, passed to a fill on mine.
    sim_order_node *const node = theirs->orders;

    c_sim_fill(mine.get(), node, NAN, 10.0);
    EXPECT_EQ(foreign->order_state, STATE_FILLED);
    // Not this context's node: neither unlinked nor freed here.
    EXPECT_EQ(mine->n_working, 1u);
    EXPECT_EQ(mine->n_finished, 0u);
    EXPECT_EQ(id_number(mine->orders->order_id), 1u);
    EXPECT_EQ(theirs->orders, node);
    EXPECT_EQ(theirs->n_working, 1u);

    // Each context still finds and cancels its own order.
    const long_md_id own = numeric_id(1);
    EXPECT_EQ(c_sim_cancel(mine.get(), &own), SIM_OK);
    EXPECT_EQ(mine->n_working, 0u);
    const long_md_id other = numeric_id(2);
    // Their order is already marked filled, yet its node still counts as working and is found by
    // id.
    EXPECT_EQ(c_sim_cancel(theirs.get(), &other), SIM_OK);
    EXPECT_EQ(theirs->n_working, 0u);
}

TEST(SimFill, ReportCarriesTheOrderAndAFreshTradeId) {
    Context ctx = make_context({.fee_rate = 0.0005});
    Recorder recorder(ctx.get());
    static const char ticker[] = "600000.SH";
    // A hand-built order with a real ticker and timestamp, so each report field can be traced to a
    // distinct source.
    Order order(DTYPE_TRADE_INSTRUCTION, 1700000000.0, nullptr, ticker);
    order->order_id = numeric_id(42);
    order->order_id.rest[2] = 0x5a; // copied whole, tail included
    order->side = SIDE_SELL;
    order->volume = 3.0;
    order->limit_price = 10.0;
    order->multiplier = 100.0;
    order->order_state = STATE_PENDING;
    c_sim_launch(ctx.get(), order.get(), nullptr);
    // The sell fills at the bid of 10.5, above its limit of 10.0, at the quote's timestamp.
    // Notional is 3 × 10.5 × 100 = 3150, and the fee is 0.0005 of that.
    auto quote = tick_lite(1700000100.5, 10.5, 10.0, 10.6, 10.0);
    c_sim_on_market_data(ctx.get(), quote.md());

    ASSERT_EQ(recorder.fills().size(), 1u);
    const md_trade_report r = recorder.fills()[0].report;
    EXPECT_EQ(r.meta.dtype, DTYPE_TRADE_REPORT);
    EXPECT_EQ(r.meta.ticker, ticker); // shared, not copied
    EXPECT_EQ(r.meta.timestamp, 1700000100.5);
    EXPECT_EQ(r.price, 10.5);
    EXPECT_EQ(r.volume, 3.0);
    EXPECT_EQ(r.side, SIDE_SELL);
    EXPECT_EQ(r.multiplier, 100.0);
    EXPECT_EQ(r.notional, 3.0 * 10.5 * 100.0);
    EXPECT_EQ(r.fee, r.notional * 0.0005);
    EXPECT_EQ(std::memcmp(&r.order_id, &order->order_id, sizeof(long_md_id)), 0);
    EXPECT_EQ(r.trade_id.id_type, LONG_ID_UUID);

    session_datetime_t expected;
    // The expected session datetime is zeroed whole before the conversion, because the comparison
    // uses memcmp over every byte.
    std::memset(&expected, 0, sizeof expected);
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(1700000100.5, &expected), 0);
    expected.date.session_type = SESSION_TYPE_NORMINAL;
    EXPECT_EQ(std::memcmp(&r.meta.session_datetime, &expected, sizeof expected), 0);
}

TEST(SimFill, AClockTheCalendarCannotConvertLeavesOnlyTheSessionType) {
    Context ctx = make_context({.instant_fill = true});
    Recorder recorder(ctx.get());
    // A generic record with a NaN timestamp moves the clock to a time the calendar cannot convert.
    // The instant fill at launch then stamps its report at that time, and only the session type is
    // filled in, with the rest left zero.
    Record<md_generic> odd(DTYPE_GENERIC, NAN);
    c_sim_on_market_data(ctx.get(), odd.md());
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);

    ASSERT_EQ(recorder.fills().size(), 1u);
    session_datetime_t expected;
    std::memset(&expected, 0, sizeof expected);
    expected.date.session_type = SESSION_TYPE_NORMINAL;
    EXPECT_EQ(std::memcmp(&recorder.fills()[0].report.meta.session_datetime, &expected, sizeof expected), 0);
}

TEST(SimFill, NaNDataNeverBooksATrade) {
    struct NaNCase {
        const char *name;
        double order_volume;
        double limit;
        std::function<void(sim_match_ctx *)> feed;
    };
    // Each case puts NaN into one input a fill would use: order volume, price, offered volume, a
    // book level, bar notional, bar range, or the slippage rate. None may book a trade or move the
    // order from STATE_PLACED.
    const std::vector<NaNCase> cases = {
        {"order volume NaN", NAN, 10.0,
         [](sim_match_ctx *ctx) {
             auto t = transaction(1.0, 9.0, 5.0, SIDE_SELL);
             c_sim_on_market_data(ctx, t.md());
         }},
        {"market order, transaction price NaN", 5.0, NAN,
         [](sim_match_ctx *ctx) {
             auto t = transaction(1.0, NAN, 5.0, SIDE_BUY);
             c_sim_on_market_data(ctx, t.md());
         }},
        {"market order, ask price NaN", 5.0, NAN,
         [](sim_match_ctx *ctx) {
             auto q = tick_lite(1.0, 9.0, 5.0, NAN, 5.0);
             c_sim_on_market_data(ctx, q.md());
         }},
        {"limit order, ask volume NaN", 5.0, 10.0,
         [](sim_match_ctx *ctx) {
             // On a transaction a NaN volume takes the whole remainder, but a NaN ask volume on a
             // quote books nothing.
             auto q = tick_lite(1.0, 9.0, 5.0, 9.5, NAN);
             c_sim_on_market_data(ctx, q.md());
         }},
        {"market order, book level price NaN", 5.0, NAN,
         [](sim_match_ctx *ctx) {
             // The first level is sound and the second has a NaN price. Not even the first level's
             // two units are booked.
             const std::vector<Level> asks = {{10.0, 2.0}, {NAN, 3.0}};
             Tick t = tick(1.0, 10.0, nullptr, &asks);
             c_sim_on_market_data(ctx, t.header.md());
         }},
        {"market order, bar notional NaN", 5.0, NAN,
         [](sim_match_ctx *ctx) {
             auto b = bar(1.0, 10.5, 9.5, 10.0, 100.0, NAN);
             c_sim_on_market_data(ctx, b.md());
         }},
        {"limit order, bar range NaN", 5.0, 10.0,
         [](sim_match_ctx *ctx) {
             auto b = bar(1.0, NAN, NAN, 10.0, 100.0, 1000.0);
             c_sim_on_market_data(ctx, b.md());
         }},
        {"limit order, slippage NaN", 5.0, 10.0,
         [](sim_match_ctx *ctx) {
             // The rate is set after launch, so only the fill step sees the NaN.
             ctx->slippery_rate = NAN;
             auto t = transaction(1.0, 9.0, 5.0, SIDE_SELL);
             c_sim_on_market_data(ctx, t.md());
         }},
    };
    for (const NaNCase &c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = make_context();
        Recorder recorder(ctx.get());
        Order order = make_order(1, SIDE_BUY, c.order_volume, c.limit);
        c_sim_launch(ctx.get(), order.get(), nullptr);
        c.feed(ctx.get());
        EXPECT_TRUE(recorder.fills().empty());
        EXPECT_EQ(order->filled_volume, 0.0);
        EXPECT_EQ(order->order_state, STATE_PLACED);
    }
}

TEST(SimFill, ANaNOfferedVolumeMeansTheWholeRemainder) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 7.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    // A NaN offered volume takes all 7 units at 9.0. The notional of 63 = 7 × 9.0 shows that
    // make_order's multiplier is one.
    auto trade = transaction(1.0, 9.0, NAN, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), trade.md());
    EXPECT_EQ(order->order_state, STATE_FILLED);
    EXPECT_EQ(order->filled_volume, 7.0);
    EXPECT_EQ(order->filled_notional, 63.0);
}

} // namespace
