/*
 * Wraps the Gregorian rules of month_tables.h for C callers, adding the 1..9999 year range and
 * null checks.
 */
#include "dates/date_rules.h"

#include "dates/civil_day.h"

using namespace velmora::calendar;

extern "C" bool c_ex_profile_is_leap_year(uint16_t year)
{
    return year >= 1 && year <= 9999 && is_leap(year);
}

extern "C" uint8_t c_ex_profile_days_in_month(uint16_t year, uint8_t month)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
    if (month == 2 && is_leap(year)) return 29;
    // The month check keeps the index in 1..12, so entry 0 is never read.
    return kDaysInMonth[month];
}

extern "C" bool c_ex_profile_date_is_valid(const session_date_t *date)
{
    return date != nullptr && is_valid_day(date->year, date->month, date->day);
}
