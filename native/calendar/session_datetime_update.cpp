#include "calendar/session_datetime_update.h"

#include "calendar/active_profile.h"
#include "dates/civil_day.h"
#include "calendar/session_clock.h"

using namespace velmora::calendar;

extern "C" int c_ex_profile_session_datetime_update(session_datetime_t *record, double unix_seconds)
{
    const exchange_profile_t *profile = EX_PROFILE;
    LocalDay local;
    if (record == nullptr || !split_local_day(unix_seconds, tz_offset_of(profile), local)) return -1;
    // Nothing can fail from here on. The day part is recomputed only when the
    // day changes; the reserved bytes of the record's image are never written.
    if (local.ordinal != record->ordinal) {
        set_civil_day(local.ordinal, record->date);
        record->date.session_type =
            session_type_of(profile, record->date.year, record->date.month, record->date.day);
        record->ordinal = local.ordinal;
    }
    fill_session_time(profile, local.whole_seconds, local.fraction, record->time);
    record->timestamp = unix_seconds;
    record->ts = local.seconds_of_day();
    return 0;
}
