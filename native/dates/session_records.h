// Session records: how the system names a moment of an exchange day.
//
// Plain C structures with natural alignment, shared by the date routines, the
// exchange-profile library, the calendar routines, the value classes that wrap
// them and the market-data headers (which may live in shared memory). They
// live with the date routines, the lowest library that uses them, so that no
// library includes a header of one above it. Their layouts are fixed and
// checked below; session_datetime_t is copied as a raw 48-byte image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One moment of the exchange day (16 bytes).
typedef struct session_time_t {
    double elapsed_seconds;  // trading seconds since the active session start, net of breaks
    uint32_t nanosecond;     // 0..999,999,999 within the second
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t session_phase;   // a SessionPhase code
} session_time_t;

// One calendar day (6 bytes). Valid when year is 1..9999, month 1..12 and day
// within that month.
typedef struct session_date_t {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint16_t session_type;   // a SessionType code; 0 where nothing has set it
} session_date_t;

// A unix timestamp resolved into the exchange day (48 bytes, exact image).
// Bytes 22..23 and 44..47 are padding: never written, zero in a zeroed record.
typedef struct session_datetime_t {
    session_time_t time;     // time of day at the active offset
    session_date_t date;     // calendar day at the active offset
    double timestamp;        // the unix seconds the record was made from
    double ts;               // seconds of the day, 0 <= ts < 86400
    uint32_t ordinal;        // day number of `date` (0001-01-01 is 1)
} session_datetime_t;

// The span between two session times (40 bytes).
typedef struct session_time_range_t {
    session_time_t start_time;
    session_time_t end_time;
    double elapsed_seconds;  // end_time.elapsed_seconds - start_time.elapsed_seconds
} session_time_range_t;

// A run of ascending days, the form of every trading calendar. Head and
// `dates` are one zeroed block released with one free(); start_date equals
// dates[0] and end_date dates[n_days - 1].
typedef struct session_date_range_t {
    session_date_t start_date;
    session_date_t end_date;
    uint64_t n_days;
    // A flexible array member: standard C, a GNU extension in C++.
    __extension__ session_date_t dates[];
} session_date_range_t;

// Session type of a day.
enum {
    SESSION_TYPE_NON_TRADING = 0,
    SESSION_TYPE_NORMINAL = 1,
    SESSION_TYPE_SUSPENDED = 2,
    SESSION_TYPE_HALF_DAY = 4,
    SESSION_TYPE_CIRCUIT_BREAK = 16,
};

// Session phase of a moment.
enum {
    SESSION_PHASE_UNKNOWN = 0,
    SESSION_PHASE_PREOPEN = 64,
    SESSION_PHASE_OPEN_AUCTION = 128,
    SESSION_PHASE_CONTINUOUS = 208,
    SESSION_PHASE_BREAK = 16,
    SESSION_PHASE_SUSPENDED = 32,
    SESSION_PHASE_CLOSE_AUCTION = 192,
    SESSION_PHASE_CLOSED = 48,
};

// Stage of a call auction, as a profile's auction resolver reports it.
enum {
    AUCTION_PHASE_ACTIVE = 1,
    AUCTION_PHASE_NO_CANCEL = 2,
    AUCTION_PHASE_FROZEN = 3,
    AUCTION_PHASE_UNCROSSING = 4,
    AUCTION_PHASE_DONE = 5,
};

// Day numbers: 0001-01-01 is 1, 1970-01-01 is 719163, 9999-12-31 the last.
enum {
    SESSION_ORDINAL_MIN = 1,
    SESSION_ORDINAL_UNIX_EPOCH = 719163,
    SESSION_ORDINAL_MAX = 3652059,
};

#ifdef __cplusplus
}
#define SESSION_RECORDS_STATIC_ASSERT static_assert
#else
#define SESSION_RECORDS_STATIC_ASSERT _Static_assert
#endif

SESSION_RECORDS_STATIC_ASSERT(sizeof(session_time_t) == 16, "session_time_t is 16 bytes");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_time_t, nanosecond) == 8, "session_time_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_time_t, hour) == 12, "session_time_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_time_t, session_phase) == 15, "session_time_t layout");

SESSION_RECORDS_STATIC_ASSERT(sizeof(session_date_t) == 6, "session_date_t is 6 bytes");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_t, month) == 2, "session_date_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_t, day) == 3, "session_date_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_t, session_type) == 4, "session_date_t layout");

SESSION_RECORDS_STATIC_ASSERT(sizeof(session_datetime_t) == 48, "session_datetime_t image is 48 bytes");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_datetime_t, time) == 0, "session_datetime_t image");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_datetime_t, date) == 16, "session_datetime_t image");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_datetime_t, timestamp) == 24, "session_datetime_t image");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_datetime_t, ts) == 32, "session_datetime_t image");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_datetime_t, ordinal) == 40, "session_datetime_t image");

SESSION_RECORDS_STATIC_ASSERT(sizeof(session_time_range_t) == 40, "session_time_range_t is 40 bytes");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_time_range_t, end_time) == 16, "session_time_range_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_time_range_t, elapsed_seconds) == 32, "session_time_range_t layout");

SESSION_RECORDS_STATIC_ASSERT(sizeof(session_date_range_t) == 24, "session_date_range_t head is 24 bytes");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_range_t, end_date) == 6, "session_date_range_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_range_t, n_days) == 16, "session_date_range_t layout");
SESSION_RECORDS_STATIC_ASSERT(offsetof(session_date_range_t, dates) == 24, "session_date_range_t layout");
