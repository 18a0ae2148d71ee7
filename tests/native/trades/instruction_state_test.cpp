// State stamps, reset and derived values of an instruction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trade_records_fixture.h"
#include "trades/instruction_state.h"

namespace {

using namespace velmora::trades;
using trades_test::instruction;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ApplyState, EachStampBelongsToOneState) {
    const struct {
        md_order_state state;
        double placed, finished, canceled;
    } cases[] = {
        {STATE_PLACED, 7.0, 0.0, 0.0},   {STATE_FILLED, 0.0, 7.0, 0.0},    {STATE_CANCELED, 0.0, 0.0, 7.0},
        {STATE_SENT, 0.0, 0.0, 0.0},     {STATE_CANCELING, 0.0, 0.0, 0.0}, {STATE_PARTFILLED, 0.0, 0.0, 0.0},
        {42, 0.0, 0.0, 0.0},             {-1, 0.0, 0.0, 0.0},
    };
    // Only PLACED, FILLED and CANCELED write a stamp; other states, including the out-of-range 42
    // and -1, are still stored but leave every stamp at 0.
    for (const auto &c : cases) {
        md_trade_instruction order = instruction(10.0);
        apply_state(order, c.state, 7.0);
        EXPECT_EQ(order.order_state, c.state);
        EXPECT_EQ(order.placed_ts, c.placed) << c.state;
        EXPECT_EQ(order.finished_ts, c.finished) << c.state;
        EXPECT_EQ(order.canceled_ts, c.canceled) << c.state;
    }
}

TEST(ApplyState, SettingAStateAgainOverwritesItsStamp) {
    md_trade_instruction order = instruction(10.0);
    apply_state(order, STATE_PLACED, 1.0);
    // Setting a later state keeps the earlier stamps, so canceled_ts stays 2.0 while placed_ts is
    // overwritten with 3.0.
    apply_state(order, STATE_CANCELED, 2.0);
    apply_state(order, STATE_PLACED, 3.0); // no transition is refused
    EXPECT_EQ(order.order_state, STATE_PLACED);
    EXPECT_EQ(order.placed_ts, 3.0);
    EXPECT_EQ(order.canceled_ts, 2.0);
}

TEST(ResetProgress, ClearsTheBlockAndKeepsTheOrder) {
    md_trade_instruction order = instruction(10.0, 5.0);
    order.limit_price = 9.5;
    order.order_type = ORDER_LIMIT;
    order.order_state = STATE_FILLED;
    order.filled_volume = 10.0;
    order.filled_notional = 500.0;
    order.fee = 1.5;
    order.placed_ts = 1.0;
    order.canceled_ts = 2.0;
    order.finished_ts = 3.0;
    const md_trade_instruction before = order;
    // Reset returns the state to pending and zeroes the six progress fields, while the order's own
    // terms and id stay as they were.
    reset_progress(order);
    EXPECT_EQ(order.order_state, STATE_PENDING);
    for (double v : {order.filled_volume, order.filled_notional, order.fee, order.placed_ts, order.canceled_ts,
                     order.finished_ts}) {
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_EQ(order.volume, before.volume);
    EXPECT_EQ(order.multiplier, before.multiplier);
    EXPECT_EQ(order.limit_price, before.limit_price);
    EXPECT_EQ(order.order_type, before.order_type);
    EXPECT_EQ(std::memcmp(&order.order_id, &before.order_id, sizeof order.order_id), 0);
}

TEST(AveragePrice, NeedsFilledVolumeAndMultiplier) {
    const struct {
        double notional, filled, multiplier, expected;
    } cases[] = {
        {1000.0, 10.0, 10.0, 10.0}, {0.0, 0.0, 1.0, kNaN}, {100.0, 10.0, 0.0, kNaN},
        // NaN counts as non-zero: the division runs and gives NaN.
        {100.0, 10.0, kNaN, kNaN},  {105.0, 10.0, 1.0, 10.5},
    };
    // Average is notional / filled / multiplier, so 1000 / 10 / 10 = 10 and 105 / 10 / 1 = 10.5; a
    // zero filled volume or multiplier gives NaN instead.
    for (const auto &c : cases) {
        md_trade_instruction order = instruction(10.0, c.multiplier);
        order.filled_notional = c.notional;
        order.filled_volume = c.filled;
        const double got = average_price(order);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.notional << " " << c.filled << " " << c.multiplier;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(WorkingVolume, VolumeLessFilled) {
    md_trade_instruction order = instruction(10.0);
    order.filled_volume = 4.0;
    // Working volume is 10 - 4 = 6.
    EXPECT_EQ(working_volume(order), 6.0);
}

TEST(InstructionVolume, MustBePositiveNaNPasses) {
    // Zero, negative zero and negative volumes are refused, while NaN is accepted.
    EXPECT_TRUE(instruction_volume_acceptable(0.5));
    EXPECT_TRUE(instruction_volume_acceptable(kNaN));
    EXPECT_FALSE(instruction_volume_acceptable(0.0));
    EXPECT_FALSE(instruction_volume_acceptable(-0.0));
    EXPECT_FALSE(instruction_volume_acceptable(-1.0));
}

} // namespace
