// The private random generator: its sequence for a seed, the uniform draw,
// trade ids, and replay after reseed and reset. Expected values were worked
// out from the generator's definition independently of this code.
#include <gtest/gtest.h>

#include <cmath>

#include "matching/sim_rng.h"
#include "sim_test_support.h"

namespace {

using namespace simtest;

// From state 12345, each step returns the new state and also stores it, as the first pair of
// checks shows.
TEST(SimRandom, XorshiftSequenceForASeed) {
    uint64_t state = 12345;
    EXPECT_EQ(c_sim_rng_step(&state), 0x00000c163a391e19ULL);
    EXPECT_EQ(state, 0x00000c163a391e19ULL);
    EXPECT_EQ(c_sim_rng_step(&state), 0x9c0eb9542f03ca65ULL);
    EXPECT_EQ(c_sim_rng_step(&state), 0xa228090ad781f4b1ULL);
}

// Each uniform draw advances the state by exactly one step: after three draws the state equals the
// third value of the sequence test. Each result is an integer times 2^-53, so it lies in [0, 1).
TEST(SimRandom, UniformDrawsAreTheTop53ScrambledBits) {
    uint64_t state = 12345;
    EXPECT_EQ(c_sim_uniform(&state), std::ldexp(1286376702746623.0, -53)); // about 0.1428
    EXPECT_EQ(c_sim_uniform(&state), std::ldexp(8513185344968803.0, -53)); // about 0.9452
    EXPECT_EQ(c_sim_uniform(&state), std::ldexp(4994628131386416.0, -53)); // about 0.5545
    EXPECT_EQ(state, 0xa228090ad781f4b1ULL);
}

// A non-zero seed becomes the state as it is; seed 0 gives a non-zero state taken from the clock.
// The context still records seed 0, and reseed sets both the seed and the state.
TEST(SimRandom, SeedZeroStartsFromTheClockAndOthersFromTheSeed) {
    EXPECT_EQ(c_sim_rng_seed_state(7), 7u);
    EXPECT_NE(c_sim_rng_seed_state(0), 0u);

    Context ctx = make_context({.seed = 0});
    EXPECT_EQ(ctx->seed, 0u);
    EXPECT_NE(ctx->rng_state, 0u);
    c_sim_reseed(ctx.get(), 99);
    EXPECT_EQ(ctx->seed, 99u);
    EXPECT_EQ(ctx->rng_state, 99u);
}

// One instant fill of a limit order: its trade id comes from the next two
// generator steps.
md_trade_report instant_fill_report(sim_match_ctx *ctx, uint64_t order_number) {
    // The Recorder is attached before the launch, and with instant_fill the launch alone must
    // produce exactly one fill.
    Recorder recorder(ctx);
    Order order = make_order(order_number, SIDE_BUY, 1.0, 10.0);
    EXPECT_EQ(c_sim_launch(ctx, order.get(), nullptr), SIM_OK);
    EXPECT_EQ(recorder.fills().size(), 1u);
    return recorder.fills().at(0).report;
}

// The state after the fill equals the second value of the sequence test, so making the trade id
// consumed exactly two steps. Bytes from 16 onward and the rest field stay zero.
TEST(SimTradeId, KindSevenFromTwoStepsWithFixedBits) {
    Context ctx = make_context({.instant_fill = true, .seed = 12345});
    const md_trade_report report = instant_fill_report(ctx.get(), 1);

    EXPECT_EQ(report.trade_id.id_type, LONG_ID_UUID);
    const uint8_t expected[16] = {0xd5, 0xfd, 0xff, 0x50, 0x53, 0x9f, 0x8f, 0x44,
                                  0x71, 0x9e, 0xc3, 0x26, 0x63, 0x93, 0xf5, 0xf1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(report.trade_id.id_data[i], expected[i]) << "byte " << i;
    for (int i = 16; i < LONG_ID_DATA_SIZE; ++i) EXPECT_EQ(report.trade_id.id_data[i], 0) << "byte " << i;
    for (uint8_t b : report.trade_id.rest) EXPECT_EQ(b, 0);
    EXPECT_EQ(ctx->rng_state, 0x9c0eb9542f03ca65ULL); // the second step is the new state
}

// For 50 ids from another seed, the high nibble of byte 7 is always 4 and the top two bits of byte
// 9 are always 2.
TEST(SimTradeId, EveryIdCarriesTheFixedBits) {
    Context ctx = make_context({.instant_fill = true, .seed = 777});
    for (uint64_t n = 1; n <= 50; ++n) {
        const md_trade_report report = instant_fill_report(ctx.get(), n);
        EXPECT_EQ(report.trade_id.id_data[7] >> 4, 0x4);
        EXPECT_EQ(report.trade_id.id_data[9] >> 6, 0x2);
    }
}

// With hit_prob 0.5 some launches get no fill, which the EXPECT_LT below requires. clear puts the
// state back to the seed, so the second run must give the same reports in the same order.
TEST(SimRandom, ResetReplaysTheSameFillsAndTradeIds) {
    Context ctx = make_context({.instant_fill = true, .hit_prob = 0.5, .seed = 4242});
    auto run = [&] {
        std::vector<md_trade_report> reports;
        for (uint64_t n = 1; n <= 20; ++n) {
            Recorder recorder(ctx.get());
            Order order = make_order(n, SIDE_SELL, 2.0, 9.0);
            c_sim_launch(ctx.get(), order.get(), nullptr);
            for (const Event &e : recorder.fills()) reports.push_back(e.report);
            c_sim_eod(ctx.get());
        }
        return reports;
    };
    const std::vector<md_trade_report> first = run();
    ASSERT_EQ(c_sim_clear(ctx.get()), SIM_OK);
    EXPECT_EQ(ctx->rng_state, 4242u);
    const std::vector<md_trade_report> second = run();

    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), 20u); // the draws do turn some offers down
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(std::memcmp(&first[i].trade_id, &second[i].trade_id, sizeof(long_md_id)), 0) << i;
        EXPECT_EQ(id_number(first[i].order_id), id_number(second[i].order_id)) << i;
    }
}

} // namespace
