// The calendar core: session records, date arithmetic, conversions at the
// active exchange profile, activation and trading-calendar queries.
#pragma once

#include "dates/session_records.h"
#include "venuecore/exchange_profile.h"
#include "dates/date_rules.h"
#include "dates/date_ordinal.h"
#include "dates/date_stepping.h"
#include "calendar/session_time.h"
#include "calendar/session_date.h"
#include "calendar/session_datetime.h"
#include "calendar/session_datetime_update.h"
#include "calendar/local_utc_offset.h"
#include "calendar/elapsed_trading.h"
#include "calendar/profile_activation.h"
#include "calendar/trade_calendar.h"
#include "calendar/trading_days.h"
