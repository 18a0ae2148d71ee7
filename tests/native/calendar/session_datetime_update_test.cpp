#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "calendar/session_datetime.h"
#include "calendar/session_datetime_update.h"
#include "profile_fixture.h"
#include "reference_calendar.h"

using calendar_test::ProfileTest;
using reference::unix_at;

namespace {

// A record as from_unix makes it, filled from a zeroed block.
session_datetime_t fresh(double t)
{
    session_datetime_t dt{};
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(t, &dt), 0) << t;
    return dt;
}

bool same_bytes(const session_datetime_t &a, const session_datetime_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A marker no resolver gives: it survives only where the day part is not
// recomputed.
constexpr uint16_t kUntouchedType = 0x7777;

} // namespace

// Within one Beijing day only the time part moves: elapsed trading seconds
// stop during the lunch break and go on after it, and the day part
// (including its session type) is never recomputed.
TEST_F(ProfileTest, UpdateWithinOneDayRewritesOnlyTheTime)
{
    EX_PROFILE = &EX_PROFILE_CN;
    session_datetime_t dt = fresh(unix_at(2024, 2, 19, 1, 0, 0)); // 09:00 Beijing
    dt.date.session_type = kUntouchedType;
    const session_date_t day = dt.date;

    struct Step {
        int hour, minute, second;
        double fraction;
        double elapsed;
        uint8_t phase;
    };
    const Step steps[] = {
        {9, 20, 0, 0.0, -600.0, SESSION_PHASE_OPEN_AUCTION},
        {10, 0, 0, 0.25, 1800.25, SESSION_PHASE_CONTINUOUS},
        {11, 29, 59, 0.5, 7199.5, SESSION_PHASE_CONTINUOUS},
        {12, 0, 0, 0.0, 7200.0, SESSION_PHASE_BREAK},
        {13, 30, 0, 0.0, 9000.0, SESSION_PHASE_CONTINUOUS},
        {14, 58, 0, 0.0, 14280.0, SESSION_PHASE_CLOSE_AUCTION},
        {11, 0, 0, 0.0, 5400.0, SESSION_PHASE_CONTINUOUS}, // backwards within the day
        {23, 59, 59, 0.0, 46799.0, SESSION_PHASE_CLOSED},
    };
    for (const Step &s : steps) {
        const double t = unix_at(2024, 2, 19, s.hour - 8, s.minute, s.second) + s.fraction;
        ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, t), 0) << s.hour << ":" << s.minute;
        EXPECT_EQ(dt.time.hour, s.hour);
        EXPECT_EQ(dt.time.minute, s.minute);
        EXPECT_EQ(dt.time.second, s.second);
        EXPECT_EQ(dt.time.nanosecond, static_cast<uint32_t>(s.fraction * 1e9));
        EXPECT_EQ(dt.time.elapsed_seconds, s.elapsed) << s.hour << ":" << s.minute;
        EXPECT_EQ(dt.time.session_phase, s.phase) << s.hour << ":" << s.minute;
        EXPECT_EQ(dt.timestamp, t);
        EXPECT_EQ(dt.ts, (s.hour * 60 + s.minute) * 60 + s.second + s.fraction);
        EXPECT_EQ(std::memcmp(&dt.date, &day, sizeof day), 0) << "the day part was rewritten";
        EXPECT_EQ(dt.ordinal, 738935u);
    }
}

// A change of day writes the new date, resolves its session type and moves
// the ordinal; midnight is the local one, also before 1970.
TEST_F(ProfileTest, UpdateAcrossDaysResolvesTheNewDay)
{
    EX_PROFILE = &EX_PROFILE_CN;
    session_datetime_t dt = fresh(unix_at(2024, 2, 8, 7, 0, 0)); // Thursday 15:00, a trading day
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);

    struct Move {
        double t;
        uint16_t year;
        uint8_t month, day, hour;
        uint16_t session_type;
        uint32_t ordinal;
    };
    const Move moves[] = {
        {unix_at(2024, 2, 8, 16, 0, 0), 2024, 2, 9, 0, SESSION_TYPE_NON_TRADING, 738925}, // Spring Festival
        {unix_at(2024, 2, 18, 23, 30, 0), 2024, 2, 19, 7, SESSION_TYPE_NORMINAL, 738935},  // next UTC day already
        {unix_at(2024, 2, 17, 2, 0, 0), 2024, 2, 17, 10, SESSION_TYPE_NON_TRADING, 738933}, // backwards
    };
    for (const Move &m : moves) {
        ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, m.t), 0) << m.t;
        EXPECT_EQ(dt.date.year, m.year);
        EXPECT_EQ(dt.date.month, m.month);
        EXPECT_EQ(dt.date.day, m.day);
        EXPECT_EQ(dt.date.session_type, m.session_type) << int{m.day};
        EXPECT_EQ(dt.time.hour, m.hour);
        EXPECT_EQ(dt.ordinal, m.ordinal);
        EXPECT_TRUE(same_bytes(dt, fresh(m.t))) << m.t;
    }

    EX_PROFILE = &EX_PROFILE_DEFAULT;
    dt = fresh(0.0);
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, -1.0), 0);
    EXPECT_EQ(dt.date.year, 1969);
    EXPECT_EQ(dt.date.month, 12);
    EXPECT_EQ(dt.date.day, 31);
    EXPECT_EQ(dt.time.second, 59);
    EXPECT_EQ(dt.ts, 86399.0);
    EXPECT_EQ(dt.ordinal, 719162u);
}

// A record from a zeroed block has ordinal 0, which no valid day has: its
// first update always fills the day part.
TEST_F(ProfileTest, UpdateOfAZeroedRecordFillsEverything)
{
    session_datetime_t dt{};
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, 86400.25), 0);
    EXPECT_TRUE(same_bytes(dt, fresh(86400.25)));
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);
}

TEST_F(ProfileTest, UpdateFailuresLeaveTheRecordUnchanged)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double first = reference::kFirstUnixSecond, last = reference::kLastUnixSecond;
    for (const double t : {std::nan(""), inf, -inf, 1e20, -1e20, first - 1, last + 1,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()}) {
        // A record on the first valid day, so that a wrapped day number could
        // pass for "the same day".
        session_datetime_t dt = fresh(first);
        const session_datetime_t before = dt;
        EXPECT_EQ(c_ex_profile_session_datetime_update(&dt, t), -1) << t;
        EXPECT_TRUE(same_bytes(dt, before)) << t;
    }
    EXPECT_EQ(c_ex_profile_session_datetime_update(nullptr, 0.0), -1);

    // The active offset moves the limits: at UTC+8 the last UTC second is
    // already past 9999-12-31, and the first one is in the first valid day.
    EX_PROFILE = &EX_PROFILE_CN;
    session_datetime_t dt = fresh(0.0);
    const session_datetime_t before = dt;
    EXPECT_EQ(c_ex_profile_session_datetime_update(&dt, last), -1);
    EXPECT_TRUE(same_bytes(dt, before));
    ASSERT_EQ(c_ex_profile_session_datetime_update(&dt, first - 28800), 0);
    EXPECT_EQ(dt.ordinal, 1u);
}

// A random walk of updates (small steps within a day, steps across midnight,
// jumps anywhere in the valid range, and invalid times) always leaves the
// record byte for byte as a fresh conversion of the same time would make it.
TEST_F(ProfileTest, UpdateAlwaysEqualsAFreshConversion)
{
    std::mt19937_64 rng(20240219);
    std::uniform_real_distribution<double> anywhere(reference::kFirstUnixSecond + 3 * 86400,
                                                    reference::kLastUnixSecond - 3 * 86400);
    std::uniform_real_distribution<double> within_hour(-3600.0, 3600.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double invalid[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300};
    for (exchange_profile_t *profile : {&EX_PROFILE_DEFAULT, &EX_PROFILE_CN}) {
        EX_PROFILE = profile;
        session_datetime_t moving{};
        double t = unix_at(2024, 1, 2, 1, 30, 0);
        for (int i = 0; i < 200000; ++i) {
            switch (i % 8) {
            case 0: t = anywhere(rng); break;
            case 1: // near a local midnight, either side
                t = std::floor((t + profile->tz_offset_seconds) / 86400.0) * 86400.0 -
                    profile->tz_offset_seconds + (unit(rng) - 0.5) * 4.0;
                break;
            case 2: t += 86400.0 * (unit(rng) < 0.5 ? 1 : -1); break;
            case 3: { // an invalid time changes nothing
                const session_datetime_t before = moving;
                ASSERT_EQ(c_ex_profile_session_datetime_update(&moving, invalid[i % 3]), -1);
                ASSERT_TRUE(same_bytes(moving, before));
                continue;
            }
            default: t += within_hour(rng); break;
            }
            ASSERT_EQ(c_ex_profile_session_datetime_update(&moving, t), 0) << profile->profile_id << " " << t;
            ASSERT_TRUE(same_bytes(moving, fresh(t))) << profile->profile_id << " step " << i << " t " << t;
        }
    }
}
