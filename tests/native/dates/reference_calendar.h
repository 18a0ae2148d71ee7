// Straightforward reference date arithmetic, written independently of the
// routines under test, to compare them against over the whole valid range.
#pragma once

#include <cstdint>

namespace reference {

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

inline bool is_leap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline unsigned month_length(int64_t y, unsigned m)
{
    static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : lengths[m - 1];
}

// Days since 1970-01-01 by the era / day-of-era method (March-based years).
inline int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline Civil civil_from_days(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2), m, d};
}

constexpr int64_t kEpochOrdinal = 719163;

// The first and the last whole second of 0001-01-01..9999-12-31 in unix time.
constexpr double kFirstUnixSecond = (1.0 - 719163.0) * 86400.0;
constexpr double kLastUnixSecond = (3652059.0 - 719163.0) * 86400.0 + 86399.0;

// Unix seconds of a UTC wall-clock time.
inline double unix_at(int64_t y, unsigned mo, unsigned d, int h, int mi, int s)
{
    return static_cast<double>(days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s);
}

} // namespace reference
