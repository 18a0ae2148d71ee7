// Queries over a trading calendar: the cached one (EX_TRADE_CALENDAR_CACHE)
// or, without a cache, every calendar day. Dates compare by year, month and
// day; session types take no part.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Index of the last entry not after key, clamped to 0 and n_days - 1 (callers
// compare the entry with the key); -1 for a null key, a null or empty calendar.
int64_t c_ex_profile_calendar_locate(const session_date_t *key, const session_date_range_t *calendar);
// New range (caller frees) of the trading days between two dates, or null.
// With a cache the bounds may come in either order; without one every day from
// start to end counts and end must not precede start.
session_date_range_t *c_ex_profile_trade_calendar_between(const session_date_t *start_date,
                                                          const session_date_t *end_date);
// With a cache: whether the date is a cached day; without one: whether it is
// a valid date.
bool c_ex_profile_is_trading_day(const session_date_t *date);

#ifdef __cplusplus
}
#endif
