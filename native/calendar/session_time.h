// Seconds of the exchange day to a session time at the active profile.
#pragma once

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills hour, minute, second, nanosecond (truncated), the active profile's
// elapsed trading seconds and session phase. Fails (-1, output unchanged) for
// a null output and for seconds that are NaN or outside 0 <= s < 86400.
int c_ex_profile_session_time_from_seconds(double seconds_of_day, session_time_t *out);

#ifdef __cplusplus
}
#endif
