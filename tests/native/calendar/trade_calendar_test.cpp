/*
 * Tests three trade calendar queries: c_ex_profile_calendar_locate over a sorted range of days,
 * c_ex_profile_trade_calendar_between, and c_ex_profile_is_trading_day. The answers of the last
 * two depend on EX_TRADE_CALENDAR_CACHE. With no cache every valid calendar day counts, with a
 * cache only its entries count, and an empty cache yields no days. Returned ranges are released
 * with std::free through Range, and dates are printed as text so that failures name readable days.
 * The last test activates the CN profile and checks real closures through the calendar that
 * activation installs.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calendar/profile_activation.h"
#include "calendar/trade_calendar.h"
#include "profile_fixture.h"

using calendar_test::day;
using calendar_test::ProfileTest;

namespace {

// Formats only year, month and day, so every comparison built on it ignores session_type.
std::string text(const session_date_t &d)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", d.year, d.month, d.day);
    return buffer;
}

// The days of a range, checking its head agrees with its entries.
std::vector<std::string> days_of(const session_date_range_t *range)
{
    std::vector<std::string> days;
    // A null range gives an empty list, which the case tables use to mean that null was expected.
    if (range == nullptr) return days;
    for (uint64_t i = 0; i < range->n_days; ++i) days.push_back(text(range->dates[i]));
    // Assumes that a non-null range holds at least one day, and checks that its start_date and
    // end_date match the first and last entries.
    EXPECT_EQ(text(range->start_date), days.front());
    EXPECT_EQ(text(range->end_date), days.back());
    return days;
}

// Ranges are released with std::free, so every range tested here must be freeable that way.
struct RangeDeleter {
    void operator()(session_date_range_t *range) const { std::free(range); }
};
using Range = std::unique_ptr<session_date_range_t, RangeDeleter>;

// Takes the dates by value so that temporaries from day() can be passed by address; the result
// owns the range or is null.
Range between(session_date_t a, session_date_t b)
{
    return Range(c_ex_profile_trade_calendar_between(&a, &b));
}

class TradeCalendarTest : public ProfileTest {
protected:
    // Activation installs the CN calendar as the cache.
    static void activate_cn()
    {
        // Later assertions rely on activation leaving a calendar cache installed.
        c_ex_profile_activate(&EX_PROFILE_CN);
        ASSERT_NE(EX_TRADE_CALENDAR_CACHE, nullptr);
    }
};

} // namespace

TEST_F(TradeCalendarTest, LocateClampsAndFindsTheLastDayNotAfterTheKey)
{
    const Range calendar(calendar_test::make_calendar({day(2024, 1, 2), day(2024, 1, 3), day(2024, 1, 5)}));
    struct Case {
        session_date_t key;
        int64_t index;
    };
    // locate returns the index of the last entry not after the key, so 01-04 maps to 1, which is
    // 01-03. A key before the first entry clamps to 0 and one after the last clamps to 2. The 9 in
    // day(2024, 1, 3, 9) shows that the session type plays no part.
    for (const Case c : {Case{day(2024, 1, 4), 1}, Case{day(2024, 1, 1), 0}, Case{day(2024, 2, 1), 2},
                         Case{day(2024, 1, 2), 0}, Case{day(2024, 1, 3, 9), 1}, Case{day(2024, 1, 5), 2}}) {
        EXPECT_EQ(c_ex_profile_calendar_locate(&c.key, calendar.get()), c.index) << text(c.key);
    }
    const session_date_t key = day(2024, 1, 4);
    // An empty calendar, a null calendar and a null key each give -1.
    const Range empty(calendar_test::make_calendar({}));
    EXPECT_EQ(c_ex_profile_calendar_locate(&key, empty.get()), -1);
    EXPECT_EQ(c_ex_profile_calendar_locate(&key, nullptr), -1);
    EXPECT_EQ(c_ex_profile_calendar_locate(nullptr, calendar.get()), -1);
}

TEST_F(TradeCalendarTest, BetweenWithoutCacheCountsEveryDay)
{
    // Without a cache, every day from 01-05 through 01-08 is listed, weekend included.
    const Range weekend = between(day(2024, 1, 5, 4), day(2024, 1, 8));
    ASSERT_NE(weekend, nullptr);
    EXPECT_EQ(days_of(weekend.get()), (std::vector<std::string>{"2024-01-05", "2024-01-06", "2024-01-07", "2024-01-08"}));
    // Every entry carries session type 4, while end_date keeps the 0 of the end record that was
    // passed in.
    for (uint64_t i = 0; i < weekend->n_days; ++i) EXPECT_EQ(weekend->dates[i].session_type, 4);
    EXPECT_EQ(weekend->end_date.session_type, 0) << "the end keeps its own record";

    const Range year_end = between(day(2023, 12, 31), day(2024, 1, 1));
    EXPECT_EQ(days_of(year_end.get()), (std::vector<std::string>{"2023-12-31", "2024-01-01"}));

    // Without a cache, reversed arguments fail, and so does an invalid date such as February 30.
    EXPECT_EQ(between(day(2024, 1, 3), day(2024, 1, 1)), nullptr);
    EXPECT_EQ(between(day(2024, 2, 30), day(2024, 3, 1)), nullptr);
    const session_date_t d = day(2024, 1, 1);
    EXPECT_EQ(c_ex_profile_trade_calendar_between(&d, nullptr), nullptr);
}

TEST_F(TradeCalendarTest, BetweenWithCacheSlicesTheCalendar)
{
    // The cache entries carry types 1, 2 and 1, so copies can be told apart from the arguments.
    install_cache(calendar_test::make_calendar({day(2024, 1, 2, 1), day(2024, 1, 3, 2), day(2024, 1, 5, 1)}));
    struct Case {
        session_date_t a, b;
        std::vector<std::string> days; // empty: null
    };
    // With a cache the two arguments may come in either order. A span that holds no entries gives
    // null rather than an empty range: 01-04 alone, December, and days after 01-05.
    const Case cases[] = {
        {day(2024, 1, 4), day(2024, 1, 4), {}},
        {day(2024, 1, 3), day(2024, 1, 1), {"2024-01-02", "2024-01-03"}},
        {day(2024, 1, 1), day(2024, 2, 1), {"2024-01-02", "2024-01-03", "2024-01-05"}},
        {day(2024, 1, 4), day(2024, 1, 9), {"2024-01-05"}},
        {day(2023, 12, 1), day(2023, 12, 31), {}},
        {day(2024, 1, 6), day(2024, 1, 9), {}},
    };
    for (const Case &c : cases) {
        const Range range = between(c.a, c.b);
        EXPECT_EQ(days_of(range.get()), c.days) << text(c.a) << " .. " << text(c.b);
    }
    const Range copied = between(day(2024, 1, 3), day(2024, 1, 3));
    ASSERT_NE(copied, nullptr);
    // The 2 comes from the cached entry, not from the argument's type 0.
    EXPECT_EQ(copied->dates[0].session_type, 2) << "entries are copied as cached";

    // An empty cache gives null for any span.
    install_cache(calendar_test::make_calendar({}));
    EXPECT_EQ(between(day(2024, 1, 1), day(2024, 1, 9)), nullptr);
}

TEST_F(TradeCalendarTest, IsTradingDay)
{
    const session_date_t invalid = day(2024, 2, 30);
    const session_date_t saturday = day(2024, 1, 6);
    EXPECT_FALSE(c_ex_profile_is_trading_day(&invalid));
    // Without a cache, any valid date trades, even a Saturday; only invalid dates and null fail.
    EXPECT_TRUE(c_ex_profile_is_trading_day(&saturday)) << "without a cache every real day trades";
    EXPECT_FALSE(c_ex_profile_is_trading_day(nullptr));

    // With a cache only its entries trade, and the match ignores session type, so the 7 on 01-05
    // does not matter.
    install_cache(calendar_test::make_calendar({day(2024, 1, 2), day(2024, 1, 3), day(2024, 1, 5)}));
    for (const session_date_t d : {day(2024, 1, 4), day(2024, 1, 1), day(2024, 1, 6), day(2024, 2, 30)}) {
        EXPECT_FALSE(c_ex_profile_is_trading_day(&d)) << text(d);
    }
    for (const session_date_t d : {day(2024, 1, 2), day(2024, 1, 5, 7)}) {
        EXPECT_TRUE(c_ex_profile_is_trading_day(&d)) << text(d);
    }
    // An empty cache means no day trades.
    install_cache(calendar_test::make_calendar({}));
    const session_date_t d = day(2024, 1, 2);
    EXPECT_FALSE(c_ex_profile_is_trading_day(&d));
}

// Real exchange closures through the CN calendar as the cache.
TEST_F(TradeCalendarTest, CnHolidays)
{
    activate_cn();
    struct Case {
        session_date_t date;
        bool trading;
    };
    const Case cases[] = {
        {day(2024, 2, 8), true},   {day(2024, 2, 9), false},  {day(2024, 2, 12), false},
        {day(2024, 2, 16), false}, {day(2024, 2, 19), true},  {day(2024, 9, 27), true},
        {day(2024, 9, 29), false}, {day(2024, 9, 30), true},  {day(2024, 10, 1), false},
        {day(2024, 10, 7), false}, {day(2024, 10, 8), true},  {day(2024, 10, 12), false},
        {day(2020, 1, 31), false}, {day(2020, 2, 3), true},   {day(2018, 12, 31), false},
        {day(2015, 9, 3), false},  {day(2015, 1, 5), true},   {day(2026, 12, 31), true},
    };
    for (const Case &c : cases) EXPECT_EQ(c_ex_profile_is_trading_day(&c.date), c.trading) << text(c.date);

    // 02-09 through 02-18 are closed, so the span keeps only the trading days on either side of
    // the festival.
    const Range spring = between(day(2024, 2, 7), day(2024, 2, 20));
    EXPECT_EQ(days_of(spring.get()), (std::vector<std::string>{"2024-02-07", "2024-02-08", "2024-02-19", "2024-02-20"}));
    // Reversed arguments work here too. A span made only of the 10-01..10-07 holiday gives null.
    const Range golden_week = between(day(2024, 10, 7), day(2024, 9, 28));
    EXPECT_EQ(days_of(golden_week.get()), std::vector<std::string>{"2024-09-30"});
    EXPECT_EQ(between(day(2024, 10, 1), day(2024, 10, 7)), nullptr);
}
