/*
 * Counts and steps trading days. Each routine validates its input, uses calendar-day arithmetic
 * when EX_TRADE_CALENDAR_CACHE is null, fails on an empty cache, and otherwise asks
 * c_ex_profile_calendar_locate for the last cached day not after the input. Comparing that entry
 * with the input tells whether the input is a trading day, falls between or after cached days, or
 * precedes the calendar. Outputs go through set_day and keep their own session type.
 */
#include "calendar/trading_days.h"

#include "calendar/date_compare.h"
#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "dates/date_stepping.h"
#include "venuecore/exchange_profile.h"
#include "calendar/trade_calendar.h"

using namespace velmora::calendar;

namespace {

// The cached calendar when it holds at least one day; null otherwise.
const session_date_range_t *filled_cache() noexcept
{
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    // An empty cache gives null, so callers fail before locate could return -1 for it.
    return cache != nullptr && cache->n_days > 0 ? cache : nullptr;
}

// Calendar-day stepping, keeping the output's own session type.
int step_calendar_days(int (*step)(const session_date_t *, uint64_t, session_date_t *), const session_date_t &date,
                       uint64_t n, session_date_t &out) noexcept
{
    // Stepping into a local copy leaves out unchanged when the step fails.
    session_date_t result = date;
    if (step(&date, n, &result) != 0) return -1;
    set_day(out, result);
    return 0;
}

} // namespace

extern "C" int c_ex_profile_trading_days_before(const session_date_t *date, uint64_t n, session_date_t *out)
{
    if (out == nullptr || n == 0 || !c_ex_profile_date_is_valid(date)) return -1;
    if (EX_TRADE_CALENDAR_CACHE == nullptr) return step_calendar_days(c_ex_profile_days_before, *date, n, *out);
    const session_date_range_t *cache = filled_cache();
    if (cache == nullptr) return -1;
    const uint64_t i = static_cast<uint64_t>(c_ex_profile_calendar_locate(date, cache));
    const int order = compare_days(cache->dates[i], *date);
    if (order > 0) return -1; // the date lies before the first cached day
    // A date that is no trading day counts as the first step back.
    const uint64_t steps = order == 0 ? n : n - 1;
    // Example: with Mon..Fri cached at 0..4, n 2 from Wed (i 2, order 0) gives Mon; n 1 from Sat
    // (located at Fri, order < 0, steps 0) gives Fri.
    set_day(*out, cache->dates[i <= steps ? 0 : i - steps]);
    return 0;
}

extern "C" int c_ex_profile_trading_days_after(const session_date_t *date, uint64_t n, session_date_t *out)
{
    if (out == nullptr || n == 0 || !c_ex_profile_date_is_valid(date)) return -1;
    if (EX_TRADE_CALENDAR_CACHE == nullptr) return step_calendar_days(c_ex_profile_days_after, *date, n, *out);
    const session_date_range_t *cache = filled_cache();
    if (cache == nullptr) return -1;
    const uint64_t last = cache->n_days - 1;
    const uint64_t i = static_cast<uint64_t>(c_ex_profile_calendar_locate(date, cache));
    uint64_t index;
    if (compare_days(cache->dates[i], *date) <= 0) {
        // Testing n against last - i avoids overflowing i + n: last 4, i 3, n 5 gives last. For a
        // non-trading date dates[i] lies before it, so i + 1 is already the first step.
        index = n <= last - i ? i + n : last;
    } else {
        // Before the first cached day: that day is the first step.
        index = n - 1 < last ? n - 1 : last;
    }
    set_day(*out, cache->dates[index]);
    return 0;
}

extern "C" int c_ex_profile_trading_days_between(const session_date_t *a, const session_date_t *b, int64_t *out)
{
    if (out == nullptr || !c_ex_profile_date_is_valid(a) || !c_ex_profile_date_is_valid(b)) return -1;
    if (EX_TRADE_CALENDAR_CACHE == nullptr) {
        *out = static_cast<int64_t>(c_ex_profile_date_to_ordinal(b)) -
               static_cast<int64_t>(c_ex_profile_date_to_ordinal(a));
        return 0;
    }
    const session_date_range_t *cache = filled_cache();
    if (cache == nullptr) return -1;
    *out = c_ex_profile_calendar_locate(b, cache) - c_ex_profile_calendar_locate(a, cache);
    return 0;
}

extern "C" int c_ex_profile_nearest_trading_date(const session_date_t *date, bool previous, session_date_t *out)
{
    if (out == nullptr || !c_ex_profile_date_is_valid(date)) return -1;
    if (EX_TRADE_CALENDAR_CACHE == nullptr) {
        set_day(*out, *date);
        return 0;
    }
    const session_date_range_t *cache = filled_cache();
    if (cache == nullptr) return -1;
    const uint64_t i = static_cast<uint64_t>(c_ex_profile_calendar_locate(date, cache));
    const int order = compare_days(cache->dates[i], *date);
    uint64_t index = i;
    // Otherwise i stays: the date itself, or, with previous set, the last cached day before it.
    if (order < 0 && !previous) {
        if (i + 1 >= cache->n_days) return -1; // no trading day after the date
        index = i + 1;
    } else if (order > 0) {
        if (previous) return -1; // no trading day before the date
        index = 0;
    }
    set_day(*out, cache->dates[index]);
    return 0;
}
