// The China A-share trading day, in seconds of the Beijing day (UTC+8):
//   09:15-09:25 open call auction (cancellation allowed until 09:20)
//   09:25-09:30 orders accepted, nothing matched
//   09:30-11:30 continuous trading
//   11:30-13:00 lunch break
//   13:00-14:57 continuous trading
//   14:57-15:00 close call auction (no cancellation)
// The session runs 09:30-15:00: 14400 trading seconds net of the break.
#pragma once

#include <cstdint>

#include "dates/session_records.h"
#include "fixed_session_time.h"

namespace venuecore::cn {

inline constexpr double kOffsetSeconds = 8 * 3600.0;

inline constexpr double kOpenAuctionStart = seconds_of_day(9, 15);
inline constexpr double kOpenAuctionNoCancel = seconds_of_day(9, 20);
inline constexpr double kOpenAuctionEnd = seconds_of_day(9, 25);
inline constexpr double kSessionStart = seconds_of_day(9, 30);
inline constexpr double kBreakStart = seconds_of_day(11, 30);
inline constexpr double kBreakEnd = seconds_of_day(13, 0);
inline constexpr double kCloseAuctionStart = seconds_of_day(14, 57);
inline constexpr double kSessionEnd = seconds_of_day(15, 0);
inline constexpr double kBreakLength = kBreakEnd - kBreakStart;
inline constexpr double kSessionLength = kSessionEnd - kSessionStart - kBreakLength;
static_assert(kSessionLength == 14400.0);

// Trading seconds since 09:30, net of the break (the rule the calendar core
// applies to the active profile), for the profile's own fixed records.
constexpr double elapsed(double s) noexcept
{
    if (s <= kSessionStart) return s - kSessionStart;
    if (s >= kSessionEnd) return kSessionLength + (s - kSessionEnd);
    if (s > kBreakEnd) return s - kBreakLength - kSessionStart;
    if (s > kBreakStart) return kBreakStart - kSessionStart;
    return s - kSessionStart;
}

// The day's phase boundaries in ascending order, and the phase that begins
// at each: counting the boundaries at or before s gives the phase without a
// branch to mispredict.
inline constexpr double kPhaseBoundaries[] = {0.0,          kOpenAuctionStart, kOpenAuctionEnd,   kSessionStart,
                                              kBreakStart,  kBreakEnd,         kCloseAuctionStart, kSessionEnd};
inline constexpr uint8_t kPhaseFrom[] = {SESSION_PHASE_UNKNOWN,     SESSION_PHASE_CLOSED,        SESSION_PHASE_OPEN_AUCTION,
                                         SESSION_PHASE_PREOPEN,     SESSION_PHASE_CONTINUOUS,    SESSION_PHASE_BREAK,
                                         SESSION_PHASE_CONTINUOUS,  SESSION_PHASE_CLOSE_AUCTION, SESSION_PHASE_CLOSED};

constexpr int session_phase(double s) noexcept
{
    unsigned passed = 0;
    for (const double boundary : kPhaseBoundaries) passed += s >= boundary;
    // Past the end of the day, and NaN (which passes no boundary), are unknown.
    return s < 86400.0 ? int{kPhaseFrom[passed]} : int{SESSION_PHASE_UNKNOWN};
}

// Stage of the call auction running at s; DONE outside both auctions. Each
// auction uncrosses at the instant it ends.
constexpr int auction_phase(double s) noexcept
{
    if (s >= kOpenAuctionStart && s < kOpenAuctionNoCancel) return AUCTION_PHASE_ACTIVE;
    if (s >= kOpenAuctionNoCancel && s < kOpenAuctionEnd) return AUCTION_PHASE_NO_CANCEL;
    if (s >= kCloseAuctionStart && s < kSessionEnd) return AUCTION_PHASE_NO_CANCEL;
    if (s == kOpenAuctionEnd || s == kSessionEnd) return AUCTION_PHASE_UNCROSSING;
    return AUCTION_PHASE_DONE;
}

constexpr session_time_t time_at(int hour, int minute, int second = 0) noexcept
{
    return session_time_at(hour, minute, second, 0, elapsed, session_phase);
}

constexpr session_time_range_t range_between(session_time_t start, session_time_t end) noexcept
{
    return session_time_range_t{start, end, end.elapsed_seconds - start.elapsed_seconds};
}

} // namespace venuecore::cn
