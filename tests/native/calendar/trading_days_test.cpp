/*
 * Tests stepping n trading days before or after a date, counting trading days between two dates,
 * and finding the nearest trading date. Each runs over a cached calendar and with no cache, where
 * every valid calendar day counts. check_steps runs a table through either step function with an
 * output prefilled as 1234-05-06 of type 7. A failure must leave that output untouched, and a
 * success may write only year, month and day. An empty cache makes every query fail.
 */
#include <cstdio>
#include <string>

#include "calendar/profile_activation.h"
#include "calendar/trading_days.h"
#include "profile_fixture.h"

using calendar_test::day;
using calendar_test::ProfileTest;

namespace {

using Step = int (*)(const session_date_t *, uint64_t, session_date_t *);

std::string text(const session_date_t &d)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", d.year, d.month, d.day);
    return buffer;
}

// One step call and its expected result, written as text.
struct StepCase {
    Step step;
    session_date_t from;
    uint64_t n;
    const char *expected; // nullptr: the step has no result and must fail
};

void check_steps(std::initializer_list<StepCase> cases)
{
    for (const StepCase &c : cases) {
        // The distinct prefill shows both an untouched output on failure and a session type that a
        // success must keep.
        session_date_t out = day(1234, 5, 6, 7);
        const int rc = c.step(&c.from, c.n, &out);
        if (c.expected == nullptr) {
            EXPECT_EQ(rc, -1) << text(c.from) << " by " << c.n;
            EXPECT_EQ(text(out), "1234-05-06");
        } else {
            EXPECT_EQ(rc, 0) << text(c.from) << " by " << c.n;
            EXPECT_EQ(text(out), c.expected) << text(c.from) << " by " << c.n;
        }
        EXPECT_EQ(out.session_type, 7) << "only year, month and day are written";
    }
}

// Both step functions share one signature, so a single table can mix them.
constexpr Step before = c_ex_profile_trading_days_before;
constexpr Step after = c_ex_profile_trading_days_after;

} // namespace

TEST_F(ProfileTest, TradingDayStepsOverTheCache)
{
    install_cache(calendar_test::small_calendar()); // 2024-01-02, -03, -05, -08
    // A day that does not trade locates the entry before it, and that entry counts as the first
    // step. So 01-04 back by 1 gives 01-03 and back by 2 gives 01-02, while 01-20 back by 1 gives
    // 01-08. Overshooting clamps at either end, even with UINT64_MAX. A start before the calendar,
    // an n of 0, or an invalid date fails.
    check_steps({
        {before, day(2024, 1, 5), 1, "2024-01-03"},
        {before, day(2024, 1, 4), 1, "2024-01-03"},
        {before, day(2024, 1, 4), 2, "2024-01-02"},
        {before, day(2024, 1, 3), 5, "2024-01-02"},
        {before, day(2024, 1, 20), 1, "2024-01-08"},
        {after, day(2024, 1, 3), 1, "2024-01-05"},
        {after, day(2024, 1, 4), 1, "2024-01-05"},
        {after, day(2024, 1, 1), 1, "2024-01-02"},
        {after, day(2024, 1, 1), 10, "2024-01-08"},
        {after, day(2024, 1, 5), 3, "2024-01-08"},
        {after, day(2024, 1, 5), UINT64_MAX, "2024-01-08"},
        {before, day(2024, 1, 8), UINT64_MAX, "2024-01-02"},
        // No defined result: never index before the calendar.
        {before, day(2024, 1, 1), 1, nullptr},
        {before, day(2023, 6, 1), 3, nullptr},
        {before, day(2024, 1, 5), 0, nullptr},
        {after, day(2024, 1, 5), 0, nullptr},
        {after, day(2024, 2, 30), 1, nullptr},
    });
}

TEST_F(ProfileTest, TradingDayStepsWithoutCacheAreCalendarDays)
{
    // Without a cache, steps are plain calendar days: 03-01 back one is the leap day 02-29.
    // Stepping off 0001-01-01 or 9999-12-31 fails, as does n = 0.
    check_steps({
        {before, day(2024, 3, 1), 1, "2024-02-29"},
        {after, day(2024, 1, 5), 3, "2024-01-08"},
        {before, day(1, 1, 1), 1, nullptr},
        {after, day(9999, 12, 31), 1, nullptr},
        {before, day(2024, 1, 5), 0, nullptr},
        {after, day(2024, 1, 5), 0, nullptr},
    });
}

TEST_F(ProfileTest, TradingDayStepsOnAnEmptyCacheFail)
{
    install_cache(calendar_test::make_calendar({}));
    check_steps({{before, day(2024, 1, 5), 1, nullptr}, {after, day(2024, 1, 5), 1, nullptr}});
    const session_date_t a = day(2024, 1, 2);
    const session_date_t b = day(2024, 1, 8);
    // Prefilled so that a failed count is seen to leave its output alone.
    int64_t count = 42;
    session_date_t out = day(1234, 5, 6);
    EXPECT_EQ(c_ex_profile_trading_days_between(&a, &b, &count), -1);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(c_ex_profile_nearest_trading_date(&a, true, &out), -1);
    EXPECT_EQ(text(out), "1234-05-06");
}

TEST_F(ProfileTest, TradingDaysBetween)
{
    struct Case {
        session_date_t a, b;
        int64_t count;
    };
    auto check = [](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            int64_t count = 0;
            ASSERT_EQ(c_ex_profile_trading_days_between(&c.a, &c.b, &count), 0) << text(c.a) << " " << text(c.b);
            EXPECT_EQ(count, c.count) << text(c.a) << " " << text(c.b);
        }
    };
    // With no cache the count is the signed day difference: 01-01 to 01-31 gives 30, and reversed
    // it gives -30.
    check({{day(2024, 1, 1), day(2024, 1, 31), 30}, {day(2024, 1, 31), day(2024, 1, 1), -30}});
    install_cache(calendar_test::small_calendar());
    // The count is the located end index minus the located start index. 01-02 to 01-08 gives 3 - 0
    // = 3, and 01-04 to 01-06 gives 2 - 1 = 1. A December start clamps to index 0, so December to
    // February also gives 3.
    check({{day(2024, 1, 2), day(2024, 1, 8), 3},
           {day(2024, 1, 4), day(2024, 1, 6), 1},
           {day(2023, 12, 1), day(2024, 2, 1), 3},
           {day(2024, 1, 8), day(2024, 1, 2), -3}});
}

TEST_F(ProfileTest, NearestTradingDate)
{
    struct Case {
        session_date_t date;
        bool previous;
        const char *expected;
    };
    auto check = [](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            session_date_t out = day(1234, 5, 6);
            const int rc = c_ex_profile_nearest_trading_date(&c.date, c.previous, &out);
            if (c.expected == nullptr) {
                EXPECT_EQ(rc, -1) << text(c.date) << (c.previous ? " previous" : " next");
                EXPECT_EQ(text(out), "1234-05-06");
            } else {
                EXPECT_EQ(rc, 0) << text(c.date);
                EXPECT_EQ(text(out), c.expected) << text(c.date) << (c.previous ? " previous" : " next");
            }
        }
    };
    // With no cache a valid date is its own nearest, and an invalid one fails.
    check({{day(2024, 1, 6), true, "2024-01-06"}, {day(2024, 2, 30), true, nullptr}});
    install_cache(calendar_test::small_calendar());
    // previous picks the last entry on or before the date, and next picks the first entry on or
    // after it. If no entry lies on that side, the call fails.
    check({{day(2024, 1, 4), true, "2024-01-03"},
           {day(2024, 1, 4), false, "2024-01-05"},
           {day(2024, 1, 5), false, "2024-01-05"},
           {day(2024, 1, 9), false, nullptr},
           {day(2024, 1, 9), true, "2024-01-08"},
           {day(2024, 1, 1), true, nullptr},
           {day(2024, 1, 1), false, "2024-01-02"}});
}

// Stepping across the Spring Festival closure of the real CN calendar.
TEST_F(ProfileTest, TradingDayStepsOverTheCnCalendar)
{
    // Activation installs the CN calendar as the cache that the steps read.
    c_ex_profile_activate(&EX_PROFILE_CN);
    // One step either way jumps the 02-09..02-18 closure, and the closed 02-12 steps back to
    // 02-08. 09-30 ahead one lands after the October holiday.
    check_steps({
        {after, day(2024, 2, 8), 1, "2024-02-19"},
        {before, day(2024, 2, 19), 1, "2024-02-08"},
        {before, day(2024, 2, 12), 1, "2024-02-08"},
        {after, day(2024, 9, 30), 1, "2024-10-08"},
    });
    const session_date_t start = day(2024, 1, 1);
    const session_date_t end = day(2024, 12, 31);
    int64_t count = 0;
    ASSERT_EQ(c_ex_profile_trading_days_between(&start, &end, &count), 0);
    // 242 trading days in 2024; the first (01-01) is a holiday, so the located
    // start is the last day of 2023 and all 242 lie after it.
    EXPECT_EQ(count, 242);
}
