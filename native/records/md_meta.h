// The common head of every market-data header: what kind of record it is,
// for which instrument, when, and the session-calendar view of that moment.
// Bodies follow the head directly, so the head's 72 bytes are part of every
// record layout (shared memory, byte images).
#pragma once

#include <stdint.h>

#include "dates/session_records.h"
#include "records/layout_check.h"
#include "records/md_data_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md_meta {
    md_data_type dtype; // set when the header is made, never changed
    // NUL-terminated UTF-8 instrument code; not owned by the header (the
    // record base keeps the text alive), several headers may share it.
    const char *ticker;
    double timestamp;                    // Unix seconds of the event
    session_datetime_t session_datetime; // the calendar view of `timestamp`
} md_meta;

MD_CHECK_SIZE(session_datetime_t, 48);
MD_CHECK_SIZE(md_meta, 72);
MD_CHECK_OFFSET(md_meta, dtype, 0);
MD_CHECK_OFFSET(md_meta, ticker, 8);
MD_CHECK_OFFSET(md_meta, timestamp, 16);
MD_CHECK_OFFSET(md_meta, session_datetime, 24);

#ifdef __cplusplus
}
#endif
