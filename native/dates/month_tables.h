// Fixed tables of the Gregorian calendar, shared by the date routines.
#pragma once

#include <cstdint>

namespace velmora::calendar {

inline constexpr uint8_t kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days of a common year before the first of each month; entry 13 is the year.
inline constexpr uint16_t kDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

inline constexpr uint32_t kDaysPer400Years = 146097;

constexpr bool is_leap(uint32_t year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days before the first of `month` (1..13) in a year of the given kind.
constexpr uint32_t days_before_month(bool leap, uint32_t month) noexcept
{
    return kDaysBeforeMonth[month] + (leap && month > 2 ? 1u : 0u);
}

} // namespace velmora::calendar
