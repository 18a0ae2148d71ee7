// Listeners run inside the operation that caused them, which still holds
// pointers into the working list: operations they start on the same
// context are refused, and the running operation finishes intact.
#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace {

using namespace simtest;

struct Attempts {
    Order *other = nullptr; // an order the listener tries to launch
    Record<md_transaction> *data = nullptr;
    std::vector<int> results;
    bool fill_tried = false;
};

// On every fill, try everything a careless listener might do.
void meddle(sim_match_ctx *ctx, int event, sim_order_node *node, void *, void *user) {
    if (event != SIM_EVENT_FILL) return;
    auto *a = static_cast<Attempts *>(user);
    a->results.push_back(c_sim_cancel(ctx, &node->order_id));
    a->results.push_back(c_sim_launch(ctx, a->other->get(), nullptr));
    a->results.push_back(c_sim_on_market_data(ctx, a->data->md()));
    a->results.push_back(c_sim_eod(ctx));
    a->results.push_back(c_sim_clear(ctx));
    a->results.push_back(c_sim_release(ctx));
    c_sim_fill(ctx, node, 1.0, 1.0); // does nothing while busy
    a->fill_tried = true;
    EXPECT_EQ(c_sim_find_order(ctx, &node->order_id), node); // reading is fine
}

TEST(SimReentrancy, OperationsFromAListenerAreRefusedAndTheFillCompletes) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 5.0, 10.0);
    Order other = make_order(2, SIDE_BUY, 5.0, 10.0);
    auto trade = transaction(1.0, 9.0, 3.0, SIDE_SELL); // part of the order each time
    Attempts attempts{&other, &trade, {}, false};
    ASSERT_NE(c_sim_add_listener(ctx.get(), meddle, &attempts), nullptr);
    Recorder recorder(ctx.get()); // a second listener still hears every fill

    c_sim_launch(ctx.get(), order.get(), nullptr);
    ASSERT_EQ(c_sim_on_market_data(ctx.get(), trade.md()), SIM_OK);
    ASSERT_TRUE(attempts.fill_tried);
    EXPECT_EQ(order->order_state, STATE_PARTFILLED);
    EXPECT_EQ(order->filled_volume, 3.0); // the nested fill booked nothing
    EXPECT_EQ(ctx->n_working, 1u);

    ASSERT_EQ(c_sim_on_market_data(ctx.get(), trade.md()), SIM_OK);
    EXPECT_EQ(attempts.results, std::vector<int>(12, SIM_ERR_BUSY));
    EXPECT_EQ(order->order_state, STATE_FILLED);
    EXPECT_EQ(order->filled_volume, 5.0);
    EXPECT_EQ(other->order_state, STATE_PENDING);
    EXPECT_EQ(recorder.fills().size(), 2u);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->n_finished, 1u);
    EXPECT_EQ(ctx->transaction_count, 2u);
    EXPECT_EQ(ctx->busy, 0u);

    // Once the operation is over the context takes calls again.
    EXPECT_EQ(c_sim_launch(ctx.get(), other.get(), nullptr), SIM_OK);
}

struct SelfRemoval {
    sim_listener *self = nullptr;
    sim_listener *other = nullptr;
    int remove_other = 0;
    int remove_self = 0;
    int calls = 0;
};

void remove_listeners(sim_match_ctx *ctx, int, sim_order_node *, void *, void *user) {
    auto *s = static_cast<SelfRemoval *>(user);
    ++s->calls;
    s->remove_other = c_sim_remove_listener(ctx, s->other->id);
    s->remove_self = c_sim_remove_listener(ctx, s->self->id);
}

TEST(SimReentrancy, AListenerMayRemoveItselfButNoOtherListener) {
    Context ctx = make_context();
    SelfRemoval s;
    s.self = c_sim_add_listener(ctx.get(), remove_listeners, &s);
    Recorder recorder(ctx.get());
    s.other = ctx->listeners->next;

    Order order = make_order(1, SIDE_BUY, 5.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), nullptr);
    EXPECT_EQ(s.remove_other, SIM_ERR_BUSY);
    EXPECT_EQ(s.remove_self, SIM_OK);
    EXPECT_EQ(recorder.events.size(), 1u); // the next listener was still called
    EXPECT_EQ(ctx->listeners, s.other);

    c_sim_cancel(ctx.get(), &order->order_id);
    EXPECT_EQ(s.calls, 1); // gone for good
    EXPECT_EQ(recorder.events.size(), 2u);
}

} // namespace
