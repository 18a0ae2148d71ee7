// Notional, volume check and flows of a trade report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trade_records_fixture.h"
#include "trades/report_values.h"

namespace {

using namespace velmora::trades;

// A quiet NaN is the "no value" input: report_notional computes its notional only then, and
// report_volume_acceptable lets it pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// report_notional keeps a given notional and computes one only when it is NaN: 10 * 2 * 5 = 100
// when NaN is passed, 7 stays 7, and a zero volume computes 0.
TEST(ReportNotional, ComputedOnlyWhenNaN) {
    EXPECT_EQ(report_notional(10.0, 2.0, 5.0, kNaN), 100.0);
    EXPECT_EQ(report_notional(10.0, 2.0, 5.0, 7.0), 7.0);
    EXPECT_EQ(report_notional(10.0, 0.0, 5.0, kNaN), 0.0);
    // (price * volume) * multiplier in that order: with these values the
    // other grouping rounds differently.
    const double price = 0.1, volume = 0.2, multiplier = 0.3;
    EXPECT_EQ(report_notional(price, volume, multiplier, kNaN), (price * volume) * multiplier);
    EXPECT_NE((price * volume) * multiplier, price * (volume * multiplier));
}

TEST(ReportVolume, NegativeRefusedZeroAndNaNPass) {
    EXPECT_TRUE(report_volume_acceptable(0.0));
    EXPECT_TRUE(report_volume_acceptable(kNaN));
    EXPECT_FALSE(report_volume_acceptable(-1.0));
    // Even -1e-300 is refused, so the check is a plain sign test with no tolerance.
    EXPECT_FALSE(report_volume_acceptable(-1e-300));
}

TEST(Flows, SignOfTheSideTimesTheValue) {
    const struct {
        md_side side;
        double volume_flow, notional_flow;
    } cases[] = {
        {SIDE_BUY, 3.0, 30.0}, {SIDE_SELL, -3.0, -30.0}, {SIDE_OPEN, 0.0, 0.0}, {SIDE_CLOSE, 0.0, 0.0},
        {SIDE_BID, 3.0, 30.0}, {SIDE_SHORT, -3.0, -30.0}, {-2, 3.0, 30.0}, // by the two low bits
    };
    for (const auto &c : cases) {
        // Each case starts from a buy report of volume 3 at price 10 (notional 30), so only the
        // side differs; the expected flows are +3/+30, -3/-30 or 0 depending on that side.
        md_trade_report r = trades_test::report(3.0, 10.0);
        r.side = c.side;
        // The side is streamed so that a failing case names which side it was.
        EXPECT_EQ(volume_flow(r), c.volume_flow) << c.side;
        EXPECT_EQ(notional_flow(r), c.notional_flow) << c.side;
    }
}

} // namespace
