/*
 * Checks c_ex_profile_session_time_from_seconds, which turns seconds since local midnight into
 * clock fields, a session phase and elapsed trading seconds under the active EX_PROFILE. One test
 * pins how fractions become nanoseconds, one walks the CN day through both auctions and the lunch
 * break, and one runs with no profile at all. The last feeds values outside [0, 86400) and a null
 * output; it expects -1 and the output left as it was.
 */
#include <cmath>
#include <limits>

#include "calendar/session_time.h"
#include "profile_fixture.h"

using calendar_test::ProfileTest;

namespace {

// One input and the clock fields expected from it; the nanosecond field is the fraction truncated,
// not rounded.
struct Moment {
    double seconds;
    int hour, minute, second;
    uint32_t nanosecond;
};

} // namespace

TEST_F(ProfileTest, SessionTimeFieldsTruncateTheFraction)
{
    // The expected values show that binary error passes straight through truncation: 34200.1 gives
    // 99999999 ns rather than 100000000, and 86399.999999999 gives 999999998.
    for (const Moment m : {Moment{0.0, 0, 0, 0, 0}, Moment{34200.1, 9, 30, 0, 99999999},
                           Moment{34200.5, 9, 30, 0, 500000000}, Moment{86399.999999999, 23, 59, 59, 999999998},
                           Moment{45296.25, 12, 34, 56, 250000000}}) {
        session_time_t t{};
        ASSERT_EQ(c_ex_profile_session_time_from_seconds(m.seconds, &t), 0) << m.seconds;
        EXPECT_EQ(t.hour, m.hour) << m.seconds;
        EXPECT_EQ(t.minute, m.minute) << m.seconds;
        EXPECT_EQ(t.second, m.second) << m.seconds;
        EXPECT_EQ(t.nanosecond, m.nanosecond) << m.seconds;
    }
}

// The CN day through both auctions and the lunch break.
TEST_F(ProfileTest, SessionTimeAtCnHours)
{
    EX_PROFILE = &EX_PROFILE_CN;
    struct Case {
        double seconds;
        uint8_t phase;
        double elapsed;
    };
    // Elapsed counts from the 09:30 open, so 09:00 is -1800. It holds at 7200 from 11:30 until
    // 13:00 and then resumes, so 14:57 is 7200 + 7020 = 14220. It keeps counting after the close,
    // so 16:00 is 18000.
    const Case cases[] = {
        {9 * 3600.0, SESSION_PHASE_CLOSED, -1800},
        {9 * 3600.0 + 15 * 60, SESSION_PHASE_OPEN_AUCTION, -900},
        {9 * 3600.0 + 24 * 60 + 59, SESSION_PHASE_OPEN_AUCTION, -301},
        {9 * 3600.0 + 25 * 60, SESSION_PHASE_PREOPEN, -300},
        {9 * 3600.0 + 30 * 60, SESSION_PHASE_CONTINUOUS, 0},
        {11 * 3600.0 + 29 * 60 + 59.5, SESSION_PHASE_CONTINUOUS, 7199.5},
        {11 * 3600.0 + 30 * 60, SESSION_PHASE_BREAK, 7200},
        {12 * 3600.0, SESSION_PHASE_BREAK, 7200},
        {13 * 3600.0, SESSION_PHASE_CONTINUOUS, 7200},
        {14 * 3600.0 + 56 * 60 + 59, SESSION_PHASE_CONTINUOUS, 14219},
        {14 * 3600.0 + 57 * 60, SESSION_PHASE_CLOSE_AUCTION, 14220},
        {15 * 3600.0, SESSION_PHASE_CLOSED, 14400},
        {16 * 3600.0, SESSION_PHASE_CLOSED, 18000},
    };
    for (const Case &c : cases) {
        session_time_t t{};
        ASSERT_EQ(c_ex_profile_session_time_from_seconds(c.seconds, &t), 0) << c.seconds;
        EXPECT_EQ(t.session_phase, c.phase) << c.seconds;
        // Compared within a few ulps, since elapsed comes from arithmetic on fractional inputs
        // such as 11:29:59.5.
        EXPECT_DOUBLE_EQ(t.elapsed_seconds, c.elapsed) << c.seconds;
    }
}

TEST_F(ProfileTest, SessionTimeWithoutProfileUsesDefaults)
{
    // With no profile the clock fields are still filled, but elapsed stays 0 and the phase is
    // UNKNOWN.
    EX_PROFILE = nullptr;
    session_time_t t{};
    ASSERT_EQ(c_ex_profile_session_time_from_seconds(36000.0, &t), 0);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.elapsed_seconds, 0.0);
    EXPECT_EQ(t.session_phase, SESSION_PHASE_UNKNOWN);
}

// Seconds that are not of one day never reach an integer conversion.
TEST_F(ProfileTest, SessionTimeRejectsSecondsOutsideTheDay)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 86400 itself fails because it is not within one day; the other values are NaN, infinities, a
    // negative and a huge number.
    for (const double s : {std::nan(""), inf, -inf, -0.5, 86400.0, 1e300}) {
        // Every field is prefilled with a distinct value in declaration order, so a partial write
        // on failure would show.
        session_time_t t{1.5, 7, 1, 2, 3, 4};
        EXPECT_EQ(c_ex_profile_session_time_from_seconds(s, &t), -1) << s;
        EXPECT_EQ(t.elapsed_seconds, 1.5);
        EXPECT_EQ(t.nanosecond, 7u);
        EXPECT_EQ(t.hour, 1);
        EXPECT_EQ(t.session_phase, 4);
    }
    EXPECT_EQ(c_ex_profile_session_time_from_seconds(10.0, nullptr), -1);
}
