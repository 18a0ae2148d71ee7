/*
 * Checks the conversions between civil dates and day ordinals. 0001-01-01 is ordinal 1, 9999-12-31
 * is 3652059, and any invalid date converts to 0. Known values pin both ends and the leap days.
 * Failing calls must leave their output unchanged. Two sweeps compare against the reference
 * calendar: one walks every ordinal of the range day by day, the other draws random fields, valid
 * or not.
 */
#include <gtest/gtest.h>

#include <random>

#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "reference_calendar.h"

namespace {

// Builds a date in field order: year, month, day, then session type.
session_date_t date(uint16_t y, uint8_t m, uint8_t d, uint16_t type = 0)
{
    return session_date_t{y, m, d, type};
}

// Compares only year, month and day, leaving session_type to be checked separately.
void expect_day(const session_date_t &actual, uint16_t y, uint8_t m, uint8_t d)
{
    EXPECT_EQ(actual.year, y);
    EXPECT_EQ(actual.month, m);
    EXPECT_EQ(actual.day, d);
}

} // namespace

TEST(DateOrdinal, KnownOrdinals)
{
    struct Case {
        session_date_t date;
        uint32_t ordinal;
    };
    // 400-12-31 is 146097, the length of one 400-year cycle. The leap day 2024-02-29 and
    // 2024-03-01 are consecutive ordinals. 2023-02-29 and year 0 are invalid, so both give 0.
    for (const Case c : {Case{date(1, 1, 1), 1}, Case{date(1970, 1, 1), 719163}, Case{date(9999, 12, 31), 3652059},
                         Case{date(400, 12, 31), 146097}, Case{date(2000, 12, 31), 730485},
                         Case{date(2024, 2, 29), 738945}, Case{date(2024, 3, 1), 738946},
                         Case{date(2023, 2, 29), 0}, Case{date(0, 12, 31), 0}}) {
        EXPECT_EQ(c_ex_profile_date_to_ordinal(&c.date), c.ordinal)
            << c.date.year << "-" << int{c.date.month} << "-" << int{c.date.day};
        if (c.ordinal == 0) continue;
        // Type 77 must survive, since the conversion back writes only the day fields.
        session_date_t back = date(0, 0, 0, 77);
        ASSERT_EQ(c_ex_profile_date_from_ordinal(c.ordinal, &back), 0);
        expect_day(back, c.date.year, c.date.month, c.date.day);
        EXPECT_EQ(back.session_type, 77) << "only year, month and day are written";
    }
    EXPECT_EQ(c_ex_profile_date_to_ordinal(nullptr), 0u);
}

TEST(DateOrdinal, OutOfRangeFailsAndLeavesOutputUnchanged)
{
    // 0, one past 9999-12-31 and the largest uint32 all fail.
    for (const uint32_t ordinal : {0u, 3652060u, UINT32_MAX}) {
        session_date_t out = date(2024, 5, 6, 3);
        EXPECT_EQ(c_ex_profile_date_from_ordinal(ordinal, &out), -1) << ordinal;
        expect_day(out, 2024, 5, 6);
        EXPECT_EQ(out.session_type, 3);
    }
    EXPECT_EQ(c_ex_profile_date_from_ordinal(1, nullptr), -1);
}

TEST(DateOrdinal, FromDayOfYear)
{
    session_date_t out{};
    // Day of year counts from 0, so 59 is 02-29 in 2024 and 03-01 in 2023, and 365 is the last day
    // of a leap year.
    ASSERT_EQ(c_ex_profile_date_from_day_of_year(2024, 59, &out), 0);
    expect_day(out, 2024, 2, 29);
    ASSERT_EQ(c_ex_profile_date_from_day_of_year(2024, 365, &out), 0);
    expect_day(out, 2024, 12, 31);
    ASSERT_EQ(c_ex_profile_date_from_day_of_year(2023, 59, &out), 0);
    expect_day(out, 2023, 3, 1);

    const session_date_t before = out;
    EXPECT_EQ(c_ex_profile_date_from_day_of_year(2023, 365, &out), -1);
    EXPECT_EQ(c_ex_profile_date_from_day_of_year(2024, 366, &out), -1);
    EXPECT_EQ(c_ex_profile_date_from_day_of_year(0, 0, &out), -1);
    EXPECT_EQ(c_ex_profile_date_from_day_of_year(10000, 0, &out), -1);
    EXPECT_EQ(c_ex_profile_date_from_day_of_year(2024, 0, nullptr), -1);
    // After every failure the output still holds 2023-03-01.
    expect_day(out, before.year, before.month, before.day);
}

// Every ordinal of the valid range, against a day-by-day walk of the calendar.
TEST(DateOrdinal, WholeRangeMatchesDayByDayWalk)
{
    // An independent civil counter, advanced by the reference month lengths, that each ordinal
    // must match.
    int64_t y = 1;
    unsigned m = 1;
    unsigned d = 1;
    for (uint32_t ordinal = 1; ordinal <= 3652059; ++ordinal) {
        session_date_t out{};
        ASSERT_EQ(c_ex_profile_date_from_ordinal(ordinal, &out), 0) << ordinal;
        ASSERT_TRUE(out.year == y && out.month == m && out.day == d)
            << ordinal << ": got " << out.year << "-" << int{out.month} << "-" << int{out.day} << ", expected "
            << y << "-" << m << "-" << d;
        ASSERT_EQ(c_ex_profile_date_to_ordinal(&out), ordinal);
        if (++d > reference::month_length(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
}

// Random fields, valid and not, against the reference day count.
TEST(DateOrdinal, RandomFieldsMatchReference)
{
    std::mt19937_64 rng(20240209);
    // Each field range goes one past the valid bounds on both sides, so that both edges are
    // exercised.
    std::uniform_int_distribution<int> year(0, 10001);
    std::uniform_int_distribution<int> month(0, 13);
    std::uniform_int_distribution<int> dom(0, 32);
    for (int i = 0; i < 200000; ++i) {
        const session_date_t d = date(static_cast<uint16_t>(year(rng)), static_cast<uint8_t>(month(rng)),
                                      static_cast<uint8_t>(dom(rng)));
        const bool valid = d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                           d.day <= reference::month_length(d.year, d.month);
        ASSERT_EQ(c_ex_profile_date_is_valid(&d), valid) << d.year << "-" << int{d.month} << "-" << int{d.day};
        // Moves the reference day count onto this ordinal scale by adding kEpochOrdinal.
        const uint32_t expected =
            valid ? static_cast<uint32_t>(reference::days_from_civil(d.year, d.month, d.day) +
                                          reference::kEpochOrdinal)
                  : 0u;
        ASSERT_EQ(c_ex_profile_date_to_ordinal(&d), expected) << d.year << "-" << int{d.month} << "-" << int{d.day};
    }
}
