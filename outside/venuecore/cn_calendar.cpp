/*
 * Builds the CN trading calendar when the library is compiled: the weekdays of the covered years
 * less the holidays in cn_holidays.inc, kept as one bit per day slot. A holiday entry that is
 * invalid, falls on a weekend or lies outside the covered years fails the build through the
 * static_assert below. On first use the set bits are laid out once, in date order, as a
 * session_date_range_t in static storage that is never freed. is_trading_day reads the bits
 * directly, while copy_between and copy_all binary-search that record and copy slices into
 * calloc'd blocks the caller frees.
 */
#include "cn_calendar.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dates/civil_day.h"
#include "dates/date_ordinal.h"
#include "exchange_profile.h"

namespace venuecore::cn {
namespace {

using velmora::calendar::is_valid_day;
using velmora::calendar::ordinal_of;

struct Holiday {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

constexpr Holiday kHolidays[] = {
#define CN_HOLIDAY(year, month, day) {year, month, day},
#include "cn_holidays.inc"
#undef CN_HOLIDAY
};

constexpr uint32_t kYears = kLastCalendarYear - kFirstCalendarYear + 1u;
// Weekdays of the covered years, an upper bound on the calendar's length.
constexpr uint32_t kMaxDays = kYears * 262u;
// One slot per (year, month, day of month) of the covered years, 32 a month,
// so that a lookup needs no day count and slots of days that do not exist
// (30 February) simply stay clear.
constexpr uint32_t kDaySlots = kYears * 12u * 32u;

constexpr uint32_t day_slot(uint32_t year, uint32_t month, uint32_t day) noexcept
{
    // Example: 2016-02-30 gives ((1*12)+1)*32+29 = 445, a slot that is never set.
    return ((year - kFirstCalendarYear) * 12u + (month - 1u)) * 32u + (day - 1u);
}

// 0001-01-01 was a Monday.
constexpr bool is_weekday(uint32_t ordinal) noexcept
{
    // Counting that Monday as ordinal 1, (1+6)%7 = 0, a weekday; ordinals 6 and 7 give 5 and 6,
    // the weekend.
    return (ordinal + 6u) % 7u < 5u;
}

struct DaySet {
    // With 12 years, 4608 slots fit in 72 words.
    uint64_t bits[(kDaySlots + 63) / 64] = {};

    constexpr void add(uint32_t slot) noexcept { bits[slot / 64] |= uint64_t{1} << (slot % 64); }
    constexpr bool has(uint32_t slot) const noexcept { return (bits[slot / 64] >> (slot % 64)) & 1u; }
};

struct TradingDays {
    DaySet days;
    uint32_t count = 0;
    bool sound = true; // every holiday a weekday of the covered years
};

// Weekdays less holidays, worked out when the library is compiled.
constexpr TradingDays build_trading_days() noexcept
{
    TradingDays result;
    DaySet holidays;
    for (const Holiday &h : kHolidays) {
        // A bad entry is skipped but clears `sound`, so the static_assert stops the build.
        if (h.year < kFirstCalendarYear || h.year > kLastCalendarYear || !is_valid_day(h.year, h.month, h.day) ||
            !is_weekday(ordinal_of(h.year, h.month, h.day))) {
            result.sound = false;
            continue;
        }
        holidays.add(day_slot(h.year, h.month, h.day));
    }
    for (uint32_t year = kFirstCalendarYear; year <= kLastCalendarYear; ++year) {
        for (uint32_t month = 1; month <= 12; ++month) {
            // The loop ends at the first day is_valid_day rejects, such as 29 February of a
            // non-leap year.
            for (uint32_t day = 1; is_valid_day(year, month, day); ++day) {
                const uint32_t slot = day_slot(year, month, day);
                if (!is_weekday(ordinal_of(year, month, day)) || holidays.has(slot)) continue;
                result.days.add(slot);
                ++result.count;
            }
        }
    }
    return result;
}

constexpr TradingDays kTradingDays = build_trading_days();
static_assert(kTradingDays.sound, "cn_holidays.inc lists an invalid day, a weekend or a year outside the calendar");
static_assert(kTradingDays.count > 0 && kTradingDays.count <= kMaxDays);

// The calendar as a range record, laid out in place once.
class CalendarRange {
public:
    CalendarRange() noexcept
    {
        session_date_range_t *range = get();
        uint64_t n = 0;
        for (uint32_t year = kFirstCalendarYear; year <= kLastCalendarYear; ++year) {
            for (uint32_t month = 1; month <= 12; ++month) {
                // Walking slots in (year, month, day) order yields ascending dates, which
                // lower_bound relies on.
                for (uint32_t day = 1; day <= 31; ++day) {
                    if (!kTradingDays.days.has(day_slot(year, month, day))) continue;
                    range->dates[n++] = session_date_t{static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                                       static_cast<uint8_t>(day), SESSION_TYPE_NORMINAL};
                }
            }
        }
        range->n_days = n;
        // The count > 0 assertion guarantees that dates[0] and dates[n-1] exist.
        range->start_date = range->dates[0];
        range->end_date = range->dates[n - 1];
    }

    session_date_range_t *get() noexcept { return reinterpret_cast<session_date_range_t *>(storage_); }

private:
    // Room for kMaxDays trailing dates; the static_assert keeps the count within it.
    alignas(session_date_range_t) unsigned char storage_[sizeof(session_date_range_t) +
                                                         kMaxDays * sizeof(session_date_t)] = {};
};

const session_date_range_t &the_range() noexcept
{
    // Built on first use, thread-safely, and never destroyed: a caller may
    // still read it while the process exits.
    alignas(CalendarRange) static unsigned char storage[sizeof(CalendarRange)];
    // The local static is initialised once, even under concurrent callers, and placement new into
    // static bytes means no destructor runs at exit.
    static CalendarRange *range = new (storage) CalendarRange();
    return *range->get();
}

// Index of the first calendar day not before the key.
uint64_t lower_bound(const session_date_range_t &range, uint32_t key_ordinal) noexcept
{
    uint64_t lo = 0;
    uint64_t hi = range.n_days;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        // Dates are compared by ordinal, so a key that falls on a weekend or holiday lands on the
        // next trading day.
        if (c_ex_profile_date_to_ordinal(&range.dates[mid]) < key_ordinal) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

session_date_range_t *copy_slice(const session_date_range_t &range, uint64_t from, uint64_t to) noexcept
{
    // Callers pass from < to, so n >= 1 and dates[0] is in range.
    const uint64_t n = to - from;
    auto *copy = static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + n * sizeof(session_date_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy->dates, &range.dates[from], n * sizeof(session_date_t));
    copy->start_date = copy->dates[0];
    copy->end_date = copy->dates[n - 1];
    copy->n_days = n;
    return copy;
}

} // namespace

const session_date_range_t *calendar() noexcept
{
    return &the_range();
}

bool is_trading_day(uint16_t year, uint8_t month, uint8_t day) noexcept
{
    // An impossible day such as 30 February maps to a clear slot and so yields false.
    if (year >= kFirstCalendarYear && year <= kLastCalendarYear && month >= 1 && month <= 12 && day >= 1 &&
        day <= 31) {
        return kTradingDays.days.has(day_slot(year, month, day));
    }
    // Outside the covered years no holidays are known, so only the weekday test applies.
    return is_valid_day(year, month, day) && is_weekday(ordinal_of(year, month, day));
}

session_date_range_t *copy_between(const session_date_t &start, const session_date_t &end) noexcept
{
    const session_date_range_t &range = the_range();
    const uint32_t first = c_ex_profile_date_to_ordinal(&start);
    const uint32_t last = c_ex_profile_date_to_ordinal(&end);
    // An ordinal of 0 marks an invalid date.
    if (first == 0 || last == 0 || last < first) return nullptr;
    const uint64_t from = lower_bound(range, first);
    // Searching for last + 1 makes the end date inclusive: `to` is the first index past it.
    const uint64_t to = lower_bound(range, last + 1);
    if (from >= to) return nullptr;
    return copy_slice(range, from, to);
}

session_date_range_t *copy_all() noexcept
{
    const session_date_range_t &range = the_range();
    return copy_slice(range, 0, range.n_days);
}

} // namespace venuecore::cn

// C entry point that hands out the shared record; callers must not free it.
extern "C" VENUECORE_API const session_date_range_t *c_ex_profile_cn_get_calendar(void)
{
    return venuecore::cn::calendar();
}
