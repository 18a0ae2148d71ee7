// Inline forms of the unix-time split and the session-time fill, for the
// routines that convert on every market-data record and every fill.
#pragma once

#include <cmath>
#include <cstdint>

#include "calendar/active_profile.h"
#include "dates/session_records.h"

namespace velmora::calendar {

// A moment of a local day: seconds of the day = whole_seconds + fraction.
struct LocalDay {
    uint32_t ordinal;       // day number of the local day
    uint32_t whole_seconds; // 0..86399
    double fraction;        // 0 <= fraction < 1

    double seconds_of_day() const noexcept { return whole_seconds + fraction; }
};

// Splits unix seconds at an offset into the local day and the time of that
// day, so that 0 <= seconds of day < 86400 and the time belongs to the day
// also before 1970. False for a non-finite time or a day outside
// 1..3652059; nothing undefined reaches an integer conversion.
inline bool split_local_day(double unix_seconds, double offset, LocalDay &out) noexcept
{
    constexpr int64_t kSecondsPerDay = 86400;
    // Local seconds since 1970-01-01 of the first valid moment and past the last.
    constexpr int64_t kFirst = int64_t{SESSION_ORDINAL_MIN - SESSION_ORDINAL_UNIX_EPOCH} * kSecondsPerDay;
    constexpr int64_t kPastLast = int64_t{SESSION_ORDINAL_MAX - SESSION_ORDINAL_UNIX_EPOCH + 1} * kSecondsPerDay;
    if (!std::isfinite(unix_seconds)) return false;
    const double local = offset + unix_seconds;
    // Range-check the double before converting it (an infinite sum fails too).
    if (!(local >= static_cast<double>(kFirst - 1) && local < static_cast<double>(kPastLast))) return false;
    int64_t whole = static_cast<int64_t>(local);
    if (static_cast<double>(whole) > local) --whole; // floor below zero
    double fraction = local - static_cast<double>(whole);
    int64_t day = whole / kSecondsPerDay;
    int64_t second = whole % kSecondsPerDay;
    if (second < 0) {
        second += kSecondsPerDay;
        --day;
    }
    // A local time a hair below a whole second (-1e-20, or -1e-12 whose
    // fraction 0.999999999999 is exact but rounds up when added to 86399)
    // would give seconds of the day equal to the next whole second, at
    // midnight 86400. Count it as that second, carrying into the next day,
    // so that ts stays below 86400 and agrees with the time fields.
    if (static_cast<double>(second) + fraction >= static_cast<double>(second + 1)) {
        fraction = 0.0;
        ++whole;
        if (++second == kSecondsPerDay) {
            second = 0;
            ++day;
        }
    }
    if (whole < kFirst || whole >= kPastLast) return false;
    out.ordinal = static_cast<uint32_t>(day + SESSION_ORDINAL_UNIX_EPOCH);
    out.whole_seconds = static_cast<uint32_t>(second);
    out.fraction = fraction;
    return true;
}

// Fills a session time from a time of day at a profile, in the order hour,
// minute, second, nanosecond, elapsed, phase. The nanoseconds are truncated,
// not rounded: 34200.1 is stored as a hair below, giving 99,999,999 ns.
inline void fill_session_time(const exchange_profile_t *profile, uint32_t whole_seconds, double fraction,
                              session_time_t &out) noexcept
{
    const double s = whole_seconds + fraction;
    out.hour = static_cast<uint8_t>(whole_seconds / 3600);
    out.minute = static_cast<uint8_t>(whole_seconds % 3600 / 60);
    out.second = static_cast<uint8_t>(whole_seconds % 60);
    out.nanosecond = static_cast<uint32_t>(fraction * 1e9);
    out.elapsed_seconds = elapsed_trading_of(profile, s);
    out.session_phase = session_phase_of(profile, s);
}

} // namespace velmora::calendar
