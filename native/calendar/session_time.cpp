#include "calendar/session_time.h"

#include "calendar/session_clock.h"

extern "C" int c_ex_profile_session_time_from_seconds(double s, session_time_t *out)
{
    // Also rejects NaN, so nothing undefined reaches the integer conversion.
    if (out == nullptr || !(s >= 0.0 && s < 86400.0)) return -1;
    const uint32_t whole = static_cast<uint32_t>(s); // floor, s being non-negative
    velmora::calendar::fill_session_time(EX_PROFILE, whole, s - whole, *out);
    return 0;
}
