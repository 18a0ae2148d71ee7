/*
 * Checks the calendar rules that the date routines rest on: which years are leap, how many days
 * each month has, and which year-month-day records are valid. Years are held to 1 through 9999
 * throughout. Each table runs as a loop, and the failing case's input is streamed into the
 * message.
 */
#include <gtest/gtest.h>

#include "dates/date_rules.h"

TEST(DateRules, LeapYears)
{
    struct Case {
        uint16_t year;
        bool leap;
    };
    // Years 0 and 10000 fall outside the range, so both count as not leap, even though each is
    // divisible by 400. 1900 shows the century rule and 2000 shows the 400-year exception.
    for (const Case c : {Case{1900, false}, Case{2000, true}, Case{2024, true}, Case{2023, false}, Case{4, true},
                         Case{400, true}, Case{9996, true}, Case{9999, false}, Case{0, false}, Case{10000, false}}) {
        EXPECT_EQ(c_ex_profile_is_leap_year(c.year), c.leap) << c.year;
    }
}

TEST(DateRules, DaysInMonth)
{
    struct Case {
        uint16_t year;
        uint8_t month;
        uint8_t days;
    };
    // A result of zero marks an out-of-range year or month, not a month length: years 0 and 10000
    // and months 0 and 13 all give 0.
    for (const Case c : {Case{2024, 2, 29}, Case{2023, 2, 28}, Case{1900, 2, 28}, Case{2000, 2, 29},
                         Case{2023, 1, 31}, Case{2023, 4, 30}, Case{2023, 12, 31}, Case{1, 1, 31},
                         Case{9999, 12, 31}, Case{0, 1, 0}, Case{10000, 1, 0}, Case{2023, 0, 0},
                         Case{2023, 13, 0}}) {
        EXPECT_EQ(c_ex_profile_days_in_month(c.year, c.month), c.days) << c.year << "-" << int{c.month};
    }
}

TEST(DateRules, Validity)
{
    struct Case {
        session_date_t date;
        bool valid;
    };
    // Invalid days include 2023-02-29 in a common year, day 0, and 31 in a 30-day month, as well
    // as the out-of-range years and month.
    for (const Case c : {Case{{2024, 2, 29, 0}, true}, Case{{2023, 2, 29, 0}, false}, Case{{1, 1, 1, 0}, true},
                         Case{{9999, 12, 31, 0}, true}, Case{{0, 1, 1, 0}, false}, Case{{10000, 1, 1, 0}, false},
                         Case{{2024, 1, 0, 0}, false}, Case{{2024, 4, 31, 0}, false},
                         Case{{2024, 13, 1, 0}, false}}) {
        EXPECT_EQ(c_ex_profile_date_is_valid(&c.date), c.valid)
            << c.date.year << "-" << int{c.date.month} << "-" << int{c.date.day};
    }
    // A null record is reported as invalid.
    EXPECT_FALSE(c_ex_profile_date_is_valid(nullptr));
}
