// Inline forms of the day-number conversions, for the routines that convert
// on every market-data record.
//
// They count days in a calendar whose years begin on 1 March, so that the
// leap day falls at the end of the year and month lengths follow a linear
// rule (the Euclidean affine method of Neri and Schneider, 2021): no tables,
// no divisions by variables, no month search. Day 0 of that count is
// 0000-03-01, the day 305 days before ordinal 1 (0001-01-01).
#pragma once

#include <cstdint>

#include "dates/month_tables.h"
#include "dates/session_records.h"

namespace velmora::calendar {

inline constexpr uint32_t kMarchDaysBeforeOrdinalOne = 305;

// Year, month and day of an ordinal in 1..3652059 (not checked here).
inline void set_civil_day(uint32_t ordinal, session_date_t &out) noexcept
{
    const uint32_t n = ordinal + kMarchDaysBeforeOrdinalOne;
    // Centuries, and the day within the century.
    const uint32_t n1 = 4 * n + 3;
    const uint32_t century = n1 / kDaysPer400Years;
    const uint32_t day_of_century = n1 % kDaysPer400Years / 4;
    // Years within the century, and the day within the year (from 1 March).
    const uint64_t p2 = uint64_t{2939745} * (4 * day_of_century + 3);
    const uint32_t year_of_century = static_cast<uint32_t>(p2 >> 32);
    const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
    // Month (3..14) and day from the day of the March-based year.
    const uint32_t n3 = 2141 * day_of_year + 197913;
    const uint32_t month = n3 >> 16;
    const uint32_t day = (n3 & 0xFFFF) / 2141;
    const bool january_or_february = day_of_year >= 306;
    out.year = static_cast<uint16_t>(100 * century + year_of_century + (january_or_february ? 1 : 0));
    out.month = static_cast<uint8_t>(january_or_february ? month - 12 : month);
    out.day = static_cast<uint8_t>(day + 1);
}

// Month and day of a zero-based day of a January-based year. Months have 28
// to 31 days, so day_of_year / 32 undershoots the zero-based month by at most
// one.
inline void set_month_and_day(bool leap, uint32_t day_of_year, session_date_t &out) noexcept
{
    uint32_t month = day_of_year / 32 + 1;
    if (month < 12 && day_of_year >= days_before_month(leap, month + 1)) ++month;
    out.month = static_cast<uint8_t>(month);
    out.day = static_cast<uint8_t>(day_of_year - days_before_month(leap, month) + 1);
}

// Whether year, month and day form a date of 0001-01-01..9999-12-31.
constexpr bool is_valid_day(uint32_t year, uint32_t month, uint32_t day) noexcept
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= (month == 2 && is_leap(year) ? 29u : kDaysInMonth[month]);
}

// Ordinal of a valid date (not checked here).
constexpr uint32_t ordinal_of(uint32_t year, uint32_t month, uint32_t day) noexcept
{
    const uint32_t y = year - 1;
    return days_before_month(is_leap(year), month) + 365 * y + y / 4 - y / 100 + y / 400 + day;
}

} // namespace velmora::calendar
