#include "calendar/session_datetime.h"

#include "calendar/active_profile.h"
#include "dates/civil_day.h"
#include "calendar/session_clock.h"

using namespace velmora::calendar;

extern "C" int c_ex_profile_session_datetime_from_unix(double unix_seconds, session_datetime_t *out)
{
    const exchange_profile_t *profile = EX_PROFILE;
    LocalDay local;
    if (out == nullptr || !split_local_day(unix_seconds, tz_offset_of(profile), local)) return -1;
    // Nothing can fail from here on, so the record is filled in place, field
    // by field: the reserved bytes of its image are never written.
    set_civil_day(local.ordinal, out->date);
    out->date.session_type = session_type_of(profile, out->date.year, out->date.month, out->date.day);
    fill_session_time(profile, local.whole_seconds, local.fraction, out->time);
    out->timestamp = unix_seconds;
    out->ts = local.seconds_of_day();
    out->ordinal = local.ordinal;
    return 0;
}

extern "C" int c_ex_profile_unix_to_datetime(double unix_seconds, session_datetime_t *out)
{
    return c_ex_profile_session_datetime_from_unix(unix_seconds, out);
}
