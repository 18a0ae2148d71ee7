/*
 * Implements growing, claiming, counting, index checking and freeing for the subscription table,
 * whose buffer, capacity and count come in by reference. extend makes room, claim fills a zeroed
 * slot, count_record updates it for each header, and release frees the ticker copies and the
 * array.
 */
#include "subscriptions/subscription_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace subscriptions {

size_t next_capacity(size_t capacity) {
    if (capacity == 0) return kFirstCapacity;
    // With 40-byte entries, doubling past SIZE_MAX / 2 / 40 entries would overflow the byte count,
    // so 0 tells extend to fail with the buffer untouched.
    if (capacity > SIZE_MAX / 2 / sizeof(mds_subscription)) return 0;
    return capacity * 2;
}

bool extend(mds_subscription *&buffer, size_t &capacity) {
    const size_t grown = next_capacity(capacity);
    if (grown == 0) return false;
    // calloc zeroes the new tail, so slots past the copied ones read as unclaimed, with a null
    // ticker.
    auto *fresh = static_cast<mds_subscription *>(std::calloc(grown, sizeof(mds_subscription)));
    if (fresh == nullptr) return false;
    if (buffer != nullptr) {
        std::memcpy(fresh, buffer, capacity * sizeof(mds_subscription));
        std::free(buffer);
    }
    buffer = fresh;
    capacity = grown;
    return true;
}

bool claim(mds_subscription &entry, const char *ticker) {
    entry = mds_subscription{};
    entry.ticker = strdup(ticker);
    return entry.ticker != nullptr;
}

bool count_record(mds_subscription &entry, const md_variant &header) {
    entry.timestamp = header.meta.timestamp;
    entry.n_records += 1;
    entry.market_price = c_md_get_price(&header);
    switch (header.meta.dtype) {
    case DTYPE_TRANSACTION:
        entry.subscribed_transaction = 1;
        return true;
    case DTYPE_ORDER:
        entry.subscribed_order = 1;
        return true;
    case DTYPE_TICK_LITE:
        entry.subscribed_tick_lite = 1;
        return true;
    case DTYPE_TICK:
        entry.subscribed_tick = 1;
        return true;
    case DTYPE_BAR:
        entry.subscribed_bar = 1;
        return true;
    default:
        return false;
    }
}

mds_subscription *checked_entry(mds_subscription *buffer, size_t count, int64_t index, const char *ticker) {
    // The index arrives signed and is tested for negative values before the unsigned cast.
    // Bounding by count, not capacity, never returns an unclaimed slot.
    if (buffer == nullptr || ticker == nullptr || index < 0 || static_cast<uint64_t>(index) >= count) return nullptr;
    mds_subscription &entry = buffer[index];
    // The text comparison rejects an index that names another ticker's entry.
    if (entry.ticker == nullptr || std::strcmp(entry.ticker, ticker) != 0) return nullptr;
    return &entry;
}

void release(mds_subscription *&buffer, size_t &capacity, size_t &count) {
    if (buffer != nullptr) {
        // The i < capacity bound stops a count larger than the buffer from reading past it.
        for (size_t i = 0; i < count && i < capacity; ++i) std::free(buffer[i].ticker);
        std::free(buffer);
    }
    // With all three reset, the next extend starts again from kFirstCapacity.
    buffer = nullptr;
    capacity = 0;
    count = 0;
}

} // namespace subscriptions
