// Counting and stepping trading days over the cached calendar, or over
// calendar days when no calendar is cached. Every case without a defined
// result fails with -1 and leaves the output unchanged; no routine indexes
// outside the calendar. Outputs get year, month and day only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// n trading days before the date; a date that is no trading day counts as one
// step, and a step past the first cached day gives the first. Fails for
// n == 0, an invalid date, an empty cache, a date before the first cached day
// and, without a cache, a step before 0001-01-01.
int c_ex_profile_trading_days_before(const session_date_t *date, uint64_t n, session_date_t *out);
// n trading days after the date, clamped to the last cached day. Fails for
// n == 0, an invalid date, an empty cache and, without a cache, a step past
// 9999-12-31.
int c_ex_profile_trading_days_after(const session_date_t *date, uint64_t n, session_date_t *out);
// Trading days from a to b (negative when b precedes a); dates outside the
// cache count as its first or last day. Fails for invalid dates or an empty
// cache.
int c_ex_profile_trading_days_between(const session_date_t *a, const session_date_t *b, int64_t *out);
// The trading day nearest the date on the chosen side (the date itself when
// it is one). Fails when there is none on that side, for an invalid date or an
// empty cache.
int c_ex_profile_nearest_trading_date(const session_date_t *date, bool previous, session_date_t *out);

#ifdef __cplusplus
}
#endif
