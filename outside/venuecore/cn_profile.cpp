// The China A-share profile. Activating it installs its trading calendar as
// the process-wide calendar cache; activating another profile frees it again.
#include <cstdlib>

#include "exchange_profile.h"
#include "cn_calendar.h"
#include "cn_session.h"

namespace {

using namespace venuecore::cn;

constinit session_time_range_t open_active = range_between(time_at(9, 15), time_at(9, 20));
constinit session_time_range_t open_no_cancel = range_between(time_at(9, 20), time_at(9, 25));
constinit session_time_range_t close_no_cancel = range_between(time_at(14, 57), time_at(15, 0));

constinit call_auction_t open_call_auction = {
    .auction_start = time_at(9, 15),
    .active = &open_active,
    .no_cancel = &open_no_cancel,
    .frozen = nullptr,
    .uncross = time_at(9, 25),
    .auction_end = time_at(9, 25),
};

constinit call_auction_t close_call_auction = {
    .auction_start = time_at(14, 57),
    .active = nullptr,
    .no_cancel = &close_no_cancel,
    .frozen = nullptr,
    .uncross = time_at(15, 0),
    .auction_end = time_at(15, 0),
};

constinit session_break_t lunch_break = {
    .break_start = time_at(11, 30),
    .break_end = time_at(13, 0),
    .break_start_ts = kBreakStart,
    .break_end_ts = kBreakEnd,
    .break_length_seconds = kBreakLength,
    .next_break = nullptr,
};

void on_activate(exchange_profile_t *)
{
    // Activation has already released the previous cache; replace anything
    // installed since rather than leak it. Without memory the cache stays
    // empty and every day counts as a trading day.
    std::free(EX_TRADE_CALENDAR_CACHE);
    EX_TRADE_CALENDAR_CACHE = copy_all();
}

session_date_range_t *trade_calendar(const session_date_t *start, const session_date_t *end)
{
    if (start == nullptr || end == nullptr) return nullptr;
    return copy_between(*start, *end);
}

int resolve_auction_phase(double s)
{
    return auction_phase(s);
}

int resolve_session_phase(double s)
{
    return session_phase(s);
}

uint16_t resolve_session_type(uint16_t year, uint8_t month, uint8_t day)
{
    return is_trading_day(year, month, day) ? SESSION_TYPE_NORMINAL : SESSION_TYPE_NON_TRADING;
}

} // namespace

extern "C" {

VENUECORE_API constinit exchange_profile_t EX_PROFILE_CN = {
    .profile_id = "CN",
    .session_start = time_at(9, 30),
    .session_end = time_at(15, 0),
    .session_start_ts = kSessionStart,
    .session_end_ts = kSessionEnd,
    .session_length_seconds = kSessionLength,
    .open_call_auction = &open_call_auction,
    .close_call_auction = &close_call_auction,
    .session_breaks = &lunch_break,
    .tz_name = "Asia/Shanghai",
    .tz_offset_seconds = kOffsetSeconds,
    .on_activate = on_activate,
    .on_deactivate = nullptr,
    .trade_calendar = trade_calendar,
    .resolve_auction_phase = resolve_auction_phase,
    .resolve_session_phase = resolve_session_phase,
    .resolve_session_type = resolve_session_type,
};

} // extern "C"
