// Gregorian rules for years 1..9999: leap years, month lengths, validity.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// True for a Gregorian leap year within 1..9999.
bool c_ex_profile_is_leap_year(uint16_t year);
// Days of the month; 0 when year is outside 1..9999 or month outside 1..12.
uint8_t c_ex_profile_days_in_month(uint16_t year, uint8_t month);
// True when year, month and day form a real date (null gives false).
bool c_ex_profile_date_is_valid(const session_date_t *date);

#ifdef __cplusplus
}
#endif
