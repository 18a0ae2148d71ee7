// What the conversions read from a profile, with the fixed defaults that
// apply while no profile is active (a null profile). Callers read EX_PROFILE
// once per conversion and pass it down.
#pragma once

#include <cstdint>

#include "venuecore/exchange_profile.h"

namespace velmora::calendar {

inline double tz_offset_of(const exchange_profile_t *profile) noexcept
{
    return profile != nullptr ? profile->tz_offset_seconds : 0.0;
}

inline uint16_t session_type_of(const exchange_profile_t *profile, uint16_t year, uint8_t month, uint8_t day) noexcept
{
    return profile != nullptr ? profile->resolve_session_type(year, month, day)
                              : static_cast<uint16_t>(SESSION_TYPE_NORMINAL);
}

// The low 8 bits of the resolver's code, as session-time records keep it.
inline uint8_t session_phase_of(const exchange_profile_t *profile, double seconds_of_day) noexcept
{
    return profile != nullptr ? static_cast<uint8_t>(profile->resolve_session_phase(seconds_of_day))
                              : static_cast<uint8_t>(SESSION_PHASE_UNKNOWN);
}

// Trading seconds from the profile's session start to s, net of its breaks.
inline double elapsed_trading_of(const exchange_profile_t *profile, double s) noexcept
{
    if (profile == nullptr) return 0.0;
    if (s <= profile->session_start_ts) return s - profile->session_start_ts;
    if (s >= profile->session_end_ts) return profile->session_length_seconds + (s - profile->session_end_ts);
    // Subtract the part of every break that lies before s. Breaks ascend, so
    // the walk ends at the break s falls in or at the first one not begun.
    double in_breaks = 0.0;
    for (const session_break_t *b = profile->session_breaks; b != nullptr; b = b->next_break) {
        if (s > b->break_end_ts) {
            in_breaks += b->break_length_seconds;
            continue;
        }
        if (s > b->break_start_ts) in_breaks += s - b->break_start_ts;
        break;
    }
    return (s - in_breaks) - profile->session_start_ts;
}

} // namespace velmora::calendar
