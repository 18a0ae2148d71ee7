// Stepping a date by calendar days. Status results are 0 or -1; a failing
// routine leaves its output unchanged, and input and output may be the same
// record. A step of zero or one day copies the whole source (session type
// included); a longer step writes year, month and day only.
#pragma once

#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

int c_ex_profile_next_day(const session_date_t *date, session_date_t *out);
int c_ex_profile_days_after(const session_date_t *date, uint64_t count, session_date_t *out);
int c_ex_profile_days_before(const session_date_t *date, uint64_t count, session_date_t *out);

#ifdef __cplusplus
}
#endif
