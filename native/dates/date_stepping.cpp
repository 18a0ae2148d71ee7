/*
 * Steps dates by calendar days. One-day steps edit the fields directly; longer steps stay within
 * the year through the zero-based day of the year when they can, and otherwise go through day
 * numbers, whose converters reject results outside 0001-01-01..9999-12-31.
 */
#include "dates/date_stepping.h"

#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "dates/month_tables.h"

using namespace velmora::calendar;

namespace {

// Zero-based day of the year of a valid date.
inline uint32_t day_of_year(const session_date_t &date) noexcept
{
    // Example: 2024-03-01 gives 60 + 1 - 1 = 60.
    return days_before_month(is_leap(date.year), date.month) + date.day - 1u;
}

inline uint32_t year_length(uint16_t year) noexcept
{
    return is_leap(year) ? 366u : 365u;
}

} // namespace

extern "C" int c_ex_profile_next_day(const session_date_t *date, session_date_t *out)
{
    if (out == nullptr || !c_ex_profile_date_is_valid(date)) return -1;
    session_date_t next = *date;
    if (next.day < c_ex_profile_days_in_month(next.year, next.month)) {
        ++next.day;
    } else if (next.month < 12) {
        ++next.month;
        next.day = 1;
    } else if (next.year < 9999) {
        ++next.year;
        next.month = 1;
        next.day = 1;
    } else {
        return -1; // 9999-12-31 has no next day
    }
    *out = next;
    return 0;
}

extern "C" int c_ex_profile_days_after(const session_date_t *date, uint64_t count, session_date_t *out)
{
    if (out == nullptr || !c_ex_profile_date_is_valid(date)) return -1;
    if (count == 0) {
        *out = *date;
        return 0;
    }
    // Delegates to next_day, which copies the whole source record.
    if (count == 1) return c_ex_profile_next_day(date, out);
    const uint32_t d = day_of_year(*date);
    // Days left after the date in its year: for 2023-12-30 that is 365 - 1 - 363 = 1, so a two-day
    // step takes the ordinal path.
    if (count <= year_length(date->year) - 1u - d) {
        return c_ex_profile_date_from_day_of_year(date->year, d + static_cast<uint32_t>(count), out);
    }
    const uint32_t o = c_ex_profile_date_to_ordinal(date);
    // Keeps o + count within uint32; date_from_ordinal then rejects sums above 3652059.
    if (count > UINT32_MAX - o) return -1;
    return c_ex_profile_date_from_ordinal(o + static_cast<uint32_t>(count), out);
}

extern "C" int c_ex_profile_days_before(const session_date_t *date, uint64_t count, session_date_t *out)
{
    if (out == nullptr || !c_ex_profile_date_is_valid(date)) return -1;
    if (count == 0) {
        *out = *date;
        return 0;
    }
    if (count == 1) {
        session_date_t previous = *date;
        if (previous.day > 1) {
            --previous.day;
        } else if (previous.month > 1) {
            --previous.month;
            previous.day = c_ex_profile_days_in_month(previous.year, previous.month);
        } else if (previous.year > 1) {
            --previous.year;
            previous.month = 12;
            previous.day = 31;
        } else {
            return -1; // 0001-01-01 has no previous day
        }
        *out = previous;
        return 0;
    }
    const uint32_t d = day_of_year(*date);
    // count <= d keeps the result in the same year, at day d - count.
    if (count <= d) return c_ex_profile_date_from_day_of_year(date->year, d - static_cast<uint32_t>(count), out);
    const uint32_t o = c_ex_profile_date_to_ordinal(date);
    // Only o - 1 earlier days exist: from 0001-01-10 (o 10) at most 9 days back succeed.
    if (count > o - 1u) return -1;
    return c_ex_profile_date_from_ordinal(o - static_cast<uint32_t>(count), out);
}
