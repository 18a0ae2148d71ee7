// Conversions between dates and proleptic Gregorian day numbers (ordinals:
// 0001-01-01 is 1, 9999-12-31 is 3652059). Status results are 0 or -1; a
// failing routine leaves its output unchanged. Only year, month and day are
// written: the output keeps its own session type.
#pragma once

#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Day number of a valid date; 0 for an invalid or null record.
uint32_t c_ex_profile_date_to_ordinal(const session_date_t *date);
// Fails unless 1 <= ordinal <= 3652059.
int c_ex_profile_date_from_ordinal(uint32_t ordinal, session_date_t *out);
// Fails when year is outside 1..9999 or day_of_year (zero-based) is not
// below the length of that year.
int c_ex_profile_date_from_day_of_year(uint16_t year, uint32_t day_of_year, session_date_t *out);

#ifdef __cplusplus
}
#endif
