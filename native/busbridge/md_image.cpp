// Writing the flat byte image of a market-data header.
#include "busbridge/md_image.h"

#include <cstring>

namespace {

// Presence byte, two u64 words and two single bytes: 1 + 8 + 8 + 1 + 1 = 19, the fixed part
// write_book writes before a present book's levels.
constexpr uint64_t kBookHeadBytes = 19; // presence, capacity, size, direction, sorted
constexpr uint64_t kLevelBytes = sizeof(md_orderbook_entry);
constexpr uint64_t kTickFieldBytes = 112; // light-tick fields, then the two totals and two weighted prices

// Levels an image carries: the stored `size`, but never more than the book's
// capacity, so a damaged size cannot make the writer read past the buffer.
uint64_t imaged_levels(const md_orderbook *book) {
    // A book with capacity 10 and a stored size of 12 images 10 levels.
    return book->size < book->capacity ? book->size : book->capacity;
}

uint64_t book_bytes(const md_orderbook *book) {
    // An absent book still costs its one presence byte; a present book with 3 imaged levels costs
    // 19 + 3 * kLevelBytes, which is what write_book advances.
    return book == nullptr ? 1 : kBookHeadBytes + imaged_levels(book) * kLevelBytes;
}

uint8_t *write_book(const md_orderbook *book, uint8_t *out) {
    *out++ = book != nullptr ? 1 : 0;
    if (book == nullptr) return out;
    const uint64_t levels = imaged_levels(book);
    std::memcpy(out, &book->capacity, 8);
    // The size written is the clamped level count, so a reader that takes `size` levels stays
    // within the bytes copied below.
    std::memcpy(out + 8, &levels, 8);
    out[16] = static_cast<uint8_t>(book->direction & 0xFF);
    out[17] = book->sorted != 0 ? 1 : 0;
    out += 18;
    std::memcpy(out, book->entries, levels * kLevelBytes);
    return out + levels * kLevelBytes;
}

uint32_t ticker_length(const md_meta &meta) {
    return meta.ticker != nullptr ? static_cast<uint32_t>(std::strlen(meta.ticker)) : 0;
}

} // namespace

extern "C" {

uint64_t c_md_image_body_bytes(md_data_type dtype) {
    switch (dtype) {
    // Each kind's body is the part of its struct after the shared md_meta head; an unknown kind
    // gives 0, so its image is only the head and the ticker.
    case DTYPE_INTERNAL: return sizeof(md_internal) - sizeof(md_meta);
    case DTYPE_TRANSACTION: return sizeof(md_transaction) - sizeof(md_meta);
    case DTYPE_ORDER: return sizeof(md_order) - sizeof(md_meta);
    case DTYPE_TICK_LITE: return sizeof(md_tick_lite) - sizeof(md_meta);
    // The tick's books are pointers, so its body stops at a fixed count and write_book images the
    // books after it.
    case DTYPE_TICK: return kTickFieldBytes;
    case DTYPE_BAR: return sizeof(md_bar) - sizeof(md_meta);
    case DTYPE_TRADE_REPORT: return MD_TRADE_REPORT_BODY_BYTES;
    case DTYPE_TRADE_INSTRUCTION: return MD_TRADE_INSTRUCTION_BODY_BYTES;
    default: return 0;
    }
}

uint64_t c_md_image_size(const md_variant *header) {
    if (header == nullptr) return 0;
    // For ticker "ABC" and DTYPE_BAR this is 62 + 3 + (sizeof(md_bar) - sizeof(md_meta)). The sum
    // must match every byte c_md_to_bytes advances.
    uint64_t size = MD_IMAGE_HEAD_BYTES + ticker_length(header->meta) + c_md_image_body_bytes(header->meta.dtype);
    if (header->meta.dtype == DTYPE_TICK) size += book_bytes(header->tick.bid_book) + book_bytes(header->tick.ask_book);
    return size;
}

uint64_t c_md_to_bytes(const md_variant *header, uint8_t *out) {
    if (header == nullptr || out == nullptr) return 0;
    uint8_t *const start = out;
    const md_meta &meta = header->meta;
    const uint32_t n = ticker_length(meta);

    out[0] = static_cast<uint8_t>(meta.dtype & 0xFF);
    std::memcpy(out + 1, &meta.timestamp, 8);
    std::memcpy(out + 9, &meta.session_datetime, sizeof(session_datetime_t));
    std::memcpy(out + MD_IMAGE_TICKER_LENGTH_AT, &n, 4);
    if (n != 0) std::memcpy(out + MD_IMAGE_TICKER_AT, meta.ticker, n);
    // With n = 3 this skips to offset 64 for the 0 byte, so the body starts at 65, that is
    // MD_IMAGE_HEAD_BYTES + n.
    out += MD_IMAGE_TICKER_AT + n;
    *out++ = 0;

    const uint64_t body = c_md_image_body_bytes(meta.dtype);
    // Each kind's fields must sit directly after md_meta inside md_variant, because the body is
    // copied as one contiguous block.
    std::memcpy(out, reinterpret_cast<const uint8_t *>(header) + sizeof(md_meta), body);
    out += body;
    if (meta.dtype == DTYPE_TICK) {
        out = write_book(header->tick.bid_book, out);
        out = write_book(header->tick.ask_book, out);
    }
    return static_cast<uint64_t>(out - start);
}

} // extern "C"
