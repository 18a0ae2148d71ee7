// Session dates: calendar days with the session type the active profile
// resolves for them (1, NORMINAL, when no profile is active).
#pragma once

#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// New zeroed record from calloc (caller frees) holding the given fields
// unvalidated; null only when the allocation fails.
session_date_t *c_ex_profile_session_date_new(uint16_t year, uint8_t month, uint8_t day);
// Sets the fields of an existing record; fails only for a null record.
int c_ex_profile_session_date_init(session_date_t *date, uint16_t year, uint8_t month, uint8_t day);
// Local day of a unix time at the active offset. Fails for a null output, a
// non-finite time, or a day outside 1..3652059.
int c_ex_profile_session_date_from_unix(double unix_seconds, session_date_t *out);
// Unix seconds of the date's local midnight at the active offset; NaN for an
// invalid or null record.
double c_ex_profile_session_date_to_unix(const session_date_t *date);

#ifdef __cplusplus
}
#endif
