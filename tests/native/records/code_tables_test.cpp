// Names, signs and state sets of the record code tables.
#include <gtest/gtest.h>

#include <string>

#include "records/md_records.h"

namespace {

// Checks the tables that turn record codes into names, signs and order-state sets. Each test lists
// codes with their expected results, codes outside the tables among them, and streams the code
// into every failure message so that a miss names its case.
TEST(DataTypeNames, EveryKindHasItsClassNameAndOthersNone) {
    const struct {
        md_data_type code;
        const char *name;
    } cases[] = {
        {0, "GenericMarketData"}, {10, "GenericMarketData"}, {1, "InternalData"},
        {20, "TransactionData"},  {30, "OrderData"},         {31, "TickDataLite"},
        {32, "TickData"},         {40, "BarData"},           {50, "TradeReport"},
        {51, "TradeInstruction"},
    };
    for (const auto &c : cases) {
        // The assert stops this case before a null pointer reaches the std::string constructor
        // below, where it would be undefined behaviour rather than a failed check.
        ASSERT_NE(md_dtype_name(c.code), nullptr) << c.code;
        EXPECT_EQ(std::string(md_dtype_name(c.code)), c.name) << c.code;
    }
    // Codes next to known ones, a large one and a negative one all give null here, while the side,
    // order-type and state lookups below give the text "unknown" instead.
    for (md_data_type code : {2, 11, 33, 52, 255, -1}) EXPECT_EQ(md_dtype_name(code), nullptr) << code;
}

TEST(SideTable, NamesAndSigns) {
    const struct {
        md_side side;
        const char *name;
        int sign;
    } cases[] = {
        {0, "cancel ask", -1}, {1, "cancel", 0}, {2, "cancel bid", 1}, {4, "ask", -1},
        {6, "bid", 1},         {8, "short", -1}, {10, "buy", 1},       {11, "open", 0},
        {16, "sell", -1},      {18, "cover", 1}, {19, "close", 0},
        // Codes outside the table have no name but still a sign by their low bits.
        {3, "unknown", 0},     {20, "unknown", -1}, {-1, "unknown", 0}, {-2, "unknown", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string(md_side_name(c.side)), c.name) << c.side;
        EXPECT_EQ(md_side_sign_of(c.side), c.sign) << c.side;
    }
    // Every expected sign above matches this four-entry table indexed by the code's two low bits:
    // 20 is binary 10100, so index 0 and sign -1; -2 in two's complement ends in 10, so index 2
    // and sign +1.
    EXPECT_EQ(md_side_sign[0], -1);
    EXPECT_EQ(md_side_sign[1], 0);
    EXPECT_EQ(md_side_sign[2], 1);
    EXPECT_EQ(md_side_sign[3], 0);
}

TEST(OrderTypeTable, Names) {
    const struct {
        md_order_type type;
        const char *name;
    } cases[] = {
        {0, "generic"}, {1, "cancel"}, {10, "limit"}, {11, "limit_maker"}, {20, "market"},
        {21, "fok"},    {22, "fak"},   {23, "ioc"},   {2, "unknown"},      {-5, "unknown"},
    };
    for (const auto &c : cases) EXPECT_EQ(std::string(md_order_type_name(c.type)), c.name) << c.type;
}

TEST(OrderStateTable, NamesAndSets) {
    const struct {
        md_order_state state;
        const char *name;
        bool working, placed, done;
    } cases[] = {
        {0, "unknown", false, false, false},     {1, "rejected", false, false, true},
        {2, "invalid", false, false, true},      {3, "pending", false, false, false},
        {4, "sent", true, false, false},         {5, "placed", true, true, false},
        {6, "part-filled", true, true, false},   {7, "filled", false, false, true},
        {8, "canceling", true, true, false},     {9, "canceled", false, false, true},
        {10, "unknown", false, false, false},    {-1, "unknown", false, false, false},
        {40, "unknown", false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string(md_order_state_name(c.state)), c.name) << c.state;
        // The flags are compared as non-zero. In these cases placed is a subset of working, done
        // shares no state with either, and pending is in no set.
        EXPECT_EQ(md_state_is_working(c.state) != 0, c.working) << c.state;
        EXPECT_EQ(md_state_is_placed(c.state) != 0, c.placed) << c.state;
        EXPECT_EQ(md_state_is_done(c.state) != 0, c.done) << c.state;
    }
}

} // namespace
