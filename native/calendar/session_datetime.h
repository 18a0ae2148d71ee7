// Unix seconds to a session date-time at the active profile.
#pragma once

#include <stdint.h>

#include "calendar/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Splits a unix time into its local day number and seconds of that day at
// the active offset: 0 <= seconds_of_day < 86400, the day being the one the
// time of day belongs to (also before 1970). A local time a rounding error
// below midnight counts as 0 seconds of the following day. Fails for null
// outputs, a non-finite time or a day outside 1..3652059.
int c_ex_profile_unix_to_local_day(double unix_seconds, uint32_t *ordinal, double *seconds_of_day);
// Fills date (with its resolved session type), time (with elapsed seconds and
// phase), timestamp, ts and ordinal. Fails like c_ex_profile_unix_to_local_day;
// a failure leaves the output unchanged.
int c_ex_profile_session_datetime_from_unix(double unix_seconds, session_datetime_t *out);
// The same routine under the name the module exports it with.
int c_ex_profile_unix_to_datetime(double unix_seconds, session_datetime_t *out);

#ifdef __cplusplus
}
#endif
