// Trading seconds of the active profile's session, net of its breaks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Trading seconds from the active session start to the given seconds of day
// (negative before the start); 0 when no profile is active; NaN for NaN.
double c_ex_profile_elapsed_trading_seconds(double seconds_of_day);

#ifdef __cplusplus
}
#endif
