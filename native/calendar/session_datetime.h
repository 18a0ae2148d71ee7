// Unix seconds to a session date-time at the active profile.
#pragma once

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills date (with its resolved session type), time (with elapsed seconds and
// phase), timestamp, ts and ordinal: 0 <= ts < 86400, the day being the one
// the time of day belongs to (also before 1970), and a local time a rounding
// error below midnight counting as 0 seconds of the following day. Fails for
// a null output, a non-finite time or a local day outside 1..3652059; a
// failure leaves the output unchanged.
int c_ex_profile_session_datetime_from_unix(double unix_seconds, session_datetime_t *out);
// The same routine under the name the module exports it with.
int c_ex_profile_unix_to_datetime(double unix_seconds, session_datetime_t *out);

#ifdef __cplusplus
}
#endif
