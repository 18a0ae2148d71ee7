// Moving a session date-time record to another instant in place.
#pragma once

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Moves `record` to unix time `unix_seconds` at the active profile. Within
// the record's day (the local day equals its `ordinal`) only the time part,
// `timestamp` and `ts` are rewritten, so a stream of updates within one day
// never calls the profile's session-type resolver; a new day also gets its
// year, month and day, the session type the profile resolves for it and its
// ordinal. The result equals what c_ex_profile_session_datetime_from_unix
// gives for the same time, except that the session type of an unchanged day
// is kept as it was. Fails (-1, the record untouched) for a null record, a
// non-finite time or a local day outside 1..3652059; the day is checked
// before it is compared, so a zeroed record (ordinal 0) never passes for
// "the same day".
int c_ex_profile_session_datetime_update(session_datetime_t *record, double unix_seconds);

#ifdef __cplusplus
}
#endif
