// The steps of applying a report to an instruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "trade_records_fixture.h"
#include "trades/instruction_fill.h"

namespace {

using namespace velmora::trades;
using trades_test::instruction;
using trades_test::report;

// Quiet NaN, used below as an unset multiplier, volume or amount.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReportMatchesOrder, ComparesTheOrderIdsOnly) {
    md_trade_instruction order = instruction(10.0);
    // The fixture's default report carries text id "A", which the default instruction matches; "B"
    // does not.
    EXPECT_TRUE(report_matches_order(order, report(1.0, 10.0, 1.0, "A")));
    EXPECT_FALSE(report_matches_order(order, report(1.0, 10.0, 1.0, "B")));
    // Text ids compare up to the NUL: bytes after it do not count.
    md_trade_report same_text = report(1.0);
    // Byte 100 lies after the id's NUL, so changing it must not break the match.
    same_text.order_id.id_data[100] = 0x7f;
    EXPECT_TRUE(report_matches_order(order, same_text));
}

TEST(ReportMatchesOrder, TheInstructionsIdKindDecides) {
    md_trade_instruction order = instruction(10.0);
    order.order_id.id_type = LONG_ID_UINT64;
    std::memset(order.order_id.id_data, 0, LONG_ID_DATA_SIZE);
    order.order_id.id_data[0] = 'A'; // the same first eight bytes as the report's text id "A"
    // The instruction's id kind is now a 64-bit integer while the report's is text, and the ids
    // still match here because their first eight bytes agree.
    EXPECT_TRUE(report_matches_order(order, report(1.0)));
}

TEST(FirstNonFiniteAmount, NamesTheFirstAmountThatIsNotFinite) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double volume, price, notional, fee;
        const char *field; // null: every amount is finite
    } cases[] = {
        {4.0, 10.0, 40.0, 0.5, nullptr},
        {0.0, -1.0, -0.0, -0.25, nullptr}, // zero and negative amounts are finite
        {kNaN, 10.0, 40.0, 0.0, "volume"},
        {kInf, 10.0, 40.0, 0.0, "volume"},
        {-kInf, kNaN, kNaN, kNaN, "volume"}, // the first in field order
        {4.0, kNaN, 40.0, 0.0, "price"},
        {4.0, 10.0, -kInf, 0.0, "notional"},
        {4.0, 10.0, 40.0, kNaN, "fee"},
        {4.0, 10.0, 40.0, kInf, "fee"},
    };
    // Amounts are checked in the order volume, price, notional, fee; the first one that is not
    // finite is reported together with its value.
    for (const auto &c : cases) {
        md_trade_report r = report(c.volume, c.price);
        r.notional = c.notional;
        r.fee = c.fee;
        const auto found = first_non_finite_amount(r);
        if (c.field == nullptr) {
            EXPECT_FALSE(found.has_value()) << found->field;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << c.field;
        EXPECT_STREQ(found->field, c.field);
        EXPECT_FALSE(std::isfinite(found->value)) << c.field;
    }
}

TEST(ReconcileMultiplier, TakesAgreesOrConflicts) {
    const struct {
        double order_multiplier, report_multiplier;
        MultiplierCheck expected;
        double after; // the instruction's multiplier afterwards
    } cases[] = {
        {kNaN, 5.0, MultiplierCheck::taken, 5.0},
        {kNaN, kNaN, MultiplierCheck::taken, kNaN},
        {5.0, 5.0, MultiplierCheck::agrees, 5.0},
        {5.0, 10.0, MultiplierCheck::conflict, 5.0},
        {5.0, kNaN, MultiplierCheck::conflict, 5.0},
    };
    // A NaN instruction multiplier is taken from the report, even when that is NaN too; a set
    // multiplier either agrees with the report or conflicts, a NaN report included, and it then
    // stays 5.0.
    for (const auto &c : cases) {
        md_trade_instruction order = instruction(10.0, c.order_multiplier);
        // Comparing answers the same and writes nothing.
        const md_trade_instruction before = order;
        EXPECT_EQ(compare_multiplier(order, report(1.0, 10.0, c.report_multiplier)), c.expected);
        // memcmp over the whole struct also checks padding, which the copy at 502 carries over
        // unchanged.
        EXPECT_EQ(std::memcmp(&order, &before, sizeof order), 0);
        EXPECT_EQ(reconcile_multiplier(order, report(1.0, 10.0, c.report_multiplier)), c.expected)
            << c.order_multiplier << " vs " << c.report_multiplier;
        if (std::isnan(c.after)) {
            EXPECT_TRUE(std::isnan(order.multiplier));
        } else {
            EXPECT_EQ(order.multiplier, c.after);
        }
    }
}

TEST(WouldOverfill, StrictlyAboveTheVolumeOnly) {
    const struct {
        double ordered, filled, incoming;
        bool overfills;
    } cases[] = {
        {10.0, 0.0, 10.0, false}, {10.0, 0.0, 11.0, true}, {10.0, 4.0, 6.0, false},
        {10.0, 4.0, 6.5, true},   {10.0, 0.0, kNaN, false}, {kNaN, 0.0, 5.0, false},
    };
    // Overfill means filled plus incoming strictly above the volume: 4 + 6 = 10 does not overfill,
    // while 4 + 6.5 = 10.5 does. A NaN on either side makes the comparison false.
    for (const auto &c : cases) {
        md_trade_instruction order = instruction(c.ordered);
        order.filled_volume = c.filled;
        EXPECT_EQ(would_overfill(order, report(c.incoming)), c.overfills)
            << c.ordered << " " << c.filled << " " << c.incoming;
    }
}

TEST(AddToSums, AbsoluteNotionalSignedFee) {
    md_trade_instruction order = instruction(10.0);
    md_trade_report first = report(4.0, 10.0);
    first.fee = 0.5;
    md_trade_report rebate = report(2.0, 10.0);
    rebate.notional = -20.0;
    rebate.fee = -0.25;
    // Sums traced: volume 4 + 2 = 6; notional 40 + |-20| = 60, counted as an absolute value; fee
    // 0.5 + (-0.25) = 0.25, kept signed.
    add_to_sums(order, first);
    add_to_sums(order, rebate);
    EXPECT_EQ(order.filled_volume, 6.0);
    EXPECT_EQ(order.filled_notional, 60.0);
    EXPECT_EQ(order.fee, 0.25);
    // Nothing outside the sums moves.
    EXPECT_EQ(order.order_state, STATE_PENDING);
    EXPECT_EQ(order.finished_ts, 0.0);
}

TEST(FillProgress, ExactEqualityCompletes) {
    const struct {
        double ordered, filled;
        FillProgress expected;
    } cases[] = {
        {10.0, 0.0, FillProgress::none},     {10.0, 4.0, FillProgress::partial},
        {10.0, 10.0, FillProgress::complete}, {10.0, 11.0, FillProgress::partial}, // past the volume: not equal
        {10.0, -1.0, FillProgress::none},    {0.3, 0.1 + 0.2, FillProgress::partial}, // 0.30000000000000004
    };
    // Only exact equality with the volume completes, so 0.1 + 0.2 against 0.3 stays partial, 11 of
    // 10 is partial, and -1 counts as none.
    for (const auto &c : cases) {
        md_trade_instruction order = instruction(c.ordered);
        order.filled_volume = c.filled;
        EXPECT_EQ(fill_progress(order), c.expected) << c.ordered << " " << c.filled;
    }
}

} // namespace
