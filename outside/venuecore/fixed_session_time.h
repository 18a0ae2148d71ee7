// Building blocks for the built-in profiles' fixed records.
#pragma once

#include <cstdint>

#include "dates/session_records.h"

namespace venuecore {

constexpr double seconds_of_day(int hour, int minute, int second = 0) noexcept
{
    return hour * 3600.0 + minute * 60.0 + second;
}

// A session time whose elapsed seconds and phase come from the owning
// profile's own rules, so the fixed records agree with its resolvers.
template <typename Elapsed, typename Phase>
constexpr session_time_t session_time_at(int hour, int minute, int second, uint32_t nanosecond, Elapsed elapsed,
                                         Phase phase) noexcept
{
    const double s = seconds_of_day(hour, minute, second) + nanosecond / 1e9;
    return session_time_t{elapsed(s), nanosecond, static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                          static_cast<uint8_t>(second), static_cast<uint8_t>(phase(s))};
}

} // namespace venuecore
