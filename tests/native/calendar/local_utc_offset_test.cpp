/*
 * These tests check the local UTC offset under POSIX TZ strings, with and without daylight saving.
 * The fixture saves TZ, and each test changes it with setenv plus tzset, so the C library re-reads
 * the zone. TearDown restores the old value, or removes TZ if it was never set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "calendar/local_utc_offset.h"

namespace {

// Switches the process's time zone for one test and restores it after.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // saved_ stays empty when TZ was unset, so TearDown unsets it rather than setting an empty
        // zone.
        if (const char *tz = std::getenv("TZ")) saved_ = tz;
    }

    void TearDown() override
    {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static void use_zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

constexpr int64_t kJuly2024 = 1720000000;   // 2024-07-03
constexpr int64_t kJanuary2024 = 1705000000; // 2024-01-11

} // namespace

TEST_F(TimeZoneTest, DaylightSavingIsIncluded)
{
    // With explicit switch rules, July is in summer time (+7200) and January is not (+3600).
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(c_ex_profile_local_utc_offset_seconds_at(kJuly2024), 7200.0);
    EXPECT_EQ(c_ex_profile_local_utc_offset_seconds_at(kJanuary2024), 3600.0);
    use_zone("CET-1CEST");
    EXPECT_EQ(c_ex_profile_local_utc_offset_seconds_at(kJuly2024), 7200.0);
}

TEST_F(TimeZoneTest, ZonesWithoutDaylightSaving)
{
    struct Case {
        const char *tz;
        double offset;
    };
    // POSIX offsets are west-positive. CST-8 is 8 hours east, giving +28800; NST+3:30 is 3.5 hours
    // west, giving -12600, so minutes count too.
    for (const Case c : {Case{"UTC0", 0.0}, Case{"CST-8", 28800.0}, Case{"NST+3:30", -12600.0}}) {
        use_zone(c.tz);
        EXPECT_EQ(c_ex_profile_local_utc_offset_seconds_at(kJuly2024), c.offset) << c.tz;
        // Without daylight saving, the offset at the current time must equal the one at any fixed
        // date.
        EXPECT_EQ(c_ex_profile_local_utc_offset_seconds(), c.offset) << c.tz;
    }
}
