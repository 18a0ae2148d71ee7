// Test scaffolding for routines that read the active profile, the calendar
// cache and the listener list of the exchange-profile library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "venuecore/exchange_profile.h"

namespace calendar_test {

constexpr session_date_t day(uint16_t year, uint8_t month, uint8_t d, uint16_t session_type = 0)
{
    return session_date_t{year, month, d, session_type};
}

// A calendar block laid out as the library lays out its cache.
inline session_date_range_t *make_calendar(std::initializer_list<session_date_t> dates)
{
    auto *range = static_cast<session_date_range_t *>(
        std::calloc(1, sizeof(session_date_range_t) + dates.size() * sizeof(session_date_t)));
    uint64_t n = 0;
    for (const session_date_t &d : dates) range->dates[n++] = d;
    range->n_days = n;
    if (n > 0) {
        range->start_date = range->dates[0];
        range->end_date = range->dates[n - 1];
    }
    return range;
}

// A session 09:30-15:00 with a break 11:30-13:00 (14400 trading seconds) at
// UTC+8, continuous outside the break, every day normal.
inline exchange_profile_t make_session_profile()
{
    exchange_profile_t p{};
    p.session_start_ts = 34200;
    p.session_end_ts = 54000;
    p.session_length_seconds = 14400;
    p.tz_offset_seconds = 28800;
    p.trade_calendar = [](const session_date_t *, const session_date_t *) -> session_date_range_t * {
        return nullptr;
    };
    p.resolve_auction_phase = [](double) { return int{AUCTION_PHASE_DONE}; };
    p.resolve_session_phase = [](double s) {
        const bool in_session = s >= 34200 && s < 54000 && !(s >= 41400 && s < 46800);
        return int{in_session ? SESSION_PHASE_CONTINUOUS : SESSION_PHASE_CLOSED};
    };
    p.resolve_session_type = [](uint16_t, uint8_t, uint8_t) { return uint16_t{SESSION_TYPE_NORMINAL}; };
    return p;
}

// Every test starts with the default profile active, no calendar cache and no
// listeners, and leaves the library that way.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(c_ex_profile_promote_globals(), 0);
        reset();
    }

    void TearDown() override { reset(); }

    static void install_cache(session_date_range_t *cache)
    {
        std::free(EX_TRADE_CALENDAR_CACHE);
        EX_TRADE_CALENDAR_CACHE = cache;
    }

private:
    static void reset()
    {
        std::free(EX_TRADE_CALENDAR_CACHE);
        EX_TRADE_CALENDAR_CACHE = nullptr;
        while (ex_profile_listener_t *node = EX_PROFILE_ACTIVATION_LISTENERS) {
            EX_PROFILE_ACTIVATION_LISTENERS = node->next;
            std::free(node);
        }
        EX_PROFILE = &EX_PROFILE_DEFAULT;
    }
};

// The calendar of the trading-day examples: 2024-01-02, -03, -05, -08.
inline session_date_range_t *small_calendar()
{
    return make_calendar({day(2024, 1, 2, 1), day(2024, 1, 3, 1), day(2024, 1, 5, 1), day(2024, 1, 8, 1)});
}

} // namespace calendar_test
