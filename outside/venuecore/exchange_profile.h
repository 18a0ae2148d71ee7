// Exchange-profile records and the globals of the exchange-profile library
// (libvenuecore.so), its public header: other libraries and modules include it
// as "venuecore/exchange_profile.h" (include root: outside/). It builds only on
// the session records of the date library below it.
//
// The library owns the profiles, their auctions and breaks, the pointer to the
// active profile, the trading-calendar cache and the activation-listener list.
// Every module that loads it sees the one instance of these variables. Times of
// day are seconds since the exchange day's midnight; text is NUL-terminated.
#pragma once

#include <stdint.h>

#include "dates/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Symbols the library exports; everything else in it stays hidden.
#define VENUECORE_API __attribute__((visibility("default")))

typedef struct exchange_profile_t exchange_profile_t;

// One call auction of a profile (72 bytes). A stage pointer is null when the
// auction has no such stage.
typedef struct call_auction_t {
    session_time_t auction_start;
    session_time_range_t *active;
    session_time_range_t *no_cancel;
    session_time_range_t *frozen;
    session_time_t uncross;
    session_time_t auction_end;
} call_auction_t;

// One break of the trading session (64 bytes); breaks form a chain in
// ascending time order.
typedef struct session_break_t {
    session_time_t break_start;
    session_time_t break_end;
    double break_start_ts;
    double break_end_ts;
    double break_length_seconds;
    struct session_break_t *next_break;
} session_break_t;

typedef void (*ex_profile_hook_t)(exchange_profile_t *profile);
// Returns a new range the caller frees, or null on failure.
typedef session_date_range_t *(*ex_profile_trade_calendar_t)(const session_date_t *start_date,
                                                              const session_date_t *end_date);
typedef int (*ex_profile_phase_resolver_t)(double seconds_of_day);
typedef uint16_t (*ex_profile_type_resolver_t)(uint16_t year, uint8_t month, uint8_t day);

// One exchange profile (208 bytes). Only the two hooks may be null.
struct exchange_profile_t {
    char profile_id[64];
    session_time_t session_start;
    session_time_t session_end;
    double session_start_ts;
    double session_end_ts;
    double session_length_seconds;               // trading seconds of the whole session, net of breaks
    call_auction_t *open_call_auction;           // null when the venue has none
    call_auction_t *close_call_auction;          // null when none
    session_break_t *session_breaks;             // first break of the day; null when none
    const char *tz_name;                         // may be null
    double tz_offset_seconds;                    // added to unix time to obtain local time
    ex_profile_hook_t on_activate;               // may be null
    ex_profile_hook_t on_deactivate;             // may be null
    ex_profile_trade_calendar_t trade_calendar;
    ex_profile_phase_resolver_t resolve_auction_phase;  // an AUCTION_PHASE_* code
    ex_profile_phase_resolver_t resolve_session_phase;  // a SESSION_PHASE_* code
    ex_profile_type_resolver_t resolve_session_type;    // a SESSION_TYPE_* code
};

typedef void (*ex_profile_listener_callback_t)(exchange_profile_t *old_profile,
                                               exchange_profile_t *new_profile,
                                               void *user_data);

// One node of the activation-listener list (32 bytes), allocated with calloc
// and freed with free. `id` is the node's own address.
typedef struct ex_profile_listener_t {
    void *id;
    ex_profile_listener_callback_t callback;     // may be null
    void *user_data;
    struct ex_profile_listener_t *next;
} ex_profile_listener_t;

// The active profile; changed only by c_ex_profile_activate.
extern VENUECORE_API exchange_profile_t *EX_PROFILE;
// Built-in profiles: a 24-hour UTC market, and the China A-share day.
extern VENUECORE_API exchange_profile_t EX_PROFILE_DEFAULT;
extern VENUECORE_API exchange_profile_t EX_PROFILE_CN;
// The cached trading calendar (one block released with free), or null. It is
// filled only while a profile with a calendar (CN) is active.
extern VENUECORE_API session_date_range_t *EX_TRADE_CALENDAR_CACHE;
// Head of the activation-listener list, or null.
extern VENUECORE_API ex_profile_listener_t *EX_PROFILE_ACTIVATION_LISTENERS;

// Makes the library's globals usable; 0 on success, after which EX_PROFILE
// points to a profile. Call before any profile, listener or calendar is used.
VENUECORE_API int c_ex_profile_promote_globals(void);
// The CN trading calendar, owned by the library for the life of the process
// (never free it); null only if it could not be built.
VENUECORE_API const session_date_range_t *c_ex_profile_cn_get_calendar(void);

#ifdef __cplusplus
}
#define EXCHANGE_PROFILE_STATIC_ASSERT static_assert
#else
#define EXCHANGE_PROFILE_STATIC_ASSERT _Static_assert
#endif

EXCHANGE_PROFILE_STATIC_ASSERT(sizeof(call_auction_t) == 72, "call_auction_t is 72 bytes");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(call_auction_t, active) == 16, "call_auction_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(call_auction_t, uncross) == 40, "call_auction_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(call_auction_t, auction_end) == 56, "call_auction_t layout");

EXCHANGE_PROFILE_STATIC_ASSERT(sizeof(session_break_t) == 64, "session_break_t is 64 bytes");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(session_break_t, break_start_ts) == 32, "session_break_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(session_break_t, next_break) == 56, "session_break_t layout");

EXCHANGE_PROFILE_STATIC_ASSERT(sizeof(exchange_profile_t) == 208, "exchange_profile_t is 208 bytes");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, session_start) == 64, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, session_start_ts) == 96, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, open_call_auction) == 120, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, tz_name) == 144, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, tz_offset_seconds) == 152, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, on_activate) == 160, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, trade_calendar) == 176, "exchange_profile_t layout");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(exchange_profile_t, resolve_session_type) == 200, "exchange_profile_t layout");

EXCHANGE_PROFILE_STATIC_ASSERT(sizeof(ex_profile_listener_t) == 32, "ex_profile_listener_t is 32 bytes");
EXCHANGE_PROFILE_STATIC_ASSERT(offsetof(ex_profile_listener_t, next) == 24, "ex_profile_listener_t layout");
