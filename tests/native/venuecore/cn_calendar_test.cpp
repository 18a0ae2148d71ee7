/*
 * Checks the CN exchange profile's calendar from several sides: the holiday table compiled in from
 * the library's own data, the full calendar returned by c_ex_profile_cn_get_calendar, session
 * types for dates inside and outside the covered years, the activation hook that installs a heap
 * copy in EX_TRADE_CALENDAR_CACHE, and trade_calendar ranges for the CN and default profiles. The
 * fixture promotes the globals before every test and keeps the calendar pointer. Dates are
 * compared through their day ordinals, from which weekdays are also derived. The tests that touch
 * the global cache put the previous pointer back before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "venuecore/exchange_profile.h"

namespace {

// Holds one row of the CN_HOLIDAY table, using the same field order as the macro's arguments.
struct Holiday {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

// The library's own data table.
constexpr Holiday kHolidays[] = {
#define CN_HOLIDAY(year, month, day) {year, month, day},
#include "../../../outside/venuecore/cn_holidays.inc"
#undef CN_HOLIDAY
};

bool is_weekday(const session_date_t &d)
{
    // Ordinal 1 is a Monday, so (1 + 6) % 7 = 0; the results 0 to 4 are Monday to Friday and 5 and
    // 6 are the weekend.
    return (c_ex_profile_date_to_ordinal(&d) + 6) % 7 < 5; // 0001-01-01 was a Monday
}

class CnCalendarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Promotion has to succeed before the calendar is read. An ASSERT in SetUp stops the test
        // before its body runs.
        ASSERT_EQ(c_ex_profile_promote_globals(), 0);
        calendar_ = c_ex_profile_cn_get_calendar();
        ASSERT_NE(calendar_, nullptr);
    }
    const session_date_range_t *calendar_ = nullptr;
};

} // namespace

TEST_F(CnCalendarTest, HolidayTableIsSortedWeekdayClosures)
{
    // Starting at 0 works because a valid date never has ordinal 0 (the ASSERT_NE below), so the
    // first row always passes the strictly ascending check.
    uint32_t previous = 0;
    for (const Holiday &h : kHolidays) {
        const session_date_t d{h.year, h.month, h.day, 0};
        const uint32_t ordinal = c_ex_profile_date_to_ordinal(&d);
        ASSERT_NE(ordinal, 0u) << h.year << "-" << int{h.month} << "-" << int{h.day};
        EXPECT_GT(ordinal, previous) << h.year << "-" << int{h.month} << "-" << int{h.day};
        // Every row must be a weekday, and the profile must report it as non-trading.
        EXPECT_TRUE(is_weekday(d)) << h.year << "-" << int{h.month} << "-" << int{h.day};
        EXPECT_EQ(EX_PROFILE_CN.resolve_session_type(h.year, h.month, h.day), SESSION_TYPE_NON_TRADING)
            << h.year << "-" << int{h.month} << "-" << int{h.day};
        previous = ordinal;
    }
}

// The calendar is weekdays less holidays, ascending, with a consistent head,
// and its yearly totals are the exchanges' published trading-day counts.
TEST_F(CnCalendarTest, CalendarShapeAndYearlyTradingDays)
{
    const session_date_range_t &c = *calendar_;
    ASSERT_GT(c.n_days, 0u);
    // The head's start_date and end_date must match the first and last entries of dates.
    EXPECT_EQ(c_ex_profile_date_to_ordinal(&c.start_date), c_ex_profile_date_to_ordinal(&c.dates[0]));
    EXPECT_EQ(c_ex_profile_date_to_ordinal(&c.end_date), c_ex_profile_date_to_ordinal(&c.dates[c.n_days - 1]));
    EXPECT_EQ(c.dates[0].year, 2015);
    EXPECT_EQ(c.dates[0].day, 5); // 2015-01-05, after New Year and a weekend
    EXPECT_EQ(c.end_date.year, 2026);
    std::map<int, int> per_year;
    uint32_t previous = 0;
    for (uint64_t i = 0; i < c.n_days; ++i) {
        const session_date_t &d = c.dates[i];
        // A strictly increasing ordinal also rules out duplicate dates.
        ASSERT_GT(c_ex_profile_date_to_ordinal(&d), previous);
        previous = c_ex_profile_date_to_ordinal(&d);
        EXPECT_TRUE(is_weekday(d));
        EXPECT_EQ(d.session_type, SESSION_TYPE_NORMINAL);
        EXPECT_EQ(EX_PROFILE_CN.resolve_session_type(d.year, d.month, d.day), SESSION_TYPE_NORMINAL);
        ++per_year[d.year];
    }
    const std::map<int, int> published = {{2015, 244}, {2016, 244}, {2017, 244}, {2018, 243},
                                          {2019, 244}, {2020, 243}, {2021, 243}, {2022, 242},
                                          {2023, 242}, {2024, 242}, {2025, 243}};
    // Looking up per_year[year] inserts 0 for a year the calendar lacks, so a missing year fails
    // with a count of 0. The end year 2026 is not listed here.
    for (const auto &[year, days] : published) EXPECT_EQ(per_year[year], days) << year;
}

TEST_F(CnCalendarTest, SessionTypeOutsideTheCoveredYearsFollowsTheWeekday)
{
    EXPECT_EQ(EX_PROFILE_CN.resolve_session_type(2014, 12, 31), SESSION_TYPE_NORMINAL);   // Wednesday
    EXPECT_EQ(EX_PROFILE_CN.resolve_session_type(2027, 1, 2), SESSION_TYPE_NON_TRADING);  // Saturday
    EXPECT_EQ(EX_PROFILE_CN.resolve_session_type(2024, 2, 30), SESSION_TYPE_NON_TRADING); // no such day
}

// Asking for the calendar never fills the cache: only activation does.
TEST_F(CnCalendarTest, GettingTheCalendarLeavesTheCacheAlone)
{
    // The cache pointer is kept so the test can show that getting the calendar did not replace it.
    session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    EXPECT_EQ(c_ex_profile_cn_get_calendar(), calendar_);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, cache);
}

TEST_F(CnCalendarTest, ActivationHookInstallsAFreeableCopy)
{
    ASSERT_NE(EX_PROFILE_CN.on_activate, nullptr);
    session_date_range_t *before = EX_TRADE_CALENDAR_CACHE;
    // The cache is cleared first so the hook has to install a new block. That block is then freed
    // with std::free and the previous pointer restored, so later tests see the cache as it was.
    EX_TRADE_CALENDAR_CACHE = nullptr;
    EX_PROFILE_CN.on_activate(&EX_PROFILE_CN);
    ASSERT_NE(EX_TRADE_CALENDAR_CACHE, nullptr);
    EXPECT_NE(EX_TRADE_CALENDAR_CACHE, calendar_);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE->n_days, calendar_->n_days);
    // memcmp compares whole date records, session_type included.
    EXPECT_EQ(0, std::memcmp(EX_TRADE_CALENDAR_CACHE->dates, calendar_->dates,
                             calendar_->n_days * sizeof(session_date_t)));
    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = before;
}

TEST_F(CnCalendarTest, ProfileTradeCalendars)
{
    // Ranges from trade_calendar are released with std::free, through this deleter, including the
    // ones compared against nullptr.
    struct RangeDeleter {
        void operator()(session_date_range_t *r) const { std::free(r); }
    };
    using Range = std::unique_ptr<session_date_range_t, RangeDeleter>;
    const session_date_t feb7{2024, 2, 7, 0};
    const session_date_t feb20{2024, 2, 20, 0};
    const session_date_t feb10{2024, 2, 10, 0};
    const session_date_t feb18{2024, 2, 18, 0};

    const Range cn(EX_PROFILE_CN.trade_calendar(&feb7, &feb20));
    ASSERT_NE(cn, nullptr);
    // Of 7 to 20 February 2024, only 7, 8, 19 and 20 are open on the CN profile; 10 to 18 are all
    // closed, as the next check shows.
    ASSERT_EQ(cn->n_days, 4u); // 7, 8, 19, 20 February
    EXPECT_EQ(cn->start_date.day, 7);
    EXPECT_EQ(cn->dates[2].day, 19);
    EXPECT_EQ(cn->end_date.day, 20);
    // A range with no open day, a reversed range and a null bound each give nullptr.
    EXPECT_EQ(Range(EX_PROFILE_CN.trade_calendar(&feb10, &feb18)), nullptr) << "all closed";
    EXPECT_EQ(Range(EX_PROFILE_CN.trade_calendar(&feb20, &feb7)), nullptr) << "reversed";
    EXPECT_EQ(Range(EX_PROFILE_CN.trade_calendar(nullptr, &feb7)), nullptr);

    const Range every(EX_PROFILE_DEFAULT.trade_calendar(&feb7, &feb20));
    ASSERT_NE(every, nullptr);
    // The default profile keeps every calendar day: 7 to 20 February inclusive is 14 entries,
    // dates[13] is the 20th and dates[5] is the 12th.
    ASSERT_EQ(every->n_days, 14u);
    EXPECT_EQ(every->dates[13].day, 20);
    EXPECT_EQ(every->dates[5].session_type, SESSION_TYPE_NORMINAL);
    EXPECT_EQ(Range(EX_PROFILE_DEFAULT.trade_calendar(&feb20, &feb7)), nullptr);
}
