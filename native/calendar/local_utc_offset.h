// The machine's local UTC offset, daylight saving included.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Local offset from UTC in seconds (positive east of Greenwich), now.
double c_ex_profile_local_utc_offset_seconds(void);
// The same at a given unix time (used by tests and by callers that need the
// offset of a particular moment).
double c_ex_profile_local_utc_offset_seconds_at(int64_t unix_seconds);

#ifdef __cplusplus
}
#endif
