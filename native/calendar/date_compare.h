// Ordering of dates by year, month and day; the session type takes no part.
#pragma once

#include "dates/session_records.h"

namespace velmora::calendar {

// Negative, zero or positive as a is before, on or after b.
inline int compare_days(const session_date_t &a, const session_date_t &b) noexcept
{
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return 0;
}

inline bool same_day(const session_date_t &a, const session_date_t &b) noexcept
{
    return compare_days(a, b) == 0;
}

// Writes year, month and day of `from` into `to`, keeping to's session type.
inline void set_day(session_date_t &to, const session_date_t &from) noexcept
{
    to.year = from.year;
    to.month = from.month;
    to.day = from.day;
}

} // namespace velmora::calendar
