/*
 * Exposes the break-aware elapsed trading time at the currently active profile.
 */
#include "calendar/elapsed_trading.h"

#include "calendar/active_profile.h"

extern "C" double c_ex_profile_elapsed_trading_seconds(double s)
{
    return velmora::calendar::elapsed_trading_of(EX_PROFILE, s);
}
