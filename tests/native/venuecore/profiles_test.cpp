/*
 * Checks the exchange profiles' fixed time records against their resolver functions, the day
 * layout of the DEFAULT and CN profiles, and the symbols the shared library exports. Times are
 * seconds from midnight: seconds_of converts a session_time_t, and elapsed recomputes trading
 * seconds on its own from the session bounds and the break list. expect_consistent_profile walks
 * every fixed record (session start and end, each auction with its stages, each break) and
 * compares the stored phase and elapsed value with what the resolver and elapsed give. The export
 * check uses dlopen with RTLD_NOLOAD, so it only finds the library already loaded into the test
 * process.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <string>

#include "venuecore/exchange_profile.h"

namespace {

double seconds_of(const session_time_t &t)
{
    // For example, 09:30:00 with 0 nanoseconds gives 34200.
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
}

// Trading seconds from a profile's session start, net of its breaks.
double elapsed(const exchange_profile_t &p, double s)
{
    // Before the session start the result is zero or negative: the distance to the start, with
    // breaks not considered.
    if (s <= p.session_start_ts) return s - p.session_start_ts;
    // After the end it is the full session length plus the overrun, so elapsed keeps rising past
    // the close.
    if (s >= p.session_end_ts) return p.session_length_seconds + s - p.session_end_ts;
    double in_breaks = 0;
    for (const session_break_t *b = p.session_breaks; b; b = b->next_break) {
        // A break already over counts in full, and a break that s falls inside counts only its
        // part so far. For example, with a break from 41400 to 46800 and s = 43200, in_breaks is
        // 1800.
        if (s > b->break_end_ts) in_breaks += b->break_length_seconds;
        else if (s > b->break_start_ts) in_breaks += s - b->break_start_ts;
    }
    return s - in_breaks - p.session_start_ts;
}

// Every fixed time record of a profile carries the phase its resolver gives
// and the elapsed seconds its session gives.
void expect_consistent(const exchange_profile_t &p, const session_time_t &t, const char *what)
{
    const double s = seconds_of(t);
    // The stored phase is a uint8_t, so the resolver's result is narrowed the same way before
    // comparing.
    EXPECT_EQ(t.session_phase, static_cast<uint8_t>(p.resolve_session_phase(s))) << p.profile_id << " " << what;
    // The 1e-6 tolerance absorbs the rounding of nanosecond / 1e9.
    EXPECT_NEAR(t.elapsed_seconds, elapsed(p, s), 1e-6) << p.profile_id << " " << what;
}

void expect_consistent_profile(const exchange_profile_t &p)
{
    expect_consistent(p, p.session_start, "session_start");
    expect_consistent(p, p.session_end, "session_end");
    EXPECT_NEAR(seconds_of(p.session_start), p.session_start_ts, 1e-6) << p.profile_id;
    // The auctions and their stage ranges are optional; null ones are skipped.
    for (const call_auction_t *a : {p.open_call_auction, p.close_call_auction}) {
        if (a == nullptr) continue;
        expect_consistent(p, a->auction_start, "auction_start");
        expect_consistent(p, a->uncross, "uncross");
        expect_consistent(p, a->auction_end, "auction_end");
        for (const session_time_range_t *r : {a->active, a->no_cancel, a->frozen}) {
            if (r == nullptr) continue;
            expect_consistent(p, r->start_time, "stage start");
            expect_consistent(p, r->end_time, "stage end");
            // A stage's length must equal exactly the difference of its endpoints' elapsed
            // seconds.
            EXPECT_EQ(r->elapsed_seconds, r->end_time.elapsed_seconds - r->start_time.elapsed_seconds);
        }
    }
    for (const session_break_t *b = p.session_breaks; b; b = b->next_break) {
        expect_consistent(p, b->break_start, "break_start");
        expect_consistent(p, b->break_end, "break_end");
        // Break timestamps must match their time records exactly, not within a tolerance.
        EXPECT_EQ(seconds_of(b->break_start), b->break_start_ts);
        EXPECT_EQ(seconds_of(b->break_end), b->break_end_ts);
        EXPECT_EQ(b->break_length_seconds, b->break_end_ts - b->break_start_ts);
    }
}

} // namespace

TEST(Profiles, PromotionActivatesAProfile)
{
    // Promotion must return 0 and leave an active profile in EX_PROFILE.
    ASSERT_EQ(c_ex_profile_promote_globals(), 0);
    EXPECT_NE(EX_PROFILE, nullptr);
}

TEST(Profiles, FixedRecordsAgreeWithResolvers)
{
    expect_consistent_profile(EX_PROFILE_DEFAULT);
    expect_consistent_profile(EX_PROFILE_CN);
}

TEST(Profiles, DefaultIsATwentyFourHourUtcMarket)
{
    const exchange_profile_t &p = EX_PROFILE_DEFAULT;
    EXPECT_STREQ(p.profile_id, "DEFAULT");
    EXPECT_EQ(p.tz_offset_seconds, 0.0);
    EXPECT_EQ(p.session_length_seconds, 86400.0);
    EXPECT_EQ(p.session_breaks, nullptr);
    EXPECT_EQ(p.open_call_auction, nullptr);
    EXPECT_EQ(p.close_call_auction, nullptr);
    EXPECT_EQ(p.on_activate, nullptr);
    // Every half second of the day is continuous trading with the auction done. ASSERT stops at
    // the first failure rather than reporting thousands of them.
    for (double s = 0; s < 86400; s += 0.5) {
        ASSERT_EQ(p.resolve_session_phase(s), SESSION_PHASE_CONTINUOUS) << s;
        ASSERT_EQ(p.resolve_auction_phase(s), AUCTION_PHASE_DONE) << s;
    }
    EXPECT_EQ(p.resolve_session_phase(std::nan("")), SESSION_PHASE_UNKNOWN);
    EXPECT_EQ(p.resolve_session_type(2024, 9, 29), SESSION_TYPE_NORMINAL);
    // 2023-02-29 does not exist and is non-trading, while the real date 2024-09-29 is normal on
    // this profile.
    EXPECT_EQ(p.resolve_session_type(2023, 2, 29), SESSION_TYPE_NON_TRADING);
}

// Second by second through the CN day: the phases tile the hours, the
// auction stages sit inside the auction phases, and the session's trading
// seconds add up to its length.
TEST(Profiles, CnDayPhases)
{
    const exchange_profile_t &p = EX_PROFILE_CN;
    EXPECT_STREQ(p.profile_id, "CN");
    // 28800 seconds is UTC+8.
    EXPECT_EQ(p.tz_offset_seconds, 28800.0);
    EXPECT_EQ(p.session_length_seconds, 14400.0);
    struct Span {
        double from, to;
        int phase;
    };
    // Each span's end is the next span's start, so together they tile [0, 86400) with no gap.
    const Span spans[] = {
        {0, 33300, SESSION_PHASE_CLOSED},           {33300, 33900, SESSION_PHASE_OPEN_AUCTION},
        {33900, 34200, SESSION_PHASE_PREOPEN},      {34200, 41400, SESSION_PHASE_CONTINUOUS},
        {41400, 46800, SESSION_PHASE_BREAK},        {46800, 53820, SESSION_PHASE_CONTINUOUS},
        {53820, 54000, SESSION_PHASE_CLOSE_AUCTION}, {54000, 86400, SESSION_PHASE_CLOSED},
    };
    double trading_seconds = 0;
    for (const Span &span : spans) {
        for (double s = span.from; s < span.to; s += 1) {
            ASSERT_EQ(p.resolve_session_phase(s), span.phase) << s;
            const int auction = p.resolve_auction_phase(s);
            const bool in_auction = span.phase == SESSION_PHASE_OPEN_AUCTION || span.phase == SESSION_PHASE_CLOSE_AUCTION;
            // Auction stages other than DONE and UNCROSSING may appear only inside the open and
            // close auction spans.
            ASSERT_EQ(auction != AUCTION_PHASE_DONE && auction != AUCTION_PHASE_UNCROSSING, in_auction) << s;
            // Trading seconds are continuous time plus the close auction: 7200 + 7020 + 180 =
            // 14400, which equals session_length_seconds.
            if (span.phase == SESSION_PHASE_CONTINUOUS || span.phase == SESSION_PHASE_CLOSE_AUCTION) trading_seconds += 1;
        }
    }
    EXPECT_EQ(trading_seconds, p.session_length_seconds);
    // These are the stage boundaries: the open auction becomes active at 33300 and no-cancel at
    // 33600, and the open and close auctions are uncrossing at their ends, 33900 and 54000.
    EXPECT_EQ(p.resolve_auction_phase(33300), AUCTION_PHASE_ACTIVE);
    EXPECT_EQ(p.resolve_auction_phase(33600), AUCTION_PHASE_NO_CANCEL);
    EXPECT_EQ(p.resolve_auction_phase(33900), AUCTION_PHASE_UNCROSSING);
    EXPECT_EQ(p.resolve_auction_phase(53820), AUCTION_PHASE_NO_CANCEL);
    EXPECT_EQ(p.resolve_auction_phase(54000), AUCTION_PHASE_UNCROSSING);
    // -1 and 86400 are unknown, so the resolved day is the half-open range [0, 86400).
    EXPECT_EQ(p.resolve_session_phase(-1), SESSION_PHASE_UNKNOWN);
    EXPECT_EQ(p.resolve_session_phase(86400), SESSION_PHASE_UNKNOWN);
}

// The library exports its globals and two functions, and nothing of the
// date arithmetic it carries inside.
TEST(Profiles, ExportsExactlyTheProfileInterface)
{
    // RTLD_NOLOAD returns a handle only for a library already loaded; the dlclose at the end drops
    // the reference that handle took.
    void *library = dlopen(VENUECORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : {"EX_PROFILE", "EX_PROFILE_DEFAULT", "EX_PROFILE_CN", "EX_TRADE_CALENDAR_CACHE",
                             "EX_PROFILE_ACTIVATION_LISTENERS", "c_ex_profile_promote_globals",
                             "c_ex_profile_cn_get_calendar"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // The date helpers and the activation function must not resolve from outside the library.
    for (const char *name : {"c_ex_profile_date_to_ordinal", "c_ex_profile_date_from_ordinal",
                             "c_ex_profile_activate"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}
