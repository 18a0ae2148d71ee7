/*
 * These tests check the conversion of Unix seconds into session date-time records at the active
 * profile's UTC offset. A record holds calendar and clock fields, ts (seconds into the local day),
 * an ordinal day number (1 is 0001-01-01 and 719163 is 1970-01-01), the session type and phase,
 * and elapsed trading seconds. The tests cover the 0001 to 9999 range limits, failures that leave
 * the output untouched, the 48-byte memory layout, and rounding near midnight and near whole
 * seconds. They also check that updating an existing record matches a fresh conversion, compare
 * random times against gmtime_r, and cover dates back to Unix time and date construction with
 * session-type lookup.
 */
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

#include "calendar/session_date.h"
#include "calendar/session_datetime.h"
#include "calendar/session_datetime_update.h"
#include "profile_fixture.h"
#include "reference_calendar.h"

using calendar_test::ProfileTest;

namespace {

constexpr double kFirstSecond = reference::kFirstUnixSecond; // 0001-01-01 00:00:00 UTC
constexpr double kLastSecond = reference::kLastUnixSecond;   // 9999-12-31 23:59:59 UTC

using reference::unix_at;

// t is the input and is also expected back in timestamp. ts and ordinal are the expected seconds
// into the local day and day number.
struct Expected {
    double t;
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t nanosecond;
    double ts;
    uint32_t ordinal;
};

void expect_datetime(const session_datetime_t &dt, const Expected &e)
{
    EXPECT_EQ(dt.date.year, e.year) << e.t;
    EXPECT_EQ(dt.date.month, e.month) << e.t;
    EXPECT_EQ(dt.date.day, e.day) << e.t;
    EXPECT_EQ(dt.time.hour, e.hour) << e.t;
    EXPECT_EQ(dt.time.minute, e.minute) << e.t;
    EXPECT_EQ(dt.time.second, e.second) << e.t;
    EXPECT_EQ(dt.time.nanosecond, e.nanosecond) << e.t;
    EXPECT_EQ(dt.ts, e.ts) << e.t;
    EXPECT_EQ(dt.ordinal, e.ordinal) << e.t;
    EXPECT_EQ(dt.timestamp, e.t);
}

} // namespace

TEST_F(ProfileTest, DatetimeFromUnixAtTheDefaultProfile)
{
    // -1.0 gives 1969-12-31 23:59:59 with ts 86399 and ordinal one below the epoch's. 86400.25
    // gives nanosecond 250000000 and ts 0.25. 12:34:56 gives ts 12*3600 + 34*60 + 56 = 45296.
    const Expected cases[] = {
        {0.0, 1970, 1, 1, 0, 0, 0, 0, 0.0, 719163},
        {-1.0, 1969, 12, 31, 23, 59, 59, 0, 86399.0, 719162},
        {86400.25, 1970, 1, 2, 0, 0, 0, 250000000, 0.25, 719164},
        {kFirstSecond, 1, 1, 1, 0, 0, 0, 0, 0.0, 1},
        {kLastSecond, 9999, 12, 31, 23, 59, 59, 0, 86399.0, 3652059},
        {unix_at(2024, 2, 29, 12, 34, 56), 2024, 2, 29, 12, 34, 56, 0, 45296.0, 738945},
    };
    for (const Expected &e : cases) {
        session_datetime_t dt{};
        ASSERT_EQ(c_ex_profile_session_datetime_from_unix(e.t, &dt), 0) << e.t;
        expect_datetime(dt, e);
        EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);
        EXPECT_EQ(dt.time.session_phase, SESSION_PHASE_CONTINUOUS);
        // The default profile's session runs from midnight for the whole day, so elapsed seconds
        // equal ts.
        EXPECT_EQ(dt.time.elapsed_seconds, e.ts) << "a 24-hour session starting at midnight";
    }
}

TEST_F(ProfileTest, DatetimeFromUnixAtTheCnProfile)
{
    EX_PROFILE = &EX_PROFILE_CN;
    session_datetime_t dt{};
    ASSERT_EQ(c_ex_profile_unix_to_datetime(0.0, &dt), 0);
    // At UTC+8, Unix 0 is 08:00 local, so ts is 28800. That is before the 34200 open, so the phase
    // is closed and elapsed is 28800 - 34200 = -5400.
    expect_datetime(dt, {0.0, 1970, 1, 1, 8, 0, 0, 0, 28800.0, 719163});
    EXPECT_EQ(dt.time.session_phase, SESSION_PHASE_CLOSED);
    EXPECT_EQ(dt.time.elapsed_seconds, -5400.0);

    // 10:00 in Beijing on a trading Monday and on a Spring Festival Friday.
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(unix_at(2024, 2, 19, 2, 0, 0), &dt), 0);
    EXPECT_EQ(dt.date.day, 19);
    EXPECT_EQ(dt.time.hour, 10);
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NORMINAL);
    EXPECT_EQ(dt.time.session_phase, SESSION_PHASE_CONTINUOUS);
    // 10:00 local is 36000, and 36000 - 34200 = 1800.
    EXPECT_EQ(dt.time.elapsed_seconds, 1800.0);
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(unix_at(2024, 2, 9, 2, 0, 0), &dt), 0);
    EXPECT_EQ(dt.date.session_type, SESSION_TYPE_NON_TRADING);

    // 23:30 UTC is already the next day in Beijing.
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(unix_at(2024, 2, 18, 23, 30, 0), &dt), 0);
    EXPECT_EQ(dt.date.day, 19);
    EXPECT_EQ(dt.time.hour, 7);
}

TEST_F(ProfileTest, DatetimeFromUnixFailuresLeaveTheRecordUnchanged)
{
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, infinities, huge values and the seconds just outside the range must all make both
    // routines return -1.
    for (const double t : {std::nan(""), inf, -inf, 1e20, -1e20, 1e300, kFirstSecond - 1, kLastSecond + 1,
                           std::numeric_limits<double>::max()}) {
        session_datetime_t dt;
        // Filling with 0x5A makes any write by a failing call show, down to the byte.
        std::memset(&dt, 0x5A, sizeof dt);
        session_date_t date;
        std::memset(&date, 0x5A, sizeof date);
        EXPECT_EQ(c_ex_profile_session_datetime_from_unix(t, &dt), -1) << t;
        EXPECT_EQ(c_ex_profile_session_date_from_unix(t, &date), -1) << t;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&dt);
        for (size_t i = 0; i < sizeof dt; ++i) ASSERT_EQ(bytes[i], 0x5A) << t << " byte " << i;
        EXPECT_EQ(date.year, 0x5A5A) << t;
    }
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(0.0, nullptr), -1);
    EXPECT_EQ(c_ex_profile_session_date_from_unix(0.0, nullptr), -1);

    // The active offset moves the limits: at UTC+8 the last UTC second is
    // already past 9999-12-31.
    EX_PROFILE = &EX_PROFILE_CN;
    session_datetime_t dt{};
    // At UTC+8 the last UTC second falls on local 10000-01-01 and is refused. kFirstSecond - 28800
    // is local 0001-01-01 00:00, ordinal 1.
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(kLastSecond, &dt), -1);
    EXPECT_EQ(c_ex_profile_session_datetime_from_unix(kFirstSecond - 28800, &dt), 0);
    EXPECT_EQ(dt.ordinal, 1u);
}

// The record is copied as a raw 48-byte image: fields at fixed offsets, the
// reserved bytes never written.
TEST_F(ProfileTest, DatetimeByteImage)
{
    session_datetime_t dt;
    // The 0xAB fill shows whether the reserved bytes are ever written.
    std::memset(&dt, 0xAB, sizeof dt);
    const double t = unix_at(2024, 2, 29, 12, 34, 56) + 0.5;
    ASSERT_EQ(c_ex_profile_session_datetime_from_unix(t, &dt), 0);
    unsigned char image[48];
    std::memcpy(image, &dt, sizeof image);
    // read copies sizeof(value) bytes from the offset into a value of the argument's type.
    auto read = [&](size_t offset, auto value) {
        std::memcpy(&value, image + offset, sizeof value);
        return value;
    };
    // Offsets 0 and 32 both hold 45296.5, because at the default profile seconds-of-day and
    // elapsed trading seconds coincide. Offset 24 holds the input timestamp and offset 40 the
    // ordinal.
    EXPECT_EQ(read(0, double{}), 45296.5);
    EXPECT_EQ(read(8, uint32_t{}), 500000000u);
    EXPECT_EQ(image[12], 12);
    EXPECT_EQ(image[13], 34);
    EXPECT_EQ(image[14], 56);
    EXPECT_EQ(image[15], SESSION_PHASE_CONTINUOUS);
    EXPECT_EQ(read(16, uint16_t{}), 2024);
    EXPECT_EQ(image[18], 2);
    EXPECT_EQ(image[19], 29);
    EXPECT_EQ(read(20, uint16_t{}), SESSION_TYPE_NORMINAL);
    EXPECT_EQ(read(24, double{}), t);
    EXPECT_EQ(read(32, double{}), 45296.5);
    EXPECT_EQ(read(40, uint32_t{}), 738945u);
    for (const size_t reserved : {22, 23, 44, 45, 46, 47}) EXPECT_EQ(image[reserved], 0xAB) << reserved;
}

// A local time a rounding error away from midnight lands on one day with
// 0 <= ts < 86400, and the date routine agrees with the date-time routine.
TEST_F(ProfileTest, DatetimeNearMidnightStaysWithinTheDay)
{
    // From the ordinals above, 86400 * 2932896 starts 9999-12-31 (ordinal 3652059) and 86400 *
    // -719162 is kFirstSecond (ordinal 1). The other two are the epoch and an ordinary day.
    const double boundaries[] = {0.0, 86400.0 * 2932896, 86400.0 * -719162, 86400.0 * 20000};
    for (const double boundary : boundaries) {
        for (const double t : {std::nextafter(boundary, -INFINITY), boundary, std::nextafter(boundary, INFINITY),
                               boundary - 1e-20, boundary + 1e-20}) {
            session_datetime_t dt{};
            if (c_ex_profile_session_datetime_from_unix(t, &dt) != 0) {
                // Only a neighbour outside the range may fail, such as the one just below
                // kFirstSecond.
                EXPECT_TRUE(t >= kLastSecond + 1 || t < kFirstSecond) << t;
                continue;
            }
            EXPECT_GE(dt.ts, 0.0) << t;
            EXPECT_LT(dt.ts, 86400.0) << t;
            // Rebuilding t from the ordinal and ts must land within two ulps of t, plus 1e-9 for
            // times near 0.
            const double rebuilt = (static_cast<double>(dt.ordinal) - 719163.0) * 86400.0 + dt.ts;
            EXPECT_LE(std::fabs(rebuilt - t), 2 * std::fabs(std::nextafter(t, INFINITY) - t) + 1e-9) << t;
            session_date_t date{};
            ASSERT_EQ(c_ex_profile_session_date_from_unix(t, &date), 0) << t;
            EXPECT_EQ(date.day, dt.date.day) << t;
            EXPECT_EQ(date.month, dt.date.month) << t;
        }
    }
}

// A local time so close below a whole second that seconds-of-day plus its
// fraction rounds up to that second counts as that second: near midnight it
// is 0 of the next day, never a ts of 86400 on the day before, and within a
// day ts never disagrees with the time fields. Both conversions agree.
TEST_F(ProfileTest, DatetimeAHairBelowASecondCountsAsThatSecond)
{
    struct Case {
        exchange_profile_t *profile;
        double t;
        Expected expected;
    };
    const double cn_midnight = -28800.0; // 1970-01-01 00:00 in Beijing
    // -1e-12 rounds up to 0, giving 1970-01-01 00:00:00 with ts 0, not 1969-12-31 with ts 86400.
    // -3600 - 1e-12 gives 23:00:00 with ts 82800, which matches the hour field.
    const Case cases[] = {
        {&EX_PROFILE_DEFAULT, -1e-12, {-1e-12, 1970, 1, 1, 0, 0, 0, 0, 0.0, 719163}},
        {&EX_PROFILE_DEFAULT, -5e-12, {-5e-12, 1970, 1, 1, 0, 0, 0, 0, 0.0, 719163}},
        {&EX_PROFILE_DEFAULT, -3600 - 1e-12, {-3600 - 1e-12, 1969, 12, 31, 23, 0, 0, 0, 82800.0, 719162}},
        {&EX_PROFILE_CN, std::nextafter(cn_midnight, -INFINITY),
         {std::nextafter(cn_midnight, -INFINITY), 1970, 1, 1, 0, 0, 0, 0, 0.0, 719163}},
    };
    for (const Case &c : cases) {
        EX_PROFILE = c.profile;
        session_datetime_t dt{};
        ASSERT_EQ(c_ex_profile_session_datetime_from_unix(c.t, &dt), 0) << c.t;
        expect_datetime(dt, c.expected);

        // Moving a record there, from the day before (the same-day path had it
        // not been folded) and from the day itself.
        for (const double from : {c.t - 43200.0, c.t + 43200.0}) {
            session_datetime_t moved{};
            ASSERT_EQ(c_ex_profile_session_datetime_from_unix(from, &moved), 0) << from;
            ASSERT_EQ(c_ex_profile_session_datetime_update(&moved, c.t), 0) << c.t;
            expect_datetime(moved, c.expected);
            EXPECT_EQ(std::memcmp(&moved, &dt, sizeof dt), 0) << c.t << " from " << from;
        }

        session_date_t date{};
        ASSERT_EQ(c_ex_profile_session_date_from_unix(c.t, &date), 0) << c.t;
        EXPECT_EQ(date.day, c.expected.day) << c.t;
    }
}

// Random timestamps over the whole range against the C library's own UTC and
// UTC+8 breakdowns.
TEST_F(ProfileTest, DatetimeFromUnixMatchesGmtime)
{
    std::mt19937_64 rng(1700000000);
    // Each end is pulled in by 28800 so the UTC+8 local times stay inside the convertible range.
    std::uniform_int_distribution<int64_t> seconds(static_cast<int64_t>(kFirstSecond) + 28800,
                                                   static_cast<int64_t>(kLastSecond) - 28800);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    for (exchange_profile_t *profile : {&EX_PROFILE_DEFAULT, &EX_PROFILE_CN}) {
        EX_PROFILE = profile;
        const int64_t offset = static_cast<int64_t>(profile->tz_offset_seconds);
        for (int i = 0; i < 100000; ++i) {
            const int64_t whole = seconds(rng);
            // Odd iterations add a fraction. The whole second is taken by floor before the offset
            // is added, because gmtime_r works on whole seconds.
            const double t = static_cast<double>(whole) + (i % 2 ? fraction(rng) : 0.0);
            const time_t local = static_cast<time_t>(std::floor(t)) + offset;
            struct tm expected {};
            ASSERT_NE(gmtime_r(&local, &expected), nullptr);
            session_datetime_t dt{};
            ASSERT_EQ(c_ex_profile_session_datetime_from_unix(t, &dt), 0) << t;
            // One ASSERT over all six fields stops the 100000 iterations at the first mismatch and
            // names the profile and the whole seconds.
            ASSERT_TRUE(dt.date.year == expected.tm_year + 1900 && dt.date.month == expected.tm_mon + 1 &&
                        dt.date.day == expected.tm_mday && dt.time.hour == expected.tm_hour &&
                        dt.time.minute == expected.tm_min && dt.time.second == expected.tm_sec)
                << profile->profile_id << " " << whole;
        }
    }
}

TEST_F(ProfileTest, SessionDateToUnix)
{
    const session_date_t next_day{1970, 1, 2, 0};
    const session_date_t before_epoch{1969, 12, 31, 0};
    const session_date_t invalid{2023, 2, 29, 0};
    // A date maps to its local midnight. 1969-12-31 gives -86400, and an impossible date or a null
    // pointer gives NaN.
    EXPECT_EQ(c_ex_profile_session_date_to_unix(&before_epoch), -86400.0);
    EXPECT_TRUE(std::isnan(c_ex_profile_session_date_to_unix(&invalid)));
    EXPECT_TRUE(std::isnan(c_ex_profile_session_date_to_unix(nullptr)));
    EX_PROFILE = &EX_PROFILE_CN;
    // At UTC+8, 1970-01-02 midnight is 86400 - 28800 = 57600.
    EXPECT_EQ(c_ex_profile_session_date_to_unix(&next_day), 57600.0);

    // Round trip through the local midnight.
    session_date_t back{};
    ASSERT_EQ(c_ex_profile_session_date_from_unix(c_ex_profile_session_date_to_unix(&next_day), &back), 0);
    EXPECT_EQ(back.day, 2);
}

TEST_F(ProfileTest, SessionDatesResolveTheirTypeAtTheActiveProfile)
{
    EX_PROFILE = &EX_PROFILE_CN;
    // The session type is looked up at the active profile: under CN, 2024-02-09 is non-trading and
    // 2024-02-19 is normal. The returned dates are released with std::free.
    session_date_t *holiday = c_ex_profile_session_date_new(2024, 2, 9);
    session_date_t *trading = c_ex_profile_session_date_new(2024, 2, 19);
    ASSERT_NE(holiday, nullptr);
    ASSERT_NE(trading, nullptr);
    EXPECT_EQ(holiday->session_type, SESSION_TYPE_NON_TRADING);
    EXPECT_EQ(trading->session_type, SESSION_TYPE_NORMINAL);
    std::free(holiday);
    std::free(trading);

    session_date_t date{};
    ASSERT_EQ(c_ex_profile_session_date_init(&date, 2024, 9, 29), 0); // a Sunday
    EXPECT_EQ(date.session_type, SESSION_TYPE_NON_TRADING);
    EXPECT_EQ(c_ex_profile_session_date_init(nullptr, 2024, 9, 29), -1);

    // With no active profile, init and from_unix give every date SESSION_TYPE_NORMINAL, even the
    // Sunday that CN treats as non-trading.
    EX_PROFILE = nullptr;
    ASSERT_EQ(c_ex_profile_session_date_init(&date, 2024, 9, 29), 0);
    EXPECT_EQ(date.session_type, SESSION_TYPE_NORMINAL);
    ASSERT_EQ(c_ex_profile_session_date_from_unix(0.0, &date), 0);
    EXPECT_EQ(date.session_type, SESSION_TYPE_NORMINAL);
}
