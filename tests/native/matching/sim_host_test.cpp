// The seams to the host: references to order objects, publishing while
// registered, unregistering on release, and the context's own protocol for
// message payloads.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "alloc/makers/allocator_makers.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

// A host that counts references per object and logs what is published.
struct FakeHost {
    static FakeHost *current;
    std::map<void *, int> refs;
    std::vector<std::string> published;
    int unregistered = 0;
    std::vector<int> reentry; // results of calls made from inside a publisher
    sim_host hooks{};

    FakeHost() {
        current = this;
        hooks.retain = [](void *o) { ++current->refs[o]; };
        hooks.release = [](void *o) { --current->refs[o]; };
        hooks.publish_order = [](sim_match_ctx *ctx, void *o) {
            current->published.push_back("order " + std::to_string(*static_cast<int *>(o)));
            current->reentry.push_back(c_sim_eod(ctx));
            return 0;
        };
        hooks.publish_report = [](sim_match_ctx *ctx, const md_trade_report *r) {
            current->published.push_back("report " + std::to_string(r->volume));
            current->reentry.push_back(c_sim_clear(ctx));
            return -6; // a failed publish is ignored
        };
        hooks.unregister = [](sim_match_ctx *ctx) {
            ++current->unregistered;
            ctx->registration = nullptr;
            return 0;
        };
    }
    ~FakeHost() { current = nullptr; }
    bool balanced() const {
        for (const auto &[object, count] : refs) {
            if (count != 0) return false;
        }
        return true;
    }
};
FakeHost *FakeHost::current = nullptr;

TEST(SimHost, EveryPathDropsTheReferencesItTakes) {
    FakeHost host; // outlives the context, whose release drops references
    Context ctx = make_context();
    ctx->host = &host.hooks;
    int objects[5] = {0, 1, 2, 3, 4};
    std::vector<Order> orders;
    for (int i = 0; i < 5; ++i) {
        orders.push_back(make_order(i + 1, SIDE_BUY, 10.0, 10.0));
        ASSERT_EQ(c_sim_launch(ctx.get(), orders.back().get(), &objects[i]), SIM_OK);
        EXPECT_EQ(host.refs[&objects[i]], 1);
    }
    auto fill_first = transaction(1.0, 9.0, 10.0, SIDE_SELL);
    orders[1]->order_state = STATE_PENDING; // keep the others out of the fill
    orders[2]->order_state = STATE_PENDING;
    orders[3]->order_state = STATE_PENDING;
    orders[4]->order_state = STATE_PENDING;
    c_sim_on_market_data(ctx.get(), fill_first.md()); // completes order 1
    EXPECT_EQ(host.refs[&objects[0]], 0);

    c_sim_cancel(ctx.get(), &orders[1]->order_id);
    EXPECT_EQ(host.refs[&objects[1]], 0);
    c_sim_clear(ctx.get()); // drops orders 3, 4, 5
    EXPECT_TRUE(host.balanced());

    ASSERT_EQ(c_sim_launch(ctx.get(), orders[2].get(), &objects[2]), SIM_OK);
    ctx.reset(); // release drops the last one
    EXPECT_TRUE(host.balanced());
    EXPECT_EQ(host.unregistered, 0); // never registered
    EXPECT_TRUE(host.published.empty());
}

TEST(SimHost, PublishesOnlyWhileRegisteredInTheOrderOfEvents) {
    FakeHost host;
    Context ctx = make_context({.instant_fill = true});
    ctx->host = &host.hooks;
    int registration_stand_in = 0;
    ctx->registration = reinterpret_cast<sim_registration *>(&registration_stand_in);

    int object = 7;
    Order order = make_order(1, SIDE_BUY, 2.0, 10.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), &object), SIM_OK); // placed, then fills at once
    ctx->instant_fill = 0;
    Order quiet = make_order(2, SIDE_SELL, 1.0, 99.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), quiet.get(), nullptr), SIM_OK); // no object: nothing to publish
    int other = 8;
    Order canceled = make_order(3, SIDE_SELL, 1.0, 99.0);
    c_sim_launch(ctx.get(), canceled.get(), &other);
    c_sim_cancel(ctx.get(), &canceled->order_id);

    EXPECT_EQ(host.published, (std::vector<std::string>{"order 7", "report 2.000000", "order 7", "order 8",
                                                        "order 8"}));
    // Publishers are refused re-entry like listeners.
    EXPECT_EQ(host.reentry, std::vector<int>(host.published.size(), SIM_ERR_BUSY));
    EXPECT_EQ(order->order_state, STATE_FILLED);

    ctx.reset();
    EXPECT_EQ(host.unregistered, 1);
    EXPECT_TRUE(host.balanced());
}

TEST(SimHost, WithoutARegistrationNothingIsPublished) {
    FakeHost host;
    Context ctx = make_context({.instant_fill = true});
    ctx->host = &host.hooks;
    int object = 1;
    Order order = make_order(1, SIDE_BUY, 2.0, 10.0);
    c_sim_launch(ctx.get(), order.get(), &object);
    EXPECT_EQ(order->order_state, STATE_FILLED);
    EXPECT_TRUE(host.published.empty());
}

// A host that holds headers: counts per header, an optional refusal, and the
// order in which holds, references and listener calls happen.
struct HoldingHost {
    static HoldingHost *current;
    std::map<const void *, int> holds;
    std::vector<std::string> calls;
    bool refuse = false;
    sim_host hooks{};

    HoldingHost() {
        current = this;
        hooks.retain = [](void *) { current->calls.push_back("retain"); };
        hooks.release = [](void *) { current->calls.push_back("release"); };
        hooks.hold_record = [](const md_trade_instruction *header) {
            if (current->refuse) return -1;
            ++current->holds[header];
            current->calls.push_back("hold");
            return 0;
        };
        hooks.release_record = [](const md_trade_instruction *header) {
            --current->holds[header];
            current->calls.push_back("let go");
        };
    }
    ~HoldingHost() { current = nullptr; }
    int held(const Order &order) { return holds[order.get()]; }
    // A listener that notes each event and whether the node's header was held then.
    static void listen(sim_match_ctx *, int event, sim_order_node *node, void *, void *) {
        const char *names[] = {"fill", "cancel", "placed"};
        current->calls.push_back(std::string(names[event]) + (current->holds[node->header] > 0 ? " (held)" : ""));
    }
};
HoldingHost *HoldingHost::current = nullptr;

TEST(SimHolds, AHeaderIsHeldExactlyWhileItsOrderWorksWhateverEndsIt) {
    HoldingHost host;
    Context ctx = make_context();
    ctx->host = &host.hooks;
    int object = 0;
    std::vector<Order> orders;
    for (uint64_t id = 1; id <= 5; ++id) orders.push_back(make_order(id, SIDE_BUY, 10.0, 10.0));

    ASSERT_EQ(c_sim_launch(ctx.get(), orders[0].get(), &object), SIM_OK);
    ASSERT_EQ(c_sim_launch(ctx.get(), orders[1].get(), &object), SIM_OK);
    EXPECT_EQ(host.held(orders[0]) + host.held(orders[1]), 2);
    orders[1]->order_state = STATE_PENDING; // out of the fill
    auto trade = transaction(1.0, 9.0, 10.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), trade.md()); // completes order 1
    EXPECT_EQ(host.held(orders[0]), 0);
    EXPECT_EQ(host.held(orders[1]), 1);
    c_sim_cancel(ctx.get(), &orders[1]->order_id);
    EXPECT_EQ(host.held(orders[1]), 0);

    ASSERT_EQ(c_sim_launch(ctx.get(), orders[2].get(), &object), SIM_OK);
    {
        // The same header working in a second context is held twice.
        Context other = make_context();
        other->host = &host.hooks;
        ASSERT_EQ(c_sim_launch(other.get(), orders[2].get(), &object), SIM_OK);
        EXPECT_EQ(host.held(orders[2]), 2);
    }
    EXPECT_EQ(host.held(orders[2]), 1);
    c_sim_eod(ctx.get());
    EXPECT_EQ(host.held(orders[2]), 0);

    ASSERT_EQ(c_sim_launch(ctx.get(), orders[3].get(), &object), SIM_OK);
    c_sim_clear(ctx.get());
    EXPECT_EQ(host.held(orders[3]), 0);
    ASSERT_EQ(c_sim_launch(ctx.get(), orders[4].get(), &object), SIM_OK);
    EXPECT_EQ(c_sim_launch(ctx.get(), orders[4].get(), &object), SIM_ERR_DUPLICATE);
    EXPECT_EQ(host.held(orders[4]), 1);
    ctx.reset(); // release
    for (const auto &[header, count] : host.holds) EXPECT_EQ(count, 0);
}

TEST(SimHolds, TakenBeforeListenersHearOfThePlacementAndKeptUntilTheyHeardOfTheEnd) {
    HoldingHost host;
    Context ctx = make_context();
    ctx->host = &host.hooks;
    ASSERT_NE(c_sim_add_listener(ctx.get(), &HoldingHost::listen, nullptr), nullptr);
    int object = 0;
    Order filled = make_order(1, SIDE_BUY, 2.0, 10.0);
    Order canceled = make_order(2, SIDE_SELL, 1.0, 99.0);
    ASSERT_EQ(c_sim_launch(ctx.get(), filled.get(), &object), SIM_OK);
    auto part = transaction(1.0, 9.0, 1.0, SIDE_SELL);
    auto rest = transaction(2.0, 9.0, 1.0, SIDE_SELL);
    c_sim_on_market_data(ctx.get(), part.md());
    c_sim_on_market_data(ctx.get(), rest.md());
    ASSERT_EQ(c_sim_launch(ctx.get(), canceled.get(), &object), SIM_OK);
    c_sim_cancel(ctx.get(), &canceled->order_id);
    // The header is let go of before the object reference is dropped, since
    // dropping it may free the header.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hold", "retain", "placed (held)", "fill (held)", "fill (held)",
                                                    "let go", "release", "hold", "retain", "placed (held)",
                                                    "retain", "cancel (held)", "let go", "release", "release"}));
}

TEST(SimHolds, AHoldThatCannotBeTakenFailsTheLaunchAndChangesNothing) {
    HoldingHost host;
    Context ctx = make_context();
    ctx->host = &host.hooks;
    Recorder recorder(ctx.get());
    int object = 0;
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
    host.refuse = true;
    EXPECT_EQ(c_sim_launch(ctx.get(), order.get(), &object), SIM_ERR_ALLOC);
    EXPECT_EQ(order->order_state, STATE_PENDING);
    EXPECT_EQ(ctx->n_working, 0u);
    EXPECT_EQ(ctx->orders, nullptr);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(host.calls.empty()); // no reference taken either
    host.refuse = false;
    EXPECT_EQ(c_sim_launch(ctx.get(), order.get(), &object), SIM_OK);
    EXPECT_EQ(host.held(order), 1);
}

// The context must not keep the header of the first record it sees: it gets
// a protocol of its own on the same back end, safe to release from another
// thread, that lives until the context is released.
class SimOwnProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        heap_ = c_heap_allocator_new(1 << 16, 64, 1 << 20);
        ASSERT_NE(heap_, nullptr);
        root_ = c_ap_root_heap(heap_, 0); // records come without the lock
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        c_ap_free(c_ap_root_buffer(root_));
        c_heap_allocator_delete(heap_);
    }
    heap_allocator *heap_ = nullptr;
    allocator_protocol *root_ = nullptr;
};

TEST_F(SimOwnProtocol, TakenOnFirstMarketDataAndOutlivesTheRecord) {
    Context ctx = make_context();
    EXPECT_EQ(ctx->allocator, nullptr);
    {
        Record<md_transaction> first(DTYPE_TRANSACTION, 1.0, root_);
        c_sim_on_market_data(ctx.get(), first.md());
        allocator_protocol *own = ctx->allocator;
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, c_ap_protocol_from_ptr(first.get()));
        EXPECT_EQ(own->heap, heap_);
        EXPECT_EQ(own->with_freelist, 1);
        EXPECT_EQ(own->with_lock, 1);
    }
    // The first record is gone; payloads still come from the context's own.
    EXPECT_EQ(ctx->allocator->magic, AP_MAGIC);
    void *payload = c_ap_request(64, ctx->allocator);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(c_ap_protocol_from_ptr(payload)->heap, heap_);
    EXPECT_EQ(c_ap_protocol_from_ptr(payload)->with_lock, 1);
    c_ap_free(payload);

    Record<md_transaction> second(DTYPE_TRANSACTION, 2.0, root_);
    allocator_protocol *own = ctx->allocator;
    c_sim_on_market_data(ctx.get(), second.md());
    EXPECT_EQ(ctx->allocator, own); // taken once

    c_sim_clear(ctx.get());
    EXPECT_EQ(ctx->allocator, own); // kept by a reset
    ASSERT_EQ(c_sim_release(ctx.get()), SIM_OK);
    EXPECT_EQ(ctx->allocator, nullptr);
}

TEST_F(SimOwnProtocol, TakenAtLaunchWhenAnOrderComesFirst) {
    Context ctx = make_context();
    Order order = make_order(1, SIDE_BUY, 1.0, 10.0, 0.0, root_);
    ASSERT_EQ(c_sim_launch(ctx.get(), order.get(), nullptr), SIM_OK);
    ASSERT_NE(ctx->allocator, nullptr);
    EXPECT_EQ(ctx->allocator->heap, heap_);
    EXPECT_EQ(ctx->allocator->with_lock, 1);
}

TEST(SimOwnProtocolPlain, APlainRecordGivesAPlainProtocol) {
    Context ctx = make_context();
    Record<md_generic> record(DTYPE_GENERIC, 1.0);
    c_sim_on_market_data(ctx.get(), record.md());
    ASSERT_NE(ctx->allocator, nullptr);
    EXPECT_EQ(ctx->allocator->with_freelist, 0);
    EXPECT_EQ(ctx->allocator->with_shm, 0);
    EXPECT_EQ(ctx->allocator->with_lock, 1);
}

} // namespace
