// Making and copying headers. Every header is a zeroed allocator-protocol
// buffer requested through MD_DEFAULT_ALLOCATOR (a locking heap protocol:
// bus payloads requested through a record's protocol are released on the
// bus consumer's thread). A header does not own the books it points at,
// except those the base itself copied for it: these are released with the
// header by a free hook on it.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "alloc/makers/allocator_makers.h"
#include "calendar/session_datetime.h"
#include "quenlo/md_kinds.h"
#include "quenlo/quenlo_internal.h"
#include "quenlo/ticker_table.h"

namespace quenlo {

namespace {

void *request_buffer(size_t bytes) {
    allocator_protocol **default_allocator = state().default_allocator;
    void *buffer = c_ap_request(bytes, default_allocator != nullptr ? *default_allocator : nullptr);
    if (buffer == nullptr) PyErr_NoMemory();
    return buffer;
}

const char *keep_ticker(const char *text) {
    const char *kept = intern_ticker(text, std::strlen(text));
    if (kept == nullptr) PyErr_NoMemory();
    return kept;
}

// Free hook of a header that owns a book copy: the book goes with it.
void release_owned_book(int event, void * /*header*/, void *book) {
    if (event == AP_HOOK_EVENT_FREE) c_ap_free(book);
}

// Points the header's `bid` or `ask` slot at `book`, a protocol buffer the
// header takes over. On failure the book is released.
bool give_book(md_variant *header, bool bid, md_orderbook *book) {
    if (c_ap_attach_hook(c_ap_protocol_from_ptr(header), release_owned_book, book, 0) == nullptr) {
        c_ap_free(book);
        PyErr_NoMemory();
        return false;
    }
    (bid ? header->tick.bid_book : header->tick.ask_book) = book;
    return true;
}

md_orderbook *new_book(uint64_t capacity) {
    if (capacity > SIZE_MAX / sizeof(md_orderbook_entry) - 1) {
        PyErr_SetString(PyExc_MemoryError, "order-book capacity is too large");
        return nullptr;
    }
    return static_cast<md_orderbook *>(request_buffer(MD_ORDERBOOK_BYTES(capacity)));
}

} // namespace

md_variant *new_header(md_data_type dtype, const char *kept_ticker, double timestamp) {
    size_t bytes = md_header_bytes(dtype);
    if (bytes == 0) {
        PyErr_Format(PyExc_ValueError, "unknown market-data type code %d", static_cast<int>(dtype));
        return nullptr;
    }
    auto *header = static_cast<md_variant *>(request_buffer(bytes));
    if (header == nullptr) return nullptr;
    header->meta.dtype = dtype;
    header->meta.ticker = kept_ticker;
    header->meta.timestamp = timestamp;
    return header;
}

md_variant *c_init_buffer(md_data_type dtype, const char *ticker, double timestamp) {
    if (ticker == nullptr) {
        PyErr_SetString(PyExc_ValueError, "ticker must not be NULL");
        return nullptr;
    }
    if (!md_is_kind(dtype)) {
        PyErr_Format(PyExc_ValueError, "unknown market-data type code %d", static_cast<int>(dtype));
        return nullptr;
    }
    const char *kept = keep_ticker(ticker);
    if (kept == nullptr) return nullptr;
    md_variant *header = new_header(dtype, kept, timestamp);
    if (header == nullptr) return nullptr;
    // A time the calendar cannot place (NaN, out of range) leaves the
    // session view zero; the timestamp itself is kept as given.
    (void)c_ex_profile_session_datetime_from_unix(timestamp, &header->meta.session_datetime);
    return header;
}

md_variant *duplicate_header(const md_variant *source) {
    size_t bytes = md_header_bytes(source->meta.dtype);
    if (bytes == 0) {
        PyErr_Format(PyExc_ValueError, "unknown market-data type code %d", static_cast<int>(source->meta.dtype));
        return nullptr;
    }
    const char *kept = nullptr;
    if (source->meta.ticker != nullptr && (kept = keep_ticker(source->meta.ticker)) == nullptr) return nullptr;
    md_variant *copy = new_header(source->meta.dtype, kept, source->meta.timestamp);
    if (copy == nullptr) return nullptr;
    constexpr size_t kFrom = offsetof(md_meta, session_datetime);
    std::memcpy(reinterpret_cast<uint8_t *>(copy) + kFrom, reinterpret_cast<const uint8_t *>(source) + kFrom,
                bytes - kFrom);
    return copy;
}

bool take_own_book_copies(md_variant *tick_header) {
    for (bool bid : {true, false}) {
        const md_orderbook *source = bid ? tick_header->tick.bid_book : tick_header->tick.ask_book;
        if (source == nullptr) continue;
        md_orderbook *copy = new_book(source->capacity);
        if (copy == nullptr) return false;
        std::memcpy(copy, source, MD_ORDERBOOK_BYTES(source->capacity));
        if (!give_book(tick_header, bid, copy)) return false;
    }
    return true;
}

bool attach_book_from_levels(md_variant *tick_header, bool bid, uint64_t capacity, uint64_t size,
                             uint8_t direction, uint8_t sorted, const uint8_t *levels) {
    md_orderbook *book = new_book(capacity);
    if (book == nullptr) return false;
    book->capacity = capacity;
    book->size = size;
    book->direction = direction;
    book->sorted = sorted;
    std::memcpy(book->entries, levels, static_cast<size_t>(size) * sizeof(md_orderbook_entry));
    return give_book(tick_header, bid, book);
}

} // namespace quenlo
