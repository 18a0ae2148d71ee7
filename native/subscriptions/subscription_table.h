// The per-ticker state of the market-data service: a flat, zero-filled array
// of entries, one per ticker in order of first appearance, that grows by
// doubling. The service keeps the ticker -> index map in a Python dict that
// callers can reach and change, so every index read back from it is checked
// here against the entry it claims to name before anything is written.
//
// The three fields that make up a table (buffer, capacity, entries in use)
// live in the service's object among its other fields, so the functions take
// them one by one rather than as one struct.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_data_type.h"
#include "records/md_variant.h"

#ifdef __cplusplus
extern "C" {
#endif

// One ticker's entry; all zero when the buffer is made.
typedef struct mds_subscription {
    char *ticker;       // the table's own copy of the ticker text (strdup), freed by release
    double timestamp;   // unix seconds of the ticker's last record
    double market_price; // c_md_get_price of the ticker's last record
    uint64_t n_records; // records counted for the ticker
    uint8_t subscribed_transaction; // 1 once a record of data type 20 was seen
    uint8_t subscribed_order;       // 30
    uint8_t subscribed_tick_lite;   // 31
    uint8_t subscribed_tick;        // 32
    uint8_t subscribed_bar;         // 40
    uint8_t reserved[3];            // zero
} mds_subscription;

#ifdef __cplusplus
}
#endif

static_assert(sizeof(mds_subscription) == 40, "mds_subscription is 40 bytes");

namespace subscriptions {

// Entries of the first buffer (0xFFFF: 2,621,400 zero-filled bytes).
inline constexpr size_t kFirstCapacity = 0xFFFF;

// The capacity a buffer of `capacity` entries grows to: kFirstCapacity when
// there is none, twice as many otherwise; 0 when that would not fit in
// memory sizes.
size_t next_capacity(size_t capacity);

// Grows the buffer to next_capacity(capacity) entries, copying the old
// entries (ticker copies move with them) and freeing the old array. False
// when the new array cannot be allocated: buffer and capacity stay as they
// were.
bool extend(mds_subscription *&buffer, size_t &capacity);

// Makes `entry` (an unused one) the entry of `ticker`: zeroed, holding its
// own copy of the text. False when the copy cannot be allocated; the entry
// is then left zero.
bool claim(mds_subscription &entry, const char *ticker);

// Counts one record of the entry's ticker: time, count and market price of
// the header, then the flag of its data type. False for a data type that has
// no flag (anything but 20, 30, 31, 32, 40); time, count and price are
// updated all the same.
bool count_record(mds_subscription &entry, const md_variant &header);

// The entry that `index` names when it is a live entry (below `count`) of
// `ticker`; null otherwise.
mds_subscription *checked_entry(mds_subscription *buffer, size_t count, int64_t index, const char *ticker);

// Frees every ticker copy of entries 0 to count - 1 and the buffer; leaves
// buffer null and capacity and count 0. Safe on an empty table.
void release(mds_subscription *&buffer, size_t &capacity, size_t &count);

} // namespace subscriptions
