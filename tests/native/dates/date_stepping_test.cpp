/*
 * Tests the routines that move a session date by one day, or by any count of days forward or back.
 * They check the result, the session type it carries, and failure on invalid or out-of-range
 * input. They also check stepping in place and a randomized comparison with the separate reference
 * calendar. A Step function pointer lets one case table drive both directions.
 */
#include <gtest/gtest.h>

#include <random>

#include "dates/date_ordinal.h"
#include "dates/date_stepping.h"
#include "reference_calendar.h"

namespace {

using Step = int (*)(const session_date_t *, uint64_t, session_date_t *);

// The session type defaults to 0, so cases can show whether a step copied the source's type or
// left the output's own.
session_date_t date(uint16_t y, uint8_t m, uint8_t d, uint16_t type = 0)
{
    return session_date_t{y, m, d, type};
}

// Formats as year-month-day/session_type, so a mismatch prints every field the stepping tests
// compare, including the session type.
std::string text(const session_date_t &d)
{
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + "/" +
           std::to_string(d.session_type);
}

} // namespace

TEST(DateStepping, NextDay)
{
    struct Case {
        session_date_t from;
        session_date_t to;
    };
    // Each case crosses a boundary: leap-year February, common-year February, year end, and a
    // 30-day month. The session type travels with the date in each.
    for (const Case c : {Case{date(2024, 2, 28, 4), date(2024, 2, 29, 4)}, Case{date(2023, 2, 28, 1), date(2023, 3, 1, 1)},
                         Case{date(2023, 12, 31, 2), date(2024, 1, 1, 2)}, Case{date(2024, 4, 30), date(2024, 5, 1)}}) {
        session_date_t out{};
        ASSERT_EQ(c_ex_profile_next_day(&c.from, &out), 0) << text(c.from);
        EXPECT_EQ(text(out), text(c.to));
    }
    const session_date_t last = date(9999, 12, 31, 1);
    const session_date_t invalid = date(2023, 2, 29);
    // Session type 9 is a sentinel. The final check shows that all four failing calls left this
    // output untouched.
    session_date_t out = date(2000, 1, 1, 9);
    EXPECT_EQ(c_ex_profile_next_day(&last, &out), -1);
    EXPECT_EQ(c_ex_profile_next_day(&invalid, &out), -1);
    EXPECT_EQ(c_ex_profile_next_day(nullptr, &out), -1);
    EXPECT_EQ(c_ex_profile_next_day(&last, nullptr), -1);
    EXPECT_EQ(text(out), "2000-1-1/9");
}

// A step of zero or one day carries the whole source; a longer step writes
// only year, month and day, by the day-of-year path or the ordinal path.
TEST(DateStepping, StepsAndSessionTypes)
{
    struct Case {
        Step step;
        session_date_t from;
        uint64_t count;
        session_date_t to; // out starts as 1111-1-1 with session type 0
    };
    // The longest cases span exactly 3652058 days, from 0001-01-01 to 9999-12-31, the two ends of
    // the range, in both directions.
    const Case cases[] = {
        {c_ex_profile_days_after, date(2024, 5, 6, 4), 0, date(2024, 5, 6, 4)},
        {c_ex_profile_days_after, date(2024, 5, 6, 4), 1, date(2024, 5, 7, 4)},
        {c_ex_profile_days_after, date(2024, 5, 6, 4), 2, date(2024, 5, 8, 0)},
        {c_ex_profile_days_after, date(2024, 12, 30, 1), 2, date(2025, 1, 1, 0)},
        {c_ex_profile_days_after, date(2024, 1, 1, 1), 365, date(2024, 12, 31, 0)},
        {c_ex_profile_days_after, date(1, 1, 1), 3652058, date(9999, 12, 31, 0)},
        {c_ex_profile_days_before, date(2024, 3, 1, 4), 0, date(2024, 3, 1, 4)},
        {c_ex_profile_days_before, date(2024, 3, 1, 4), 1, date(2024, 2, 29, 4)},
        {c_ex_profile_days_before, date(2024, 1, 1, 4), 1, date(2023, 12, 31, 4)},
        {c_ex_profile_days_before, date(2024, 3, 1, 4), 2, date(2024, 2, 28, 0)},
        {c_ex_profile_days_before, date(2024, 1, 2, 1), 2, date(2023, 12, 31, 0)},
        {c_ex_profile_days_before, date(9999, 12, 31), 3652058, date(1, 1, 1, 0)},
    };
    for (const Case &c : cases) {
        // A fresh 1111-1-1 output for each case keeps one result from leaking into the next. Its
        // session type 0 is what a step longer than one day leaves in place.
        session_date_t out = date(1111, 1, 1, 0);
        ASSERT_EQ(c.step(&c.from, c.count, &out), 0) << text(c.from) << " by " << c.count;
        EXPECT_EQ(text(out), text(c.to)) << text(c.from) << " by " << c.count;
    }
}

TEST(DateStepping, StepsOutOfRangeFailAndLeaveOutputUnchanged)
{
    struct Case {
        Step step;
        session_date_t from;
        uint64_t count;
    };
    // Covers one step past either end and counts far beyond the range, including UINT32_MAX and
    // UINT64_MAX, which must fail rather than wrap to a valid date. Invalid source dates fail even
    // with a zero count.
    const Case cases[] = {
        {c_ex_profile_days_after, date(9999, 12, 31), 1},
        {c_ex_profile_days_after, date(9999, 12, 30), 2},
        {c_ex_profile_days_after, date(1, 1, 1), 3652059},
        {c_ex_profile_days_after, date(2024, 1, 1), UINT32_MAX},
        {c_ex_profile_days_after, date(2024, 1, 1), UINT64_MAX},
        {c_ex_profile_days_after, date(2023, 2, 29), 0},
        {c_ex_profile_days_before, date(1, 1, 1), 1},
        {c_ex_profile_days_before, date(1, 1, 2), 2},
        {c_ex_profile_days_before, date(2024, 1, 1), UINT64_MAX},
        {c_ex_profile_days_before, date(2024, 2, 30), 0},
    };
    for (const Case &c : cases) {
        // A nonzero session type in the sentinel means a partial write to any field would show in
        // the text.
        session_date_t out = date(1234, 5, 6, 7);
        EXPECT_EQ(c.step(&c.from, c.count, &out), -1) << text(c.from) << " by " << c.count;
        EXPECT_EQ(text(out), "1234-5-6/7");
    }
    const session_date_t d = date(2024, 1, 1);
    // A null output, or a null source, makes the step return -1.
    EXPECT_EQ(c_ex_profile_days_after(&d, 5, nullptr), -1);
    EXPECT_EQ(c_ex_profile_days_before(nullptr, 5, nullptr), -1);
}

TEST(DateStepping, SourceAndOutputMayBeTheSameRecord)
{
    session_date_t d = date(2024, 12, 31, 1);
    ASSERT_EQ(c_ex_profile_next_day(&d, &d), 0);
    EXPECT_EQ(text(d), "2025-1-1/1");
    // From 2025-01-01, going back 366 days reaches 2024-01-01, and 34 more reach 2023-11-28. The
    // type stays 1 because a step this long leaves the type field, here the source's own, alone.
    ASSERT_EQ(c_ex_profile_days_before(&d, 400, &d), 0);
    EXPECT_EQ(text(d), "2023-11-28/1");
}

// Random steps both ways against ordinal arithmetic, crossing both paths.
TEST(DateStepping, RandomStepsMatchReference)
{
    // A fixed seed makes every run draw the same cases, so a failure can be reproduced.
    std::mt19937_64 rng(99991231);
    // Ordinals 1 through 3652059 cover every date from 0001-01-01 to 9999-12-31. The reference
    // converts them after shifting by kEpochOrdinal into its own day count.
    std::uniform_int_distribution<uint32_t> ordinal(1, 3652059);
    std::uniform_int_distribution<int> shape(0, 2);
    std::uniform_int_distribution<uint64_t> small(0, 800);
    std::uniform_int_distribution<uint64_t> large(0, 3700000);
    for (int i = 0; i < 200000; ++i) {
        const auto origin = reference::civil_from_days(int64_t{ordinal(rng)} - reference::kEpochOrdinal);
        const session_date_t from = date(static_cast<uint16_t>(origin.year), static_cast<uint8_t>(origin.month),
                                         static_cast<uint8_t>(origin.day));
        // About one draw in three takes a count up to 3700000, which is more than the whole range,
        // so failures at both ends are exercised. The rest stay within 800 days, which mostly land
        // in range.
        const uint64_t count = shape(rng) == 0 ? large(rng) : small(rng);
        const int64_t o = reference::days_from_civil(origin.year, origin.month, origin.day) + reference::kEpochOrdinal;
        for (const bool after : {true, false}) {
            // The expected target is plain ordinal arithmetic, with no calendar logic. This lets
            // it check both the day-of-year path and the ordinal path of the routine.
            const int64_t target = after ? o + static_cast<int64_t>(count) : o - static_cast<int64_t>(count);
            session_date_t out{};
            const int rc = after ? c_ex_profile_days_after(&from, count, &out)
                                 : c_ex_profile_days_before(&from, count, &out);
            // Targets outside ordinals 1..3652059 must fail. The output is not compared in that
            // case.
            if (target < 1 || target > 3652059) {
                ASSERT_EQ(rc, -1) << text(from) << (after ? " + " : " - ") << count;
                continue;
            }
            ASSERT_EQ(rc, 0) << text(from) << (after ? " + " : " - ") << count;
            const auto expected = reference::civil_from_days(target - reference::kEpochOrdinal);
            ASSERT_TRUE(out.year == expected.year && out.month == expected.month && out.day == expected.day)
                << text(from) << (after ? " + " : " - ") << count << " gave " << text(out);
        }
    }
}
