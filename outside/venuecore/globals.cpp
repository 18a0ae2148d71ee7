// The library's shared state and its promotion.
#include "exchange_profile.h"
#include "cn_calendar.h"

extern "C" {

VENUECORE_API constinit exchange_profile_t *EX_PROFILE = nullptr;
VENUECORE_API constinit session_date_range_t *EX_TRADE_CALENDAR_CACHE = nullptr;
VENUECORE_API constinit ex_profile_listener_t *EX_PROFILE_ACTIVATION_LISTENERS = nullptr;

VENUECORE_API int c_ex_profile_promote_globals(void)
{
    // Lay the CN calendar out now rather than on the first query.
    if (venuecore::cn::calendar() == nullptr) return -1;
    if (EX_PROFILE == nullptr) EX_PROFILE = &EX_PROFILE_DEFAULT;
    return 0;
}

} // extern "C"
