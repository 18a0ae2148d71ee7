// Order entry and exit: launch, duplicate ids, cancel, end of day, reset,
// and the result codes for missing arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "sim_test_support.h"

namespace {

using namespace simtest;

// Moves the clock without offering anything.
void advance_clock(sim_match_ctx *ctx, double ts) {
    // ASSERT_EQ inside a void helper leaves only the helper on failure, so the calling test goes
    // on and reports its own checks as well.
    Record<md_generic> tick(DTYPE_GENERIC, ts);
    ASSERT_EQ(c_sim_on_market_data(ctx, tick.md()), SIM_OK);
}

TEST(SimLaunch, MarksPlacedLinksAndNotifies) {
    Context ctx = make_context();
    Recorder recorder(ctx.get());
    // The clock is moved to 100 after the order is made with its own stamp of 50, so the check
    // below can tell which of the two launch uses.
    advance_clock(ctx.get(), 100.0);
    Order order = make_order(1, SIDE_BUY, 10.0, 9.0, 50.0);
    int object = 0;

    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), &object), SIM_OK);
    EXPECT_EQ(order->order_state, STATE_PLACED);
    // placed_ts takes the context's clock (100), not the order's stamp (50).
    EXPECT_EQ(order->placed_ts, 100.0);
    EXPECT_EQ(ctx->n_working, 1u);
    sim_order_node *node = c_sim_find_order(ctx.get(), &order->order_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->header, order.get());
    // The third launch argument is kept as the node's order pointer, and the PLACED event below
    // reports the node as still linked.
    EXPECT_EQ(node->order, &object);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].event, SIM_EVENT_PLACED);
    EXPECT_TRUE(recorder.events[0].linked);
}

TEST(SimLaunch, BeforeAnyMarketDataTheClockIsZero) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 10.0, 9.0, 50.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
    // With no market data yet the context clock is still 0, so placed_ts is 0 even though the
    // order is stamped 50.
    EXPECT_EQ(order->placed_ts, 0.0);
}

TEST(SimLaunch, DuplicateIdIsRefusedUntilTheFirstLeaves) {
    Context ctx = make_context();
    Recorder recorder(ctx.get());
    Order first = make_order(7, SIDE_BUY, 10.0, 9.0);
    Order second = make_order(7, SIDE_SELL, 5.0, 11.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), first.get(), nullptr), SIM_OK);

    // A second order under id 7 is refused while the first works; it stays PENDING, the working
    // count stays 1, and no event is sent (still only the first PLACED).
    EXPECT_EQ(c_sim_launch(ctx.get(), second.get(), nullptr), SIM_ERR_DUPLICATE);
    EXPECT_EQ(second->order_state, STATE_PENDING);
    EXPECT_EQ(ctx->n_working, 1u);
    // A lookup by the refused order's id still reaches the first order's header, since both carry
    // id 7.
    EXPECT_EQ(c_sim_find_order(ctx.get(), &second->order_id)->header, first.get());
    EXPECT_EQ(recorder.events.size(), 1u);

    // Once the first order is canceled the id is free, and the same second header can be launched.
    ASSERT_EQ(c_sim_cancel(ctx.get(), &first->order_id), SIM_OK);
    EXPECT_EQ(c_sim_launch(ctx.get(), second.get(), nullptr), SIM_OK);
    EXPECT_EQ(second->order_state, STATE_PLACED);
}

TEST(SimLaunch, AHeaderThatIsNoInstructionIsRefused) {
    Context ctx = make_context();
    Record<md_transaction> trade(DTYPE_TRANSACTION, 1.0);
    trade->price = 10.0;
    const md_transaction before = *trade.get();
    // A transaction record passed as an instruction gives SIM_ERR_NULL, like a null header.
    EXPECT_EQ(c_sim_launch(ctx.get(), reinterpret_cast<md_trade_instruction *>(trade.get()), nullptr), SIM_ERR_NULL);
    // The refused record is compared byte for byte, so launch writes nothing into it.
    EXPECT_EQ(std::memcmp(&before, trade.get(), sizeof before), 0);
    EXPECT_EQ(ctx->n_working, 0u);
}

TEST(SimCoreArguments, NullArgumentsGiveMinusOneAndChangeNothing) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
    Record<md_generic> data(DTYPE_GENERIC, 5.0);

    // Each entry point that returns a code gives SIM_ERR_NULL for a null context or argument;
    // lookups and add_listener give nullptr instead.
    EXPECT_EQ(c_sim_launch(nullptr, order.get(), nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_launch(ctx.get(), nullptr, nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_cancel(nullptr, &order->order_id), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_cancel(ctx.get(), nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_eod(nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_on_market_data(nullptr, data.md()), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_on_market_data(ctx.get(), nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_clear(nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_release(nullptr), SIM_ERR_NULL);
    EXPECT_EQ(c_sim_find_order(nullptr, &order->order_id), nullptr);
    EXPECT_EQ(c_sim_find_order(ctx.get(), nullptr), nullptr);
    EXPECT_EQ(c_sim_add_listener(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(c_sim_remove_listener(ctx.get(), nullptr), SIM_ERR_NULL);
    // The void calls have no code to check: they must return without touching the context, which
    // the checks at the end confirm.
    c_sim_fill(nullptr, nullptr, 1.0, 1.0);
    c_sim_fill(ctx.get(), nullptr, 1.0, 1.0);
    // A zeroed node has a null header, so fill has no order to apply the volume to.
    sim_order_node headless = {};
    c_sim_fill(ctx.get(), &headless, 1.0, 1.0);
    c_sim_notify(nullptr, SIM_EVENT_FILL, nullptr, nullptr);
    c_sim_reseed(nullptr, 3);
    c_sim_match_book(nullptr, data.md());

    // After all the refused calls the order is still PENDING and the context keeps its starting
    // state: clock 0 and last_price NaN.
    EXPECT_EQ(order->order_state, STATE_PENDING);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->timestamp, 0.0);
    EXPECT_TRUE(std::isnan(ctx->last_price));
}

TEST(SimCancel, CancelsAWorkingOrderAndRefusesOthers) {
    Context ctx = make_context();
    Recorder recorder(ctx.get());
    Order order = make_order(3, SIDE_BUY, 500.0, 10.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
    // Ask 300 at 10.0 meets the buy limit of 10.0, so 300 of the 500 fill and the order stays
    // working; the record also sets the clock to 20.
    auto ask = tick_lite(20.0, 9.9, 100, 10.0, 300);
    c_sim_on_market_data(ctx.get(), ask.md()); // part-fills 300 at 20.0
    ASSERT_EQ(order->order_state, STATE_PARTFILLED);

    const long_md_id unknown = numeric_id(99);
    // An unknown id gives SIM_ERR_NOT_WORKING and leaves the working count at 1.
    EXPECT_EQ(c_sim_cancel(ctx.get(), &unknown), SIM_ERR_NOT_WORKING);
    EXPECT_EQ(ctx->n_working, 1u);

    ASSERT_EQ(c_sim_cancel(ctx.get(), &order->order_id), SIM_OK);
    EXPECT_EQ(order->order_state, STATE_CANCELED);
    EXPECT_EQ(order->canceled_ts, 20.0);
    // A cancel keeps the volume already filled; it only ends the order and stamps canceled_ts with
    // the clock (20).
    EXPECT_EQ(order->filled_volume, 300.0);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 1u);
    const std::vector<Event> cancels = recorder.of(SIM_EVENT_CANCEL);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(cancels[0].linked); // listeners see the node before it goes
    EXPECT_EQ(cancels[0].state, STATE_CANCELED);

    EXPECT_EQ(c_sim_cancel(ctx.get(), &order->order_id), SIM_ERR_NOT_WORKING);
}

TEST(SimCancel, AnOrderMarkedFilledFromOutsideKeepsItsStateButLeaves) {
    Context ctx = make_context();
    Order order = make_order(3, SIDE_BUY, 5.0, 10.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
    // A state set from outside is not checked at cancel time: the order is still in the list, so
    // the cancel succeeds.
    order->order_state = STATE_FILLED;
    ASSERT_EQ(c_sim_cancel(ctx.get(), &order->order_id), SIM_OK);
    EXPECT_EQ(order->order_state, STATE_FILLED);
    // canceled_ts stays 0 and the state stays FILLED, yet the order leaves the list and counts as
    // finished.
    EXPECT_EQ(order->canceled_ts, 0.0);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 1u);
}

TEST(SimEndOfDay, CancelsEveryOrderNewestFirst) {
    Context ctx = make_context();
    Recorder recorder(ctx.get());
    std::vector<Order> orders;
    for (uint64_t n = 1; n <= 3; ++n) {
        orders.push_back(make_order(n, SIDE_SELL, 1.0, 20.0));
        ASSERT_EQ(c_sim_launch(ctx.get(), orders.back().get(), nullptr), SIM_OK);
    }
    advance_clock(ctx.get(), 30.0);
    ASSERT_EQ(c_sim_eod(ctx.get()), SIM_OK);

    const std::vector<Event> cancels = recorder.of(SIM_EVENT_CANCEL);
    ASSERT_EQ(cancels.size(), 3u);
    // Cancels come newest first: 3, 2, 1, the reverse of launch order.
    EXPECT_EQ(cancels[0].order_id, 3u);
    EXPECT_EQ(cancels[1].order_id, 2u);
    EXPECT_EQ(cancels[2].order_id, 1u);
    for (const Order &o : orders) {
        EXPECT_EQ(o->order_state, STATE_CANCELED);
        EXPECT_EQ(o->canceled_ts, 30.0);
    }
    EXPECT_EQ(ctx->orders, nullptr);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 3u);
    EXPECT_EQ(c_sim_eod(ctx.get()), SIM_OK); // nothing left: nothing happens
    // The 6 events are 3 PLACED and 3 CANCEL; the second end of day adds none.
    EXPECT_EQ(recorder.events.size(), 6u);
}

TEST(SimClear, DropsOrdersQuietlyAndKeepsSettingsAndListeners) {
    Context ctx = make_context({.fee_rate = 0.01, .lag_ts = 2.0, .hit_prob = 0.9, .slippery_rate = 0.001,
                                .incremental_order_volume = true, .seed = 31});
    Recorder recorder(ctx.get());
    Order a = make_order(1, SIDE_BUY, 1.0, 5.0), b = make_order(2, SIDE_SELL, 1.0, 50.0);
    c_sim_launch(ctx.get(), a.get(), nullptr);
    c_sim_launch(ctx.get(), b.get(), nullptr);
    // A buy trade at 20 crosses neither order (buy limit 5 is below it, sell limit 50 above it),
    // so both stay PLACED before the clear.
    auto trade = transaction(10.0, 20.0, 5.0, SIDE_BUY);
    c_sim_on_market_data(ctx.get(), trade.md());
    const size_t told = recorder.events.size();

    ASSERT_EQ(c_sim_clear(ctx.get()), SIM_OK);
    EXPECT_EQ(recorder.events.size(), told);
    EXPECT_EQ(a->order_state, STATE_PLACED); // orders are not touched
    EXPECT_EQ(ctx->orders, nullptr);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 0u);
    EXPECT_EQ(ctx->timestamp, 0.0);
    EXPECT_TRUE(std::isnan(ctx->last_price));
    EXPECT_EQ(ctx->transaction_count, 0u);
    // The random state goes back to the seed (31), so draws after a clear repeat those of a new
    // context.
    EXPECT_EQ(ctx->rng_state, 31u);
    EXPECT_EQ(ctx->seed, 31u);
    EXPECT_EQ(ctx->fee_rate, 0.01);
    EXPECT_EQ(ctx->lag_ts, 2.0);
    EXPECT_EQ(ctx->hit_prob, 0.9);
    EXPECT_EQ(ctx->slippery_rate, 0.001);
    EXPECT_EQ(ctx->incremental_order_volume, 1);
    EXPECT_NE(ctx->allocator, nullptr);

    // Launch accepts a header already in PLACED state, once no working order holds its id.
    ASSERT_EQ(c_sim_launch(ctx.get(), a.get(), nullptr), SIM_OK); // the id is free again
    EXPECT_EQ(recorder.events.back().event, SIM_EVENT_PLACED);
}

TEST(SimListeners, CalledInTheOrderAddedAndRemovable) {
    Context ctx = make_context();
    std::vector<int> calls;
    // Each listener gets its own pair as user data, so the vector records which listener ran and
    // in what order.
    auto fn = [](sim_match_ctx *, int, sim_order_node *, void *, void *user) {
        auto *tag = static_cast<std::pair<std::vector<int> *, int> *>(user);
        tag->first->push_back(tag->second);
    };
    std::pair<std::vector<int> *, int> one{&calls, 1}, two{&calls, 2};
    sim_listener *first = c_sim_add_listener(ctx.get(), fn, &one);
    ASSERT_NE(c_sim_add_listener(ctx.get(), fn, &two), nullptr);
    Order order = make_order(1, SIDE_BUY, 1.0, 1.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Removal takes the id the listener record returned by add_listener holds.
    EXPECT_EQ(c_sim_remove_listener(ctx.get(), first->id), SIM_OK);
    // A pointer that names no listener is refused with SIM_ERR_NULL and removes nothing.
    EXPECT_EQ(c_sim_remove_listener(ctx.get(), &calls), SIM_ERR_NULL); // not a listener
    c_sim_cancel(ctx.get(), &order->order_id);
    // Only the second listener hears the cancel, so 2 is appended once.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

} // namespace
