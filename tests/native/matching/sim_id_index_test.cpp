// Launch and cancel find a working order by id through an index instead of a
// walk of the working list. The index must answer what the walk answers:
// the first node from the head (the newest) whose id equals, by
// c_compare_long_id with the node's id first, whose kind decides which bytes
// count. Ids of different kinds can then equal one id at once, and an order
// can be launched next to one that an id of another kind would find; those
// cases are what random sessions of mixed-kind ids keep producing here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "matching/sim_id_index.h"
#include "matching/sim_order_index.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

// What the working list gave before the index: the first node from the head.
sim_order_node *walk_find(const sim_match_ctx *ctx, const long_md_id &id) {
    for (sim_order_node *node = ctx->orders; node != nullptr; node = node->next) {
        if (c_compare_long_id(&node->order_id, &id) == 0) return node;
    }
    return nullptr;
}

long_md_id id_of(int32_t kind, std::initializer_list<uint8_t> bytes) {
    long_md_id id;
    std::memset(&id, 0, sizeof id);
    id.id_type = kind;
    size_t at = 0;
    for (uint8_t b : bytes) id.id_data[at++] = b;
    return id;
}

std::string describe(const long_md_id &id) {
    std::string text = "kind " + std::to_string(id.id_type) + " [";
    for (size_t i = 0; i < 20; ++i) text += std::to_string(id.id_data[i]) + (i < 19 ? " " : "");
    return text + " ...]";
}

class Orders {
public:
    md_trade_instruction *make(const long_md_id &id, md_side side = SIDE_BUY, double limit = 10.0) {
        kept_.push_back(make_order(0, side, 100.0, limit));
        md_trade_instruction *order = kept_.back().get();
        order->order_id = id;
        return order;
    }

private:
    std::deque<Order> kept_;
};

TEST(SimIdIndex, ReachFollowsTheKindAsTheComparisonDoes) {
    EXPECT_EQ(velmora::sim::reach_of(LONG_ID_UINT64), velmora::sim::IdReach::word);
    EXPECT_EQ(velmora::sim::reach_of(LONG_ID_INT64), velmora::sim::IdReach::word);
    EXPECT_EQ(velmora::sim::reach_of(LONG_ID_UINT128), velmora::sim::IdReach::pair);
    EXPECT_EQ(velmora::sim::reach_of(LONG_ID_INT128), velmora::sim::IdReach::pair);
    EXPECT_EQ(velmora::sim::reach_of(LONG_ID_TEXT), velmora::sim::IdReach::text);
    for (int32_t kind : std::initializer_list<int32_t>{0, LONG_ID_BYTES, LONG_ID_UUID, 99, -1}) {
        EXPECT_EQ(velmora::sim::reach_of(kind), velmora::sim::IdReach::whole) << kind;
    }
    // Bytes a reach does not read do not change its hash.
    const long_md_id a = id_of(LONG_ID_UINT64, {7, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    const long_md_id b = id_of(LONG_ID_UINT64, {7});
    EXPECT_EQ(velmora::sim::id_hash(a, velmora::sim::IdReach::word), velmora::sim::id_hash(b, velmora::sim::IdReach::word));
    const long_md_id t1 = id_of(LONG_ID_TEXT, {'A', 'B', 0, 'x'});
    const long_md_id t2 = id_of(LONG_ID_TEXT, {'A', 'B', 0, 'y'});
    EXPECT_EQ(velmora::sim::id_hash(t1, velmora::sim::IdReach::text), velmora::sim::id_hash(t2, velmora::sim::IdReach::text));
}

TEST(SimIdIndex, SeveralKindsEqualToOneIdGiveTheNewest) {
    Context ctx = make_context();
    Orders orders;
    // A 128-bit id, then a 64-bit one with the same low word: the first
    // reads 16 bytes and so does not see the second as a duplicate.
    md_trade_instruction *wide = orders.make(id_of(LONG_ID_UINT128, {5, 0, 0, 0, 0, 0, 0, 0, 9}));
    md_trade_instruction *narrow = orders.make(id_of(LONG_ID_UINT64, {5}));
    ASSERT_EQ(c_sim_launch(ctx.get(), wide, nullptr), SIM_OK);
    ASSERT_EQ(c_sim_launch(ctx.get(), narrow, nullptr), SIM_OK);

    // Both equal this id (each by its own kind): the newer is found.
    const long_md_id both = id_of(LONG_ID_UINT128, {5, 0, 0, 0, 0, 0, 0, 0, 9});
    EXPECT_EQ(c_sim_find_order(ctx.get(), &both)->header, narrow);
    EXPECT_EQ(walk_find(ctx.get(), both)->header, narrow);
    // A text id whose first 8 bytes are those of 5 also equals the 64-bit one.
    const long_md_id text = id_of(LONG_ID_TEXT, {5});
    EXPECT_EQ(c_sim_find_order(ctx.get(), &text)->header, narrow);

    // With the newer one gone, the older one is what equals.
    ASSERT_EQ(c_sim_cancel(ctx.get(), &narrow->order_id), SIM_OK);
    EXPECT_EQ(c_sim_find_order(ctx.get(), &both)->header, wide);
    EXPECT_EQ(c_sim_find_order(ctx.get(), &text), nullptr);

    // The other way round the 128-bit id is a duplicate: the 64-bit order
    // reads only the 8 bytes the two share.
    Context other = make_context();
    ASSERT_EQ(c_sim_launch(other.get(), orders.make(id_of(LONG_ID_UINT64, {5})), nullptr), SIM_OK);
    EXPECT_EQ(c_sim_launch(other.get(), orders.make(id_of(LONG_ID_UINT128, {5, 0, 0, 0, 0, 0, 0, 0, 9})), nullptr),
              SIM_ERR_DUPLICATE);
}

TEST(SimIdIndex, NoneEqualsEveryIdWhoseBytesAreZero) {
    // An order without an id (kind 0) compares all 128 bytes: an id 0 of any
    // kind finds it, and an order with id 0 finds an id of None.
    Context ctx = make_context();
    Orders orders;
    md_trade_instruction *none = orders.make(id_of(0, {}));
    ASSERT_EQ(c_sim_launch(ctx.get(), none, nullptr), SIM_OK);
    for (int32_t kind : std::initializer_list<int32_t>{LONG_ID_UINT64, LONG_ID_TEXT, LONG_ID_UUID, 0}) {
        const long_md_id zero = id_of(kind, {});
        EXPECT_EQ(c_sim_find_order(ctx.get(), &zero), walk_find(ctx.get(), zero)) << kind;
        ASSERT_NE(c_sim_find_order(ctx.get(), &zero), nullptr) << kind;
        EXPECT_EQ(c_sim_launch(ctx.get(), orders.make(zero), nullptr), SIM_ERR_DUPLICATE) << kind;
    }
}

// ---- Random sessions against the walk ----

class IdSession {
public:
    explicit IdSession(uint64_t seed, size_t resting) : rng_(seed), resting_(resting) {}

    void run(size_t steps) {
        Context ctx = make_context();
        Orders orders;
        clock_ = 1.0;
        for (size_t step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            this->step(ctx.get(), orders);
            if (::testing::Test::HasFatalFailure()) return;
            for (int q = 0; q < 4; ++q) {
                const long_md_id id = chance(0.5) && ctx->n_working != 0 ? some_working_id(ctx.get()) : random_id();
                ASSERT_EQ(c_sim_find_order(ctx.get(), &id), walk_find(ctx.get(), id)) << describe(id);
            }
        }
        EXPECT_GT(launched_, 0u);
        EXPECT_GT(refused_, 0u); // ids do meet
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Ids drawn from few byte patterns of every kind, so that ids of
    // different kinds often agree on the bytes one of them reads.
    long_md_id random_id() {
        static constexpr int32_t kKinds[] = {0, LONG_ID_UINT128, LONG_ID_INT128, LONG_ID_UINT64, LONG_ID_INT64,
                                             LONG_ID_TEXT, LONG_ID_BYTES, LONG_ID_UUID, 42};
        long_md_id id;
        std::memset(&id, 0, sizeof id);
        id.id_type = kKinds[uniform(0, static_cast<int>(std::size(kKinds)) - 1)];
        if (id.id_type == LONG_ID_TEXT) {
            const int length = chance(0.05) ? static_cast<int>(LONG_ID_DATA_SIZE) : uniform(0, 3);
            for (int i = 0; i < length; ++i) id.id_data[i] = static_cast<uint8_t>('A' + uniform(0, 2));
            // Bytes after the NUL, which a text id does not read.
            if (length < 120 && chance(0.3)) id.id_data[length + 1 + uniform(0, 5)] = static_cast<uint8_t>(uniform(1, 3));
            return id;
        }
        id.id_data[0] = static_cast<uint8_t>(uniform(0, 12));
        if (chance(0.3)) id.id_data[1] = static_cast<uint8_t>('A' + uniform(0, 2));
        if (chance(0.3)) id.id_data[8] = static_cast<uint8_t>(uniform(0, 2));
        if (chance(0.1)) id.id_data[uniform(16, static_cast<int>(LONG_ID_DATA_SIZE) - 1)] = 1;
        return id;
    }

    long_md_id some_working_id(const sim_match_ctx *ctx) {
        size_t depth = std::uniform_int_distribution<size_t>(0, ctx->n_working - 1)(rng_);
        const sim_order_node *node = ctx->orders;
        while (depth-- > 0) node = node->next;
        return node->order_id;
    }

    sim_order_node *some_working_node(const sim_match_ctx *ctx) {
        size_t depth = std::uniform_int_distribution<size_t>(0, ctx->n_working - 1)(rng_);
        sim_order_node *node = ctx->orders;
        while (depth-- > 0) node = node->next;
        return node;
    }

    void step(sim_match_ctx *ctx, Orders &orders) {
        const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
        if (roll < (ctx->n_working < resting_ ? 0.55 : 0.2)) {
            const long_md_id id = random_id();
            const bool duplicate = walk_find(ctx, id) != nullptr;
            md_trade_instruction *order = orders.make(id, chance(0.5) ? SIDE_BUY : SIDE_SELL, 10.0 + uniform(-3, 3));
            ASSERT_EQ(c_sim_launch(ctx, order, nullptr), duplicate ? SIM_ERR_DUPLICATE : SIM_OK) << describe(id);
            ++(duplicate ? refused_ : launched_);
        } else if (roll < 0.75) {
            const long_md_id id = chance(0.8) && ctx->n_working != 0 ? some_working_id(ctx) : random_id();
            const bool working = walk_find(ctx, id) != nullptr;
            ASSERT_EQ(c_sim_cancel(ctx, &id), working ? SIM_OK : SIM_ERR_NOT_WORKING) << describe(id);
        } else if (roll < 0.93) {
            if (ctx->n_working == 0) return;
            // A fill of the whole order takes it out, a part leaves it.
            sim_order_node *node = some_working_node(ctx);
            c_sim_fill(ctx, node, chance(0.7) ? NAN : 10.0, node->header->limit_price);
        } else if (roll < 0.97) {
            // A record that fills every order it crosses.
            auto trade = transaction(clock_ += 1.0, 10.0 + uniform(-3, 3), 1000.0, chance(0.5) ? SIDE_BUY : SIDE_SELL);
            ASSERT_EQ(c_sim_on_market_data(ctx, trade.md()), SIM_OK);
        } else if (roll < 0.99) {
            ASSERT_EQ(c_sim_eod(ctx), SIM_OK);
        } else {
            ASSERT_EQ(c_sim_clear(ctx), SIM_OK);
        }
        ASSERT_EQ(ctx->index == nullptr ? 0u : ctx->index->ids.size(), ctx->n_working);
    }

    std::mt19937_64 rng_;
    size_t resting_;
    double clock_ = 1.0;
    size_t launched_ = 0;
    size_t refused_ = 0;
};

TEST(SimIdIndex, RandomSessionsOfMixedIdsMatchAWalkOfTheWholeList) {
    // A handful of orders, dozens, and hundreds (the table grows, and entries
    // shift back past many removals).
    for (size_t resting : {4u, 40u, 400u}) {
        for (uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE("resting " + std::to_string(resting) + " seed " + std::to_string(seed));
            IdSession(seed, resting).run(3000);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
