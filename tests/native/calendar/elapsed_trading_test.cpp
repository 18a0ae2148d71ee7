/*
 * These tests check c_ex_profile_elapsed_trading_seconds, which takes local seconds-of-day and
 * gives seconds since session start with break lengths taken off. They cover one break, a chain of
 * breaks that is only walked as far as the current time needs, and a missing profile.
 */
#include <cmath>

#include "calendar/elapsed_trading.h"
#include "profile_fixture.h"

using calendar_test::ProfileTest;

TEST_F(ProfileTest, ElapsedTradingSecondsAroundOneBreak)
{
    exchange_profile_t profile = calendar_test::make_session_profile();
    session_break_t lunch{};
    lunch.break_start_ts = 41400;
    lunch.break_end_ts = 46800;
    lunch.break_length_seconds = 5400;
    profile.session_breaks = &lunch;
    EX_PROFILE = &profile;
    struct Case {
        double s;
        double elapsed;
    };
    // The session starts at 34200 and lunch runs 41400 to 46800. 30000 gives -4200, before the
    // open. 43200, inside lunch, gives 41400 - 34200 = 7200. 50000 gives 50000 - 34200 - 5400 =
    // 10400. 57600 gives 18000, so the value is not capped at the session length.
    for (const Case c : {Case{30000, -4200}, Case{34200, 0}, Case{41400, 7200}, Case{43200, 7200},
                         Case{46800, 7200}, Case{50000, 10400}, Case{54000, 14400}, Case{57600, 18000}}) {
        EXPECT_DOUBLE_EQ(c_ex_profile_elapsed_trading_seconds(c.s), c.elapsed) << c.s;
    }
    EXPECT_TRUE(std::isnan(c_ex_profile_elapsed_trading_seconds(std::nan(""))));
}

// A moment before or inside the first break ends the walk there: a second
// break that would add its length if it were read is never visited.
TEST_F(ProfileTest, ElapsedTradingSecondsStopsAtTheCurrentBreak)
{
    exchange_profile_t profile = calendar_test::make_session_profile();
    session_break_t second{};
    second.break_start_ts = 0;
    second.break_end_ts = 1;
    second.break_length_seconds = 99999;
    session_break_t first{};
    first.break_start_ts = 36000;
    first.break_end_ts = 37800;
    first.break_length_seconds = 1800;
    first.next_break = &second;
    profile.session_breaks = &first;
    EX_PROFILE = &profile;
    // 35000 gives 35000 - 34200 = 800. 36900 (inside the break) and 37800 (at its end) both give
    // 1800. Reading the second break would take off 99999.
    EXPECT_DOUBLE_EQ(c_ex_profile_elapsed_trading_seconds(35000), 800);
    EXPECT_DOUBLE_EQ(c_ex_profile_elapsed_trading_seconds(36900), 1800);
    EXPECT_DOUBLE_EQ(c_ex_profile_elapsed_trading_seconds(37800), 1800);

    // Past both breaks, each contributes its length.
    second.break_start_ts = 43200;
    second.break_end_ts = 45000;
    second.break_length_seconds = 1800;
    // 50000 - 3600 - 34200 = 12200.
    EXPECT_DOUBLE_EQ(c_ex_profile_elapsed_trading_seconds(50000), 50000 - 3600 - 34200);
}

TEST_F(ProfileTest, ElapsedTradingSecondsWithoutProfileIsZero)
{
    EX_PROFILE = nullptr;
    // With no active profile the result is 0 rather than a failure.
    EXPECT_EQ(c_ex_profile_elapsed_trading_seconds(43200), 0.0);
}
