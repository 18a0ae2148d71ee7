// The CN trading calendar: weekdays less the exchanges' holidays, over the
// years the holiday table covers.
#pragma once

#include <cstdint>

#include "dates/session_records.h"

namespace venuecore::cn {

inline constexpr uint16_t kFirstCalendarYear = 2015;
inline constexpr uint16_t kLastCalendarYear = 2026;

// The calendar, built once and kept for the life of the process. A holiday
// table that lists an invalid day or a weekend does not compile.
const session_date_range_t *calendar() noexcept;

// Whether a date is a CN trading day (false for an invalid one): from the
// calendar within the covered years, by the weekday outside them.
bool is_trading_day(uint16_t year, uint8_t month, uint8_t day) noexcept;

// New range (caller frees) of the calendar's days from start to end, or null
// when a date is invalid, end precedes start, no day lies between them or
// memory runs out.
session_date_range_t *copy_between(const session_date_t &start, const session_date_t &end) noexcept;

// New copy (caller frees) of the whole calendar, or null.
session_date_range_t *copy_all() noexcept;

} // namespace venuecore::cn
