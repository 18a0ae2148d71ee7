#include "calendar/trade_calendar.h"

#include <cstdlib>
#include <cstring>

#include "calendar/date_compare.h"
#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "dates/date_stepping.h"
#include "venuecore/exchange_profile.h"

using namespace velmora::calendar;

namespace {

// One zeroed block holding the head and n dates; null when it cannot be made.
session_date_range_t *allocate_range(uint64_t n_days) noexcept
{
    if (n_days > (SIZE_MAX - sizeof(session_date_range_t)) / sizeof(session_date_t)) return nullptr;
    return static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + n_days * sizeof(session_date_t)));
}

// Without a calendar every day counts: each entry is the next day of the one
// before it and carries the start's session type.
session_date_range_t *every_day_between(const session_date_t &start, const session_date_t &end) noexcept
{
    if (!c_ex_profile_date_is_valid(&start) || !c_ex_profile_date_is_valid(&end)) return nullptr;
    if (compare_days(end, start) < 0) return nullptr;
    const uint64_t n = c_ex_profile_date_to_ordinal(&end) - c_ex_profile_date_to_ordinal(&start) + 1u;
    session_date_range_t *range = allocate_range(n);
    if (range == nullptr) return nullptr;
    range->start_date = start;
    range->end_date = end;
    range->n_days = n;
    range->dates[0] = start;
    for (uint64_t i = 1; i < n; ++i) {
        if (c_ex_profile_next_day(&range->dates[i - 1], &range->dates[i]) != 0) {
            std::free(range);
            return nullptr;
        }
    }
    return range;
}

// The cached trading days between two dates given in either order.
session_date_range_t *cached_days_between(const session_date_t &a, const session_date_t &b,
                                          const session_date_range_t &cache) noexcept
{
    if (cache.n_days == 0) return nullptr;
    const bool ordered = compare_days(a, b) <= 0;
    const session_date_t &lo = ordered ? a : b;
    const session_date_t &hi = ordered ? b : a;
    int64_t i = c_ex_profile_calendar_locate(&lo, &cache);
    const int64_t j = c_ex_profile_calendar_locate(&hi, &cache);
    if (i < 0 || j < 0) return nullptr;
    if (compare_days(cache.dates[i], lo) < 0) {
        ++i;
        if (static_cast<uint64_t>(i) >= cache.n_days) return nullptr;
    }
    if (j == 0 && compare_days(cache.dates[0], hi) > 0) return nullptr; // span before the calendar
    if (i > j) return nullptr;                                          // no trading day in the span
    const uint64_t n = static_cast<uint64_t>(j - i + 1);
    session_date_range_t *range = allocate_range(n);
    if (range == nullptr) return nullptr;
    std::memcpy(range->dates, &cache.dates[i], n * sizeof(session_date_t));
    range->start_date = range->dates[0];
    range->end_date = range->dates[n - 1];
    range->n_days = n;
    return range;
}

} // namespace

extern "C" int64_t c_ex_profile_calendar_locate(const session_date_t *key, const session_date_range_t *calendar)
{
    if (key == nullptr || calendar == nullptr || calendar->n_days == 0) return -1;
    const int64_t last = static_cast<int64_t>(calendar->n_days) - 1;
    if (compare_days(*key, calendar->start_date) < 0) return 0;
    if (compare_days(*key, calendar->end_date) > 0) return last;
    // First entry after the key; the answer is the one before it.
    uint64_t lo = 0;
    uint64_t hi = calendar->n_days;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (compare_days(calendar->dates[mid], *key) > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // lo is 0 only when dates[0] lies after the key although start_date does
    // not, i.e. a head that disagrees with its entries: clamp like a key
    // before the calendar rather than answer -1.
    return lo == 0 ? 0 : static_cast<int64_t>(lo) - 1;
}

extern "C" session_date_range_t *c_ex_profile_trade_calendar_between(const session_date_t *start_date,
                                                                     const session_date_t *end_date)
{
    if (start_date == nullptr || end_date == nullptr) return nullptr;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) return every_day_between(*start_date, *end_date);
    return cached_days_between(*start_date, *end_date, *cache);
}

extern "C" bool c_ex_profile_is_trading_day(const session_date_t *date)
{
    if (date == nullptr) return false;
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) return c_ex_profile_date_is_valid(date);
    const int64_t i = c_ex_profile_calendar_locate(date, cache);
    return i >= 0 && same_day(cache->dates[i], *date);
}
