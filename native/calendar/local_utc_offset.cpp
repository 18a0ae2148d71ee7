#include "calendar/local_utc_offset.h"

#include <ctime>

extern "C" double c_ex_profile_local_utc_offset_seconds_at(int64_t unix_seconds)
{
    const time_t t = static_cast<time_t>(unix_seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return 0.0;
    // The local breakdown carries the offset in force at that moment,
    // daylight saving included. Rebuilding a time value from the UTC
    // breakdown with mktime would read it as standard time and be an hour
    // off in summer.
    return static_cast<double>(local.tm_gmtoff);
}

extern "C" double c_ex_profile_local_utc_offset_seconds(void)
{
    return c_ex_profile_local_utc_offset_seconds_at(static_cast<int64_t>(std::time(nullptr)));
}
