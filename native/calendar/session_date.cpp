/*
 * Creates, fills and converts session dates, each one stamped with the session type the active
 * profile resolves for its year, month and day. When no profile is active, session_type_of falls
 * back to NORMINAL. The unix conversions use the profile's time-zone offset in both directions.
 * from_unix splits the time into a local day before it fills the record.
 */
#include "calendar/session_date.h"

#include <cmath>
#include <cstdlib>

#include "calendar/active_profile.h"
#include "dates/civil_day.h"
#include "dates/date_ordinal.h"
#include "calendar/session_clock.h"

using namespace velmora::calendar;

extern "C" session_date_t *c_ex_profile_session_date_new(uint16_t year, uint8_t month, uint8_t day)
{
    auto *date = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (date == nullptr) return nullptr;
    date->year = year;
    date->month = month;
    date->day = day;
    // The type is resolved from the fields as given, with no range check first.
    date->session_type = session_type_of(EX_PROFILE, year, month, day);
    return date;
}

extern "C" int c_ex_profile_session_date_init(session_date_t *date, uint16_t year, uint8_t month, uint8_t day)
{
    if (date == nullptr) return -1;
    date->year = year;
    date->month = month;
    date->day = day;
    date->session_type = session_type_of(EX_PROFILE, year, month, day);
    return 0;
}

extern "C" int c_ex_profile_session_date_from_unix(double unix_seconds, session_date_t *out)
{
    // Read once, so the offset and the session type come from the same profile.
    const exchange_profile_t *profile = EX_PROFILE;
    LocalDay local;
    // A failed check returns before anything is written, so out stays as it was.
    if (out == nullptr || !split_local_day(unix_seconds, tz_offset_of(profile), local)) return -1;
    set_civil_day(local.ordinal, *out);
    out->session_type = session_type_of(profile, out->year, out->month, out->day);
    return 0;
}

extern "C" double c_ex_profile_session_date_to_unix(const session_date_t *date)
{
    const uint32_t ordinal = c_ex_profile_date_to_ordinal(date);
    if (ordinal == 0) return std::nan("");
    // Signed, so days before 1970 give a negative count.
    const int64_t days_since_epoch = static_cast<int64_t>(ordinal) - SESSION_ORDINAL_UNIX_EPOCH;
    // Local midnight minus the offset. For example, at offset 3600 the date one day past the epoch
    // gives 86400 - 3600 = 82800.
    return static_cast<double>(days_since_epoch * 86400) - tz_offset_of(EX_PROFILE);
}
