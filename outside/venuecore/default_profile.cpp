// The default profile: a 24-hour UTC market where every day is a trading day,
// with no breaks, no auctions and no calendar.
#include <cstdlib>

#include "dates/civil_day.h"
#include "dates/date_ordinal.h"
#include "exchange_profile.h"
#include "fixed_session_time.h"

namespace {

constexpr double kSessionEnd = 86400.0;

constexpr double default_elapsed(double s) noexcept
{
    return s; // the session starts at midnight and has no breaks
}

constexpr int default_session_phase(double s) noexcept
{
    return s >= 0.0 && s < kSessionEnd ? SESSION_PHASE_CONTINUOUS : SESSION_PHASE_UNKNOWN;
}

constexpr session_time_t default_time(int hour, int minute, int second, uint32_t nanosecond) noexcept
{
    return venuecore::session_time_at(hour, minute, second, nanosecond, default_elapsed, default_session_phase);
}

int resolve_session_phase(double s)
{
    return default_session_phase(s);
}

int resolve_auction_phase(double)
{
    return AUCTION_PHASE_DONE; // there is never an auction running
}

uint16_t resolve_session_type(uint16_t year, uint8_t month, uint8_t day)
{
    return velmora::calendar::is_valid_day(year, month, day) ? SESSION_TYPE_NORMINAL : SESSION_TYPE_NON_TRADING;
}

// Every calendar day from start to end; null when either date is invalid or
// end precedes start.
session_date_range_t *trade_calendar(const session_date_t *start, const session_date_t *end)
{
    const uint32_t first = c_ex_profile_date_to_ordinal(start);
    const uint32_t last = c_ex_profile_date_to_ordinal(end);
    if (first == 0 || last == 0 || last < first) return nullptr;
    const uint64_t n = last - first + 1u;
    auto *range = static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + n * sizeof(session_date_t)));
    if (range == nullptr) return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        session_date_t &date = range->dates[i];
        c_ex_profile_date_from_ordinal(first + static_cast<uint32_t>(i), &date);
        date.session_type = SESSION_TYPE_NORMINAL;
    }
    range->start_date = range->dates[0];
    range->end_date = range->dates[n - 1];
    range->n_days = n;
    return range;
}

} // namespace

extern "C" {

VENUECORE_API constinit exchange_profile_t EX_PROFILE_DEFAULT = {
    .profile_id = "DEFAULT",
    .session_start = default_time(0, 0, 0, 0),
    .session_end = default_time(23, 59, 59, 999999999),
    .session_start_ts = 0.0,
    .session_end_ts = kSessionEnd,
    .session_length_seconds = kSessionEnd,
    .open_call_auction = nullptr,
    .close_call_auction = nullptr,
    .session_breaks = nullptr,
    .tz_name = "UTC",
    .tz_offset_seconds = 0.0,
    .on_activate = nullptr,
    .on_deactivate = nullptr,
    .trade_calendar = trade_calendar,
    .resolve_auction_phase = resolve_auction_phase,
    .resolve_session_phase = resolve_session_phase,
    .resolve_session_type = resolve_session_type,
};

} // extern "C"
