/*
 * Converts between dates and day numbers, checking ranges here and leaving the unchecked
 * arithmetic to civil_day.h.
 */
#include "dates/date_ordinal.h"

#include "dates/civil_day.h"

using namespace velmora::calendar;

extern "C" uint32_t c_ex_profile_date_to_ordinal(const session_date_t *date)
{
    // 0 is never a valid day number, so it marks failure.
    if (date == nullptr || !is_valid_day(date->year, date->month, date->day)) return 0;
    return ordinal_of(date->year, date->month, date->day);
}

extern "C" int c_ex_profile_date_from_ordinal(uint32_t ordinal, session_date_t *out)
{
    if (out == nullptr || ordinal < SESSION_ORDINAL_MIN || ordinal > SESSION_ORDINAL_MAX) return -1;
    set_civil_day(ordinal, *out);
    return 0;
}

extern "C" int c_ex_profile_date_from_day_of_year(uint16_t year, uint32_t day_of_year, session_date_t *out)
{
    if (out == nullptr || year < 1 || year > 9999) return -1;
    const bool leap = is_leap(year);
    // Zero-based: 365 fails in 2023 but is 31 December in 2024.
    if (day_of_year >= (leap ? 366u : 365u)) return -1;
    out->year = year;
    set_month_and_day(leap, day_of_year, *out);
    return 0;
}
